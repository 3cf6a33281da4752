#pragma once
// Misbehaviour the receiver can be told to show, so that the monitor's handling of a failing or
// odd cloud service can be exercised: other status codes, partial or wrong acknowledgements,
// bodies that are not JSON, slow answers and connections closed halfway.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace receiver {

// Reason phrase written in the status line for `status`.
std::string reasonPhrase(int status);

struct Fault {
    // What the answer carries; see README.md for the list.
    std::string mode = "all";
    int n = 0;                       // for "first"
    std::optional<int> status;       // replaces the status the answer would have
    std::optional<std::string> body; // replaces the body (sent as text/plain unless it is JSON)
    std::vector<std::string> ids;    // for "ids": the acknowledgement lists exactly these
    std::vector<std::string> extraIds{"900000001", "900000002"}; // for "extra-ids"
    int delayMs = 0;
    int extraCount = 0;      // for "extra-ids": that many generated ids instead of extraIds
    std::size_t padTo = 0;   // the body is padded with blanks up to this many bytes
    std::string retryAfter;  // value of a Retry-After header, when set
    int times = -1;          // requests it still applies to; -1 keeps it until replaced
    std::string endpoint;    // only requests to this endpoint ("estoque", "ultima-venda", ...)
    std::string environment; // only requests to this environment ("v2" or "dev")

    static std::optional<Fault> fromJson(std::string_view text, std::string& error);
    std::string toJson() const;
    bool isNormal() const;
};

class FaultState {
  public:
    void set(Fault fault);
    void clear();
    // The fault that applies to one request to `endpoint` in `environment`; counts the request
    // against a limited fault, which ends when its count runs out.
    Fault take(const std::string& endpoint, const std::string& environment);
    std::string toJson();

  private:
    std::mutex mutex_;
    Fault current_;
};

} // namespace receiver

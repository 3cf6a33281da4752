#pragma once
// What the receiver was sent, kept in SQLite: one row per request and one row per record of an
// accepted document, so that counts and duplicates are plain queries.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace receiver {

struct StoredRecord {
    std::string id;
    std::string json;
    bool acknowledged = false;
};

struct RequestRow {
    std::string method;
    std::string path;
    std::string environment; // "v2", "dev" or empty for paths outside the API
    std::string endpoint;    // last path segment of a known endpoint, else empty
    std::string contentType;
    std::string accept;
    std::string acceptCharset;
    std::string userAgent;
    std::string formBody; // the body exactly as received
    std::string encoding; // "plain", "base64" or empty when "dados" could not be read
    std::string document; // decoded text of "dados"
    bool documentIsJson = false;
    std::string cnpj;
    std::string outcome; // accepted, rejected, query, not-found
    std::string reason;
    int status = 0;
    std::string responseBody;
    std::vector<StoredRecord> records;
};

struct RecordFilter {
    std::string pathEnd; // records whose request path ends with this text
    std::string id;
    std::string environment;
};

class Store {
  public:
    // Opens or creates the database (":memory:" keeps it in memory). Throws std::runtime_error.
    explicit Store(const std::string& path);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    long long addRequest(const RequestRow& row);

    // Id of the newest acknowledged sale record for the company in one environment.
    std::optional<std::string> lastSale(const std::string& environment, const std::string& cnpj);

    // A service that lost what it acknowledged: forgets the newest `count` acknowledged records
    // of the endpoint in one environment (of one company when cnpj is not empty). Returns how
    // many it forgot.
    long long forget(const std::string& endpoint, const std::string& environment, const std::string& cnpj,
                     long long count);

    // JSON arrays for the control endpoints.
    std::string requestsJson(const std::string& pathEnd);
    std::string documentsJson(const std::string& pathEnd);
    std::string recordsJson(const RecordFilter& filter);

    void reset();

  private:
    void exec(const char* sql);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

} // namespace receiver

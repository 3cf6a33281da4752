#pragma once
// The request handlers of the stand-in cloud service: the document endpoints and the last-sale
// query of both environments, and the /control/ endpoints that tests use to steer and inspect it.

#include "Fault.h"
#include "Store.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace receiver {

class Receiver {
  public:
    Receiver(Store& store, FaultState& faults, bool verbose);

    void install(httplib::Server& server);

    // Wakes answers that are being held back by a delay fault, so that shutdown does not wait.
    void shutdown();

  private:
    void handleDocument(const httplib::Request& req, std::string body, httplib::Response& res);
    void handleLastSale(const httplib::Request& req, httplib::Response& res);
    void recordUnknown(RequestRow& row, httplib::Response& res);
    bool controlAllowed(const httplib::Request& req, httplib::Response& res) const;

    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::string retryAfter;
        int delayMs = 0;
        bool closeMidAnswer = false;
        bool trickle = false;
        std::size_t trickleLength = 0;
    };
    void deliver(const Answer& answer, httplib::Response& res);
    void log(const RequestRow& row) const;

    Store& store_;
    FaultState& faults_;
    bool verbose_;
    std::mutex waitMutex_;
    std::condition_variable wake_;
    std::atomic<bool> stopping_{false};
};

} // namespace receiver

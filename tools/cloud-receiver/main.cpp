// norvalis-cloud-receiver: a stand-in for the cloud service that the monitor posts to, for tests
// and demonstrations. Listens on 127.0.0.1 only.

#include "Fault.h"
#include "Receiver.h"
#include "Store.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

// Printed to stdout for --help and to stderr after each usage error.
const char* const kUsage =
    "usage: norvalis-cloud-receiver --port N [--https --cert FILE --key FILE] [--db FILE]\n"
    "                               [--fault JSON] [--port-file FILE] [--clock-offset S] [--verbose]\n"
    "  --port N         port on 127.0.0.1; 0 picks a free one (see --port-file)\n"
    "  --https          serve HTTPS with --cert (PEM chain) and --key (PEM key)\n"
    "  --db FILE        SQLite file that keeps what was received (default: in memory)\n"
    "  --fault JSON     misbehaviour from the start, as for POST /control/fault\n"
    "  --port-file FILE write the port there once the listener is ready\n"
    "  --clock-offset S the Date header of every answer runs S seconds ahead (negative: behind)\n"
    "  --verbose        print one line per API request\n";

struct Options {
    // -1 means --port was not given, which parseOptions rejects; 0 asks for a free port.
    int port = -1;
    bool https = false;
    std::string cert;
    std::string key;
    std::string db = ":memory:";
    std::string fault;
    std::string portFile;
    long clockOffset = 0;
    bool verbose = false;
};

// Exit status 2 marks a bad command line, apart from the status 1 of runtime failures.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "norvalis-cloud-receiver: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument and advances i, so the loop does not read the value as an
        // option; a missing value ends the program.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--port") {
            const std::string value = next();
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            // Only whole decimal text in 0..65535 passes: "80x" leaves end on 'x', and an empty
            // value is rejected before end is trusted.
            if (value.empty() || *end != '\0' || port < 0 || port > 65535)
                usageError("invalid port " + value);
            o.port = static_cast<int>(port);
        } else if (arg == "--https") {
            o.https = true;
        } else if (arg == "--cert") {
            o.cert = next();
        } else if (arg == "--key") {
            o.key = next();
        } else if (arg == "--db") {
            o.db = next();
        } else if (arg == "--fault") {
            o.fault = next();
        } else if (arg == "--port-file") {
            o.portFile = next();
        } else if (arg == "--clock-offset") {
            const std::string value = next();
            char* end = nullptr;
            // strtol accepts a leading sign, so "-30" gives answers dated 30 seconds behind.
            o.clockOffset = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0')
                usageError("invalid clock offset " + value);
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            usageError("unknown argument " + arg);
        }
    }
    if (o.port < 0)
        usageError("--port is required");
    // --cert and --key are accepted only together with --https.
    if (o.https && (o.cert.empty() || o.key.empty()))
        usageError("--https needs --cert and --key");
    if (!o.https && (!o.cert.empty() || !o.key.empty()))
        usageError("--cert and --key need --https");
    return o;
}

// Written under a temporary name and renamed, so a reader never sees a partial number.
bool writePortFile(const std::string& path, int port) {
    // The stream is closed at the end of the inner block, flushing the number before the rename; a
    // failed write or rename returns false.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << port << '\n';
        if (!out)
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);

    // Block the stop signals before any thread starts; one thread waits for them instead.
    sigset_t stopSignals;
    // Threads started later inherit this mask, so SIGINT and SIGTERM reach only the sigwait in
    // signalWaiter.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Ignoring SIGPIPE makes a write to a closed connection fail instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    receiver::FaultState faults;
    if (!options.fault.empty()) {
        std::string error;
        // An invalid --fault is a usage error, exit status 2.
        auto fault = receiver::Fault::fromJson(options.fault, error);
        if (!fault)
            usageError("--fault: " + error);
        faults.set(std::move(*fault));
    }

    std::unique_ptr<receiver::Store> store;
    try {
        store = std::make_unique<receiver::Store>(options.db);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "norvalis-cloud-receiver: %s\n", e.what());
        return 1;
    }

    std::unique_ptr<httplib::Server> server;
    if (options.https) {
        // is_valid is false when the certificate chain or key could not be loaded.
        auto ssl = std::make_unique<httplib::SSLServer>(options.cert.c_str(), options.key.c_str());
        if (!ssl->is_valid()) {
            std::fprintf(stderr, "norvalis-cloud-receiver: cannot load certificate %s or key %s\n",
                         options.cert.c_str(), options.key.c_str());
            return 1;
        }
        server = std::move(ssl);
    } else {
        server = std::make_unique<httplib::Server>();
    }

    // store and faults are locals of main, so they outlive the listen loop that uses them.
    receiver::Receiver receiver(*store, faults, options.verbose);
    receiver.install(*server);
    // A real service dates its answers; clients compare their clock with it.
    server->set_post_routing_handler(
        [offset = options.clockOffset](const httplib::Request&, httplib::Response& res) {
            // With --clock-offset 120 every answer is dated two minutes ahead; gmtime_r and the
            // fixed format give the HTTP date form in GMT.
            const std::time_t now = std::time(nullptr) + offset;
            std::tm utc{};
            gmtime_r(&now, &utc);
            char date[64];
            std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
            res.set_header("Date", date);
        });

    int port = options.port;
    if (port == 0) {
        // Returns the chosen port, or a negative value on failure; a failed fixed port is set to
        // -1 so one check covers both.
        port = server->bind_to_any_port("127.0.0.1");
    } else if (!server->bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port < 0) {
        std::fprintf(stderr, "norvalis-cloud-receiver: cannot listen on 127.0.0.1:%d\n", options.port);
        return 1;
    }
    // Written only after binding, so whoever reads the file can connect at once.
    if (!options.portFile.empty() && !writePortFile(options.portFile, port)) {
        std::fprintf(stderr, "norvalis-cloud-receiver: cannot write %s\n", options.portFile.c_str());
        return 1;
    }
    std::printf("norvalis-cloud-receiver listening on %s://127.0.0.1:%d\n", options.https ? "https" : "http",
                port);
    // stdout may be a pipe and block-buffered; flushing lets a waiting reader see the line now.
    std::fflush(stdout);

    std::atomic<bool> listening{true};
    std::thread signalWaiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        receiver.shutdown();
        // stop() does nothing until the accept loop has started, so repeat it until the loop is over.
        while (listening) {
            // The waiter keeps repeating stop() until main clears listening after
            // listen_after_bind returns.
            server->stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    // Blocks until stop() ends the loop or the listener fails.
    const bool ok = server->listen_after_bind();
    listening = false;
    // The loop also ends on its own when the listener fails; the waiter must not wait forever then.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    if (!ok) {
        std::fprintf(stderr, "norvalis-cloud-receiver: the listener failed\n");
        return 1;
    }
    return 0;
}

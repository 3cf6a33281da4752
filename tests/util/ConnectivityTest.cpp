/*
 * Checks the connection probe and the ping helper against real TCP sockets on the loopback
 * interface. Listener opens a listening socket; closedPort yields a port that was bound and then
 * released; and a listener whose accept queue is full makes a connection attempt hang so that the
 * configured time-out applies. Ping failures are gathered through an error presenter that is set
 * for that test and cleared at its end.
 */
#include "TempSettings.h"

#include <QMutex>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A real TCP listener on the loopback interface; port 0 picks a free port.
class Listener {
  public:
    // On any failure the socket is closed, so ok() is false and port() stays 0. SO_REUSEADDR lets
    // a fixed port such as 80 be bound again soon after earlier use.
    explicit Listener(int port = 0, int backlog = 8) {
        fFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(port));
        int yes = 1;
        ::setsockopt(fFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fFd, backlog) != 0) {
            close();
            return;
        }
        // When port 0 was requested, getsockname reads back the port the kernel chose.
        socklen_t len = sizeof addr;
        ::getsockname(fFd, reinterpret_cast<sockaddr*>(&addr), &len);
        fPort = ntohs(addr.sin_port);
    }
    ~Listener() { close(); }
    bool ok() const { return fFd >= 0; }
    int port() const { return fPort; }
    void close() {
        if (fFd >= 0)
            ::close(fFd);
        fFd = -1;
    }

  private:
    int fFd = -1;
    int fPort = 0;
};

// A port on which nothing listens: taken from a listener that is closed again.
int closedPort() {
    // The listener's destructor closes the socket on return, so the port it got is no longer
    // listened on.
    Listener l;
    return l.port();
}

} // namespace

using Connectivity = TempSettings;

TEST_F(Connectivity, ReachesAListeningServerAndNothingElse) {
    Listener server;
    ASSERT_TRUE(server.ok());
    const QString port = QString::number(server.port());
    // Accepted forms: an IP address, a host name with path and query, and host:port without any
    // scheme.
    EXPECT_TRUE(THelperSystem::doTestarComunicacaoInternet("http://127.0.0.1:" + port + "/"));
    EXPECT_TRUE(THelperSystem::doTestarComunicacaoInternet("http://localhost:" + port + "/caminho?x=1"));
    EXPECT_TRUE(THelperSystem::doTestarComunicacaoInternet("127.0.0.1:" + port));

    const QString closed = QString::number(closedPort());
    EXPECT_FALSE(THelperSystem::doTestarComunicacaoInternet("http://127.0.0.1:" + closed + "/"));
    EXPECT_FALSE(THelperSystem::doTestarComunicacaoInternet("http://host-que-nao-existe.invalid/"));
    // An empty string, a scheme with no host, and port 99999, which is beyond 65535, must all
    // fail.
    EXPECT_FALSE(THelperSystem::doTestarComunicacaoInternet(""));
    EXPECT_FALSE(THelperSystem::doTestarComunicacaoInternet("http://"));
    EXPECT_FALSE(THelperSystem::doTestarComunicacaoInternet("http://127.0.0.1:99999/"));
}

TEST_F(Connectivity, UnansweredConnectionEndsAfterTheConfiguredTime) {
    // A listener whose accept queue is full silently drops new connection
    // requests, so the probe waits for an answer that never comes.
    Listener server(0, 0);
    ASSERT_TRUE(server.ok());
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(server.port()));
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        waiting.push_back(fd);
    }
    // The one-second limit is written only after the queue is full, so the probe must give up and
    // return false.
    put("[NUVEM]\nTIMEOUT_TESTE_INTERNET=1\n");
    EXPECT_FALSE(THelperSystem::doTestarComunicacaoInternet(
        QStringLiteral("http://127.0.0.1:%1/").arg(server.port())));
    for (int fd : waiting)
        ::close(fd);
}

TEST_F(Connectivity, AddressWithoutPortUsesTheSchemesPort) {
    const struct {
        int port;
        const char* url;
    } rows[] = {{80, "http://127.0.0.1/"}, {443, "https://127.0.0.1/"}};
    for (const auto& row : rows) {
        Listener server(row.port);
        // Binding port 80 or 443 usually needs privilege, so the test is skipped rather than
        // failed when the port cannot be bound.
        if (!server.ok())
            GTEST_SKIP() << "cannot listen on port " << row.port << " (in use, or no privilege)";
        EXPECT_TRUE(THelperSystem::doTestarComunicacaoInternet(row.url)) << row.url;
    }
}

TEST(Ping, ReportsFailuresThroughThePresenter) {
    QStringList shown;
    QMutex mutex;
    THelperSystem::setErrorPresenter([&](const QString& text) {
        QMutexLocker lock(&mutex);
        shown << text;
    });
    Listener server;
    ASSERT_TRUE(server.ok());
    EXPECT_TRUE(THelperSystem::doPing("127.0.0.1", server.port()));
    EXPECT_TRUE(shown.isEmpty());

    EXPECT_FALSE(THelperSystem::doPing("127.0.0.1", closedPort()));
    EXPECT_FALSE(THelperSystem::doPing("host-que-nao-existe.invalid", 80));
    // Port 0 fails too, giving three failures and so three messages, each starting with "Erro:
    // \r\n" (8 characters); a size above 8 means a reason follows.
    EXPECT_FALSE(THelperSystem::doPing("127.0.0.1", 0));
    ASSERT_EQ(shown.size(), 3);
    for (const QString& text : shown) {
        EXPECT_TRUE(text.startsWith("Erro: \r\n")) << text.toStdString();
        EXPECT_GT(text.size(), 8) << "the reason is missing";
    }
    EXPECT_TRUE(shown[0].contains("127.0.0.1")) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].contains("host-que-nao-existe.invalid")) << shown[1].toStdString();
    // Clearing the presenter stops later calls from writing into this test's local list after it
    // is gone.
    THelperSystem::setErrorPresenter(nullptr);
}

/*
 * Checks whether a TCP connection to host and port can be made within a time limit, returning an
 * error message otherwise. The name is normalised and converted to ASCII, resolved on a detached
 * thread so the wait can be bounded, and each resolved address is tried with a non-blocking
 * connect and poll. A single deadline covers resolution and all connection attempts. A connected
 * socket is closed at once; nothing is sent.
 */
#include "util/TcpProbe.h"

#include <QUrl>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the caller and the resolver thread through a shared_ptr, so it lives until both are
// done with it; every field is read and written under mutex.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    // Overwritten by the thread's result whenever it finishes in time.
    int rc = EAI_FAIL;
    addrinfo* result = nullptr;
};

enum class Resolved { Ok, Failed, TimedOut };

// getaddrinfo has no time-out of its own, so it runs on a thread of its own; once
// the time is up the caller stops waiting, and the thread frees what it finds.
Resolved resolve(const QByteArray& host, const QByteArray& service, Clock::time_point deadline,
                 addrinfo** out, int* rc) {
    auto state = std::make_shared<Lookup>();
    try {
        // host and service are captured by value because the thread may outlive this call.
        std::thread([state, host, service] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            const int result = ::getaddrinfo(host.constData(), service.constData(), &hints, &found);
            std::lock_guard lock(state->mutex);
            // The caller gave up, so nobody will read the list; the thread frees it itself.
            if (state->abandoned) {
                if (result == 0)
                    ::freeaddrinfo(found);
                return;
            }
            state->rc = result;
            state->result = result == 0 ? found : nullptr;
            state->finished = true;
            state->done.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        *rc = EAI_AGAIN;
        return Resolved::Failed;
    }
    std::unique_lock lock(state->mutex);
    if (!state->done.wait_until(lock, deadline, [&] { return state->finished; })) {
        // Set under the same lock the thread takes, so exactly one side ends up freeing the list.
        state->abandoned = true;
        return Resolved::TimedOut;
    }
    *rc = state->rc;
    *out = state->result;
    return state->rc == 0 ? Resolved::Ok : Resolved::Failed;
}

int remainingMs(Clock::time_point deadline) {
    // Clamped to 0, so poll never gets a negative timeout, which would mean waiting forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Tries one address; returns 0 on success or the errno of the failure.
int tryConnect(const addrinfo* ai, Clock::time_point deadline) {
    // Non-blocking, so connect returns EINPROGRESS and the wait is bounded by poll.
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0)
        return errno;
    int err = 0;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            pollfd pfd{fd, POLLOUT, 0};
            int ready;
            do {
                ready = ::poll(&pfd, 1, remainingMs(deadline));
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                err = ETIMEDOUT;
            } else if (ready < 0) {
                err = errno;
            } else {
                socklen_t len = sizeof err;
                // Writability only means the attempt ended; SO_ERROR holds its result, 0 meaning
                // connected.
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            }
        }
    }
    ::close(fd);
    return err;
}

} // namespace

bool TcpProbe::connectTo(const QString& host, int port, int timeoutMs, QString* error) {
    const auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    try {
        QString name = host.trimmed();
        // A bracketed IPv6 literal such as "[::1]" is passed to the resolver as "::1".
        if (name.startsWith(u'[') && name.endsWith(u']'))
            name = name.mid(1, name.size() - 2);
        if (name.isEmpty())
            return fail(QStringLiteral("Endereço vazio"));
        if (port < 1 || port > 65535)
            return fail(QStringLiteral("Porta inválida: %1").arg(port));
        const QString target = QStringLiteral("%1:%2").arg(name).arg(port);
        // Internationalised names go to the resolver in their ASCII form.
        QByteArray ascii = name.toLatin1();
        for (QChar c : name)
            if (c.unicode() >= 0x80) {
                // Any non-ASCII character switches the whole name to its ACE form; toLatin1 would
                // lose those characters.
                ascii = QUrl::toAce(name);
                break;
            }
        if (ascii.isEmpty())
            return fail(QStringLiteral("Endereço inválido: %1").arg(name));

        // A zero or negative timeout still gives a 1 ms deadline, e.g. timeoutMs 0 yields a
        // deadline 1 ms away.
        const auto deadline = Clock::now() + std::chrono::milliseconds(qMax(1, timeoutMs));
        addrinfo* addresses = nullptr;
        int rc = 0;
        // The port goes as a numeric service string, e.g. "443", so no service name is looked up.
        switch (resolve(ascii, QByteArray::number(port), deadline, &addresses, &rc)) {
        case Resolved::TimedOut:
            return fail(QStringLiteral("Tempo esgotado ao resolver o endereço %1").arg(name));
        case Resolved::Failed:
            return fail(QStringLiteral("Não foi possível resolver o endereço %1: %2")
                            .arg(name, QString::fromLocal8Bit(::gai_strerror(rc))));
        case Resolved::Ok:
            break;
        }
        // Frees the address list on every return below, including success.
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(addresses, &::freeaddrinfo);
        int lastError = ETIMEDOUT;
        for (const addrinfo* ai = addresses; ai; ai = ai->ai_next) {
            // The shared deadline can run out between addresses; the rest are then not tried.
            if (remainingMs(deadline) == 0) {
                lastError = ETIMEDOUT;
                break;
            }
            // Only the last address's error is reported.
            lastError = tryConnect(ai, deadline);
            if (lastError == 0)
                return true;
        }
        if (lastError == ETIMEDOUT)
            return fail(QStringLiteral("Tempo esgotado ao conectar a %1").arg(target));
        return fail(QStringLiteral("Não foi possível conectar a %1: %2")
                        .arg(target, QString::fromStdString(std::generic_category().message(lastError))));
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
}

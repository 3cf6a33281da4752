/*
 * Keeps the stop as one atomic deadline in monotonic milliseconds, zero meaning none asked, plus
 * an optional descriptor to wake a poller; every function reads or updates these two atomics.
 */
#include "util/TEncerramento.h"

#include <atomic>
#include <time.h>
#include <unistd.h>

namespace {
std::atomic<qint64> gFimDoPrazo{0};
std::atomic<int> gAviso{-1};
static_assert(std::atomic<qint64>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
} // namespace

qint64 Encerramento::agoraMonotonicoMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void Encerramento::solicita(int aPrazoMs) {
    const qint64 fim = agoraMonotonicoMs() + qMax(0, aPrazoMs);
    qint64 atual = gFimDoPrazo.load();
    // Stores fim only when no deadline is set or fim is earlier; a failed exchange reloads atual.
    // With a deadline of 5000 set, a request ending at 8000 leaves 5000.
    while ((atual == 0 || fim < atual) && !gFimDoPrazo.compare_exchange_weak(atual, fim)) {
    }
    if (const int fd = gAviso.load(); fd >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);
    }
}

bool Encerramento::solicitado() {
    return gFimDoPrazo.load() != 0;
}

bool Encerramento::prazoVencido() {
    const qint64 fim = gFimDoPrazo.load();
    return fim != 0 && agoraMonotonicoMs() >= fim;
}

qint64 Encerramento::fimDoPrazoMs() {
    return gFimDoPrazo.load();
}

void Encerramento::avisaEm(int aDescritor) {
    gAviso.store(aDescritor);
}

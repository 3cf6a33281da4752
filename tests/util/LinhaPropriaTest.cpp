// The runs' own thread: tasks in the order given, all on one thread that is not the
// caller's, results and exceptions through the future; and when it goes, the thread has
// ended for good, its libraries' thread clean-up included, before the destructor returns.
#include "util/TLinhaPropria.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(OwnThread, RunsTasksInOrderOnOneThreadAndHandsBackResultsAndExceptions) {
    TLinhaPropria linha("teste");
    std::vector<int> ordem;
    std::vector<std::thread::id> onde;
    std::vector<QFuture<int>> futuros;
    for (int i = 0; i < 50; ++i)
        futuros.push_back(linha.executa([&ordem, &onde, i] {
            ordem.push_back(i);
            onde.push_back(std::this_thread::get_id());
            return i * i;
        }));
    QFuture<int> falha = linha.executa([]() -> int { throw std::runtime_error("falhou"); });
    QFuture<void> depois = linha.executa([] {});
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(futuros[size_t(i)].result(), i * i);
    EXPECT_THROW(falha.waitForFinished(), std::runtime_error);
    depois.waitForFinished();
    ASSERT_EQ(ordem.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ordem[size_t(i)], i);
    for (const std::thread::id& id : onde) {
        EXPECT_EQ(id, onde.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

// A library's per-thread clean-up (a thread-specific key's destructor, as OpenSSL's) that
// takes a while: it has run to its end once the destructor returns, so nothing of the
// thread is left to race with what the process does next (its exit handlers).
std::atomic<bool> gLimpezaTerminou{false};
extern "C" void limpezaDaLinha(void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gLimpezaTerminou = true;
}

TEST(OwnThread, HasEndedWithItsThreadCleanUpWhenTheDestructorReturns) {
    pthread_key_t chave;
    ASSERT_EQ(::pthread_key_create(&chave, limpezaDaLinha), 0);
    gLimpezaTerminou = false;
    QFuture<void> queued;
    {
        TLinhaPropria linha("teste");
        linha.executa([chave] { ::pthread_setspecific(chave, &chave); }).waitForFinished();
        // Queued and not yet run when the destructor starts: it still runs.
        queued = linha.executa([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    }
    EXPECT_TRUE(queued.isFinished());
    EXPECT_TRUE(gLimpezaTerminou.load());
    ::pthread_key_delete(chave);
}

} // namespace

#pragma once
#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

// One thread of its own that runs its tasks in the order given, for what must always run on
// the same thread (a database connection kept between runs belongs to the thread that
// opened it). Unlike a QThreadPool's, whose threads are detached and go on running the
// libraries' thread clean-up after the pool says they are done, this thread is joined:
// once the destructor returns nothing of it runs any more, so the process can end without
// a library freeing, at exit, what that clean-up still uses.
class TLinhaPropria {
  public:
    explicit TLinhaPropria(const char* ANome);
    // Runs what is queued, then waits for the thread to end.
    ~TLinhaPropria();
    TLinhaPropria(const TLinhaPropria&) = delete;
    TLinhaPropria& operator=(const TLinhaPropria&) = delete;

    // Queues F; its result (or exception) comes back in the future.
    template <typename F> auto executa(F AFuncao) -> QFuture<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        auto promessa = std::make_shared<QPromise<R>>();
        QFuture<R> futuro = promessa->future();
        promessa->start();
        enfileira([promessa, f = std::move(AFuncao)]() mutable {
            try {
                if constexpr (std::is_void_v<R>)
                    f();
                else
                    promessa->addResult(f());
            } catch (...) {
                promessa->setException(std::current_exception());
            }
            promessa->finish();
        });
        return futuro;
    }

  private:
    void enfileira(std::function<void()> ATarefa);
    void roda();

    std::mutex fMutex;
    std::condition_variable fAviso;
    std::deque<std::function<void()>> fFila;
    bool fFim = false;
    std::thread fLinha;
};

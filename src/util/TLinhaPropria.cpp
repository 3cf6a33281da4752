/*
 * Runs one worker thread over a mutex-guarded queue of tasks. enfileira appends a task and wakes
 * the thread; roda takes tasks from the front one by one and runs each outside the lock. The
 * destructor sets fFim, and roda returns only once the queue is also empty, so every task queued
 * before destruction still runs before join returns.
 */
#include "util/TLinhaPropria.h"

#include <cstdio>
#include <pthread.h>

// The thread starts here and uses fMutex, fAviso and fFila at once; they are declared before
// fLinha, so they already exist when it starts.
TLinhaPropria::TLinhaPropria(const char* ANome) : fLinha([this] { roda(); }) {
    // Shown by ps, top and a core dump's file name (at most 15 characters).
    char nome[16] = {};
    // snprintf into 16 bytes keeps at most 15 characters plus the terminating zero, e.g. a
    // 20-character name loses its last 5.
    std::snprintf(nome, sizeof nome, "%s", ANome);
    ::pthread_setname_np(fLinha.native_handle(), nome);
}

TLinhaPropria::~TLinhaPropria() {
    {
        std::lock_guard trava(fMutex);
        fFim = true;
    }
    fAviso.notify_one();
    fLinha.join();
}

void TLinhaPropria::enfileira(std::function<void()> ATarefa) {
    {
        std::lock_guard trava(fMutex);
        fFila.push_back(std::move(ATarefa));
    }
    fAviso.notify_one();
}

void TLinhaPropria::roda() {
    for (;;) {
        std::function<void()> tarefa;
        {
            std::unique_lock trava(fMutex);
            fAviso.wait(trava, [this] { return fFim || !fFila.empty(); });
            // Reached with an empty queue only when fFim is set, so the thread ends only after the
            // queue has been drained.
            if (fFila.empty())
                return;
            tarefa = std::move(fFila.front());
            fFila.pop_front();
        }
        // Run without the lock, so a task may itself queue more work through enfileira without
        // deadlocking.
        tarefa();
    }
}

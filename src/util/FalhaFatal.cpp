#include "util/FalhaFatal.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string.h>

#include <execinfo.h>
#include <unistd.h>

namespace {

constexpr int SINAIS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Only write(2) from here on: the handler may run with the heap or stdio broken.
void escreve(const char* texto) {
    std::size_t falta = std::strlen(texto);
    while (falta > 0) {
        const ssize_t n = ::write(STDERR_FILENO, texto, falta);
        if (n <= 0)
            return;
        texto += n;
        falta -= std::size_t(n);
    }
}

void escreveNumero(std::uintptr_t valor, unsigned base) {
    char texto[2 + 2 * sizeof valor + 1];
    char* p = texto + sizeof texto;
    *--p = '\0';
    do {
        *--p = "0123456789abcdef"[valor % base];
        valor /= base;
    } while (valor != 0);
    if (base == 16) {
        *--p = 'x';
        *--p = '0';
    }
    escreve(p);
}

extern "C" void aoFalhar(int sinal, siginfo_t* info, void*) {
    escreve("\nFalha interna do Norvalis: sinal ");
    escreveNumero(std::uintptr_t(sinal), 10);
    escreve(" (SIG");
    // glibc's table of the signals' short names: async-signal-safe.
    const char* nome = ::sigabbrev_np(sinal);
    escreve(nome ? nome : "?");
    if (info && info->si_code <= 0) {
        // Sent by a process (kill, or abort() in this one), not raised by an instruction.
        escreve(", enviado pelo processo ");
        escreveNumero(std::uintptr_t(info->si_pid), 10);
    } else if (info) {
        escreve(", endereço ");
        escreveNumero(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
    }
    escreve(") no processo ");
    escreveNumero(std::uintptr_t(::getpid()), 10);
    escreve(", linha de execução ");
    escreveNumero(std::uintptr_t(::gettid()), 10);
    escreve(". Pilha de chamadas:\n");
    void* quadros[64];
    const int n = ::backtrace(quadros, int(sizeof quadros / sizeof quadros[0]));
    ::backtrace_symbols_fd(quadros, n, STDERR_FILENO);
    // The handler was reset on entry (SA_RESETHAND): the signal raised again ends the
    // process with its default action once this handler returns, and a fault that
    // came from an instruction faults again as it is retried.
    ::raise(sinal);
}

} // namespace

void FalhaFatal::instala() {
    // backtrace() loads libgcc on its first call: done here, not in the handler.
    void* quadro[1];
    ::backtrace(quadro, 1);
    // A stack overflow leaves no stack for the handler: it runs on one of its own
    // (on the main thread; the others report what their own stack allows).
    static char pilha[64 * 1024];
    stack_t alternativa{};
    alternativa.ss_sp = pilha;
    alternativa.ss_size = sizeof pilha;
    ::sigaltstack(&alternativa, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = aoFalhar;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (const int sinal : SINAIS)
        ::sigaction(sinal, &sa, nullptr);
}

#pragma once

// A fault that ends the process (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) first writes
// one line naming it and the call stack of the thread it hit to standard error (the
// service's journal), then ends the process as the fault would have: the exit status,
// and a core dump where the system keeps them, are unchanged. Without it a crash of the
// service leaves only systemd's "code=dumped" and nothing to say where.
namespace FalhaFatal {
// Once, early in main(), before any other thread starts.
void instala();
} // namespace FalhaFatal

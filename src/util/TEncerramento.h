#pragma once
#include <QtGlobal>

// A stop asked of the whole process (SIGINT, SIGTERM). From the moment it is asked no
// new step, request or statement starts; once its grace is over, whatever still waits
// (a request for its answer, a statement for the database) is given up. Asked from a
// signal handler, so asking is lock-free and async-signal-safe.
namespace Encerramento {
// Asks the stop, with aPrazoMs of grace for what is under way (0: none). A later
// request never moves an earlier end of the grace away.
void solicita(int aPrazoMs = 0);
// Whether a stop was asked, with or without grace left.
bool solicitado();
// Whether the grace of an asked stop is over.
bool prazoVencido();
// CLOCK_MONOTONIC milliseconds at which the grace ends; 0 while no stop was asked.
qint64 fimDoPrazoMs();
qint64 agoraMonotonicoMs();
// A descriptor that gets one byte every time a stop is asked: how a thread asleep in
// poll() learns of it. One at a time; -1 drops it.
void avisaEm(int aDescritor);
} // namespace Encerramento

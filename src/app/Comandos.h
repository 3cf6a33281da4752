#pragma once

// Commands of the norvalis executable that run without a window (under a
// QCoreApplication created by main). Each returns the process's exit code.

#include <QString>

// --sync-once: one run as the monitoring cycle performs it, every log line on
// standard output as it is logged. Exit 0 when the run ended normally, 1 when it
// ended in an error or another monitor holds the settings folder.
int runSyncOnce();
// --headless: the monitoring cycle on its timer until SIGINT/SIGTERM; log lines
// with their timestamp on standard output. Exit 0 after a clean stop.
int runHeadless();
// --status: pending records per document family, read from the configured
// database. Exit 0 when read, 1 when the database could not be read.
int runStatus();
// --status --json: the same as one JSON object on standard output.
int runStatusJson();
// --diagnostico: one line per check (OK, AVISO, FALHA); exit 1 when any failed.
int runDiagnostico();

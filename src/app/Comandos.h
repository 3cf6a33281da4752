#pragma once

// Commands of the norvalis executable that run without a window (under a
// QCoreApplication created by main). Each returns the process's exit code.

// --headless: the monitoring cycle on its timer until SIGINT/SIGTERM; log lines
// with their timestamp on standard output. Exit 0 after a clean stop.
int runHeadless();
// --status: pending records per document family, read from the configured
// database. Exit 0 when read, 1 when the database could not be read.
int runStatus();

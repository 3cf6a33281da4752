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
// --conferir [--json]: asks the cloud which sale it last received for the CNPJ and
// counts the sales marked as sent after it; when there are any, says how many,
// from which day, and the --reenviar command that makes them pending again.
// Exit 0 when the two agree, 1 on a gap or an error.
int runConferir(bool aJson);
// --previa FAMILIA: the documents the next run would send for the family, one
// line each on standard output, in run order; nothing sent, nothing marked.
// Exit 0 when read, 1 when the database could not be read, 2 for a family the
// product does not send.
int runPrevia(const QString& aFamilia);
// --reenviar FAMILIA [--desde AAAA-MM-DD [--ate AAAA-MM-DD]] [--confirmar]:
// how many records of the family, by day, would become pending again; with
// aConfirmar it makes them pending in one transaction and writes that to the
// log history. Exit 0 when done, 1 on a database error or a monitor holding
// the settings folder, 2 for a family or dates that do not apply.
int runReenviar(const QString& aFamilia, const QString& aDesde, const QString& aAte, bool aConfirmar);

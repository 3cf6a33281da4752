#pragma once
#include "engine/iExportacao.h"

class TConexaoMantida;

// One synchronisation run as the monitoring cycle performs it: read the
// configured product, create its adapter, give it the log callback and run.
// An error ends the run; its message (and nothing else) goes to the log.
// Returns true when the run ended normally. `adapter` receives the adapter of
// the run (kept alive by the caller until the next run replaces it). When
// `logErro` is given, the message of the error that ended the run goes there
// instead of to `log`. With `mantida`, the run uses the connection it kept from the
// previous run where it can, and leaves its own there for the next.
bool executaSincronizacao(const TEvLog& log, iExportacaoPtr* adapter = nullptr, const TEvLog& logErro = {},
                          TConexaoMantida* mantida = nullptr);

#include "db/TConexaoViva.h"
#include <ibase.h>
#include <libpq-fe.h>

bool ConexaoViva::postgres(pg_conn* AConexao) {
    if (!AConexao || PQstatus(AConexao) != CONNECTION_OK)
        return false;
    // Not one left inside a transaction. (Qt's driver collects the end of its last result
    // only when the next query starts: libpq may still call that one active.)
    const PGTransactionStatusType transacao = PQtransactionStatus(AConexao);
    if (transacao != PQTRANS_IDLE && transacao != PQTRANS_ACTIVE)
        return false;
    // The first read takes what is waiting (the server's FATAL notice); only the
    // next one meets the end of the stream and marks the connection bad.
    for (int i = 0; i < 2; ++i)
        if (!PQconsumeInput(AConexao))
            return false;
    return PQstatus(AConexao) == CONNECTION_OK;
}

bool ConexaoViva::firebird(quintptr AAnexo) {
    if (AAnexo == 0)
        return false;
    ISC_STATUS_ARRAY status{};
    isc_db_handle banco = static_cast<isc_db_handle>(AAnexo);
    return fb_ping(status, &banco) == 0;
}

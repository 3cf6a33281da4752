#pragma once
#include <QtGlobal>

struct pg_conn;

// Whether a connection kept open between runs still reaches its server, asked
// before it is used again.
namespace ConexaoViva {
// Without a round trip: a server that went away (a restart, a terminated session)
// left its notice and the end of the stream in the socket, which libpq reads here.
bool postgres(pg_conn* AConexao);
// One round trip (fb_ping) on the attachment whose isc_db_handle is AAnexo.
bool firebird(quintptr AAnexo);
} // namespace ConexaoViva

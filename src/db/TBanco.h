#pragma once

// The database a connection speaks, as far as the SQL it is sent differs: the
// row version column, LIMIT or FIRST, how locked rows are skipped. Decided by
// the connection's driver name (see iConexao::Banco).
enum TBanco { bdPostgreSQL, bdFirebird, bdOutro };

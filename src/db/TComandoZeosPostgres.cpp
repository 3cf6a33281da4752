#include "db/TComandoZeosPostgres.h"
#include "db/TConexaoZeos.h"
#include "util/Exception.h"
#include <libpq-fe.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <vector>

// The PGconn of the session. Of SOCI's backend classes only their virtual
// interface and public data members can be relied on: libsoci_postgresql
// exports no other symbol (nor the type information) of them, and their other
// members, the statement's PGresult among them, change between releases. conn_
// is a public data member of postgresql_session_backend in soci-postgresql.h,
// reached the way SOCI documents for native access: session::get_backend(),
// whose backend is checked by name first (a dynamic_cast cannot see the type).
// SOCI keeps running BEGIN, COMMIT and ROLLBACK on the same PGconn.
pg_conn* TComponenteSoci::ConexaoPostgres() {
    if (!Conectado())
        return nullptr;
    if (Sessao->get_backend_name() != "postgresql")
        throw Exception(QStringLiteral("A sessão não é do PostgreSQL"));
    return static_cast<soci::postgresql_session_backend*>(Sessao->get_backend())->conn_;
}

TComandoZeosPostgres::TComandoZeosPostgres(TComponenteSoci& AComponente, const QString& ASQL)
    : TComandoZeos(AComponente, ASQL) {
    TComponenteSoci* componente = &fComponente;
    // "$n" markers, one per distinct name.
    fComando = std::make_unique<TComandoPostgres>(
        [componente] { return componente->ConexaoPostgres(); }, fComponente.NomeDoProximoComando(),
        fMarcadores.Texto(TMarcadoresSQL::TEstilo::Numerado), fComponente.TextoPostgres);
}

TDataSet TComandoZeosPostgres::ExecutarNoBanco(const TParams* AParametros) {
    std::vector<QVariant> valores(static_cast<size_t>(fMarcadores.QuantidadeParametros()));
    for (size_t i = 0; i < valores.size(); ++i)
        valores[i] = Parametro(AParametros, static_cast<int>(i));
    return fComando->Executar(valores);
}

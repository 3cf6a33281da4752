#include "db/TComandoZeosPostgres.h"
#include "db/TConexaoZeos.h"
#include "db/TValoresCampo.h"
#include "util/Exception.h"
#include <libpq-fe.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <vector>

namespace {

// The PGconn of the session. Of SOCI's backend classes only their virtual
// interface and public data members can be relied on: libsoci_postgresql
// exports no other symbol (nor the type information) of them, and their other
// members, the statement's PGresult among them, change between releases. conn_
// is a public data member of postgresql_session_backend in soci-postgresql.h,
// reached the way SOCI documents for native access: session::get_backend(),
// whose backend is checked by name first (a dynamic_cast cannot see the type).
// SOCI keeps running BEGIN, COMMIT and ROLLBACK on the same PGconn.
PGconn* conexaoNativa(TComponenteSoci& AComponente) {
    soci::session& sessao = *AComponente.Sessao;
    if (sessao.get_backend_name() != "postgresql")
        throw Exception(QStringLiteral("A sessão não é do PostgreSQL"));
    return static_cast<soci::postgresql_session_backend*>(sessao.get_backend())->conn_;
}

struct TLiberaResultado {
    void operator()(PGresult* AResultado) const { PQclear(AResultado); }
};
using TResultado = std::unique_ptr<PGresult, TLiberaResultado>;

// The server's own message, or the client's when there is no answer (a lost connection).
[[noreturn]] void falha(PGconn* AConexao, const PGresult* AResultado) {
    const char* texto = AResultado ? PQresultErrorMessage(AResultado) : nullptr;
    if (!texto || !*texto)
        texto = PQerrorMessage(AConexao);
    throw Exception(QString::fromUtf8(texto).trimmed());
}

bool sucesso(const PGresult* AResultado) {
    switch (AResultado ? PQresultStatus(AResultado) : PGRES_FATAL_ERROR) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
        return true;
    default:
        return false;
    }
}

} // namespace

TComandoZeosPostgres::TComandoZeosPostgres(TComponenteSoci& AComponente, const QString& ASQL)
    : TComandoZeos(AComponente, ASQL) {
    PGconn* conexao = conexaoNativa(fComponente);
    const std::string nome = fComponente.NomeDoProximoComando();
    // "$n" markers, one per distinct name; the server infers their types.
    const QByteArray texto = fMarcadores.Texto(TMarcadoresSQL::TEstilo::Numerado).toUtf8();
    const TResultado resultado(PQprepare(conexao, nome.c_str(), texto.constData(), 0, nullptr));
    if (!sucesso(resultado.get()))
        falha(conexao, resultado.get());
    fNome = nome;
}

// The prepared statement lives as long as the connection: released here, and
// where the connection is gone there is nothing left to release.
TComandoZeosPostgres::~TComandoZeosPostgres() {
    if (fNome.empty() || !fComponente.Conectado())
        return;
    try {
        const std::string sql = "DEALLOCATE \"" + fNome + '"';
        PQclear(PQexec(conexaoNativa(fComponente), sql.c_str()));
    } catch (const std::exception&) {
    }
}

TDataSet TComandoZeosPostgres::ExecutarNoBanco(const TParams* AParametros) {
    PGconn* conexao = conexaoNativa(fComponente);
    const int quantidade = fMarcadores.QuantidadeParametros();
    std::vector<QByteArray> textos(static_cast<size_t>(quantidade));
    std::vector<const char*> valores(static_cast<size_t>(quantidade), nullptr);
    for (int i = 0; i < quantidade; ++i) {
        const QVariant valor = Parametro(AParametros, i);
        if (valor.isNull() || !valor.isValid())
            continue;
        textos[static_cast<size_t>(i)] = TextoDoValor(valor).toUtf8();
        valores[static_cast<size_t>(i)] = textos[static_cast<size_t>(i)].constData();
    }
    const TResultado resultado(
        PQexecPrepared(conexao, fNome.c_str(), quantidade, valores.data(), nullptr, nullptr, 0));
    if (!sucesso(resultado.get()))
        falha(conexao, resultado.get());

    std::vector<TFieldDef> campos;
    std::vector<std::vector<QVariant>> linhas;
    PGresult* r = resultado.get();
    if (PQresultStatus(r) != PGRES_TUPLES_OK)
        return TDataSet(std::move(campos), std::move(linhas));
    // The whole result is on the client: read it in PostgreSQL's text form.
    const int colunas = PQnfields(r);
    for (int col = 0; col < colunas; ++col)
        campos.push_back({QString::fromUtf8(PQfname(r, col)),
                          TValoresCampo::TipoDoOidPostgres(static_cast<int>(PQftype(r, col)))});
    const int total = PQntuples(r);
    linhas.reserve(static_cast<size_t>(total));
    for (int l = 0; l < total; ++l) {
        std::vector<QVariant> linha(campos.size());
        for (int col = 0; col < colunas; ++col) {
            if (!PQgetisnull(r, l, col))
                linha[static_cast<size_t>(col)] = TValoresCampo::DoTextoPostgres(
                    PQgetvalue(r, l, col), PQgetlength(r, l, col), campos[static_cast<size_t>(col)].DataType);
        }
        linhas.push_back(std::move(linha));
    }
    return TDataSet(std::move(campos), std::move(linhas));
}

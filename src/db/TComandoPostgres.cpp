/*
 * Wraps one libpq prepared statement. The constructor prepares it under a name, Executar binds
 * text parameters and copies the whole result into a TDataSet, and the destructor deallocates it.
 * The connection is fetched through the TConexao function on each call, so a closed connection
 * shows as null. Whether text crosses as UTF-8 or as legacy-set bytes is held in fBytes, which the
 * caller takes from AjustarCodificacao for the connection.
 */
#include "db/TComandoPostgres.h"
#include "db/TValoresCampo.h"
#include "util/Exception.h"
#include <libpq-fe.h>
#include <memory>

namespace {

// Clears every PGresult on any return or throw, including the error paths.
struct TLiberaResultado {
    void operator()(PGresult* AResultado) const { PQclear(AResultado); }
};
using TResultado = std::unique_ptr<PGresult, TLiberaResultado>;

bool sucesso(const PGresult* AResultado) {
    // A null result (libpq gave no answer) counts as fatal, and an empty statement text counts as
    // success.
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

TComandoPostgres::TComandoPostgres(TConexao AConexao, std::string ANome, const QString& ATexto,
                                   std::optional<TCharset::TTipo> ABytes)
    : fConexao(std::move(AConexao)), fBytes(ABytes) {
    PGconn* conexao = fConexao();
    if (!conexao)
        throw Exception(QStringLiteral("Conexão com o banco de dados fechada"));
    // The server infers the markers' types.
    const QByteArray texto = Codificar(ATexto);
    const TResultado resultado(PQprepare(conexao, ANome.c_str(), texto.constData(), 0, nullptr));
    if (!sucesso(resultado.get())) {
        // An empty result message falls back to the connection's own message.
        const char* erro = resultado ? PQresultErrorMessage(resultado.get()) : nullptr;
        throw Exception(Decodificar(erro && *erro ? erro : PQerrorMessage(conexao)).trimmed());
    }
    // The name is set only after the server accepted the statement, and the destructor deallocates
    // only a non-empty name.
    fNome = std::move(ANome);
}

// The prepared statement lives as long as the connection: released here, and
// where the connection is gone there is nothing left to release.
TComandoPostgres::~TComandoPostgres() {
    if (fNome.empty())
        return;
    // A destructor must not throw, so failures of the connection function are swallowed and the
    // DEALLOCATE outcome is discarded.
    try {
        if (PGconn* conexao = fConexao()) {
            const std::string sql = "DEALLOCATE \"" + fNome + '"';
            PQclear(PQexec(conexao, sql.c_str()));
        }
    } catch (const std::exception&) {
    }
}

QByteArray TComandoPostgres::Codificar(const QString& ATexto) const {
    return fBytes ? TCharset::Codificar(ATexto, *fBytes) : ATexto.toUtf8();
}

QString TComandoPostgres::Decodificar(const char* ATexto) const {
    const QByteArray bytes(ATexto);
    return fBytes ? TCharset::Decodificar(bytes, *fBytes) : QString::fromUtf8(bytes);
}

TDataSet TComandoPostgres::Executar(const std::vector<QVariant>& AValores) const {
    PGconn* conexao = fConexao();
    if (!conexao)
        throw Exception(QStringLiteral("Conexão com o banco de dados fechada"));
    const size_t quantidade = AValores.size();
    // textos owns the encoded bytes that valores points into, so both must outlive the
    // PQexecPrepared call. A null pointer is how libpq receives NULL.
    std::vector<QByteArray> textos(quantidade);
    std::vector<const char*> valores(quantidade, nullptr);
    for (size_t i = 0; i < quantidade; ++i) {
        const QVariant& valor = AValores[i];
        if (valor.isNull() || !valor.isValid())
            continue;
        textos[i] = Codificar(TValoresCampo::TextoDoValor(valor));
        valores[i] = textos[i].constData();
    }
    // Null lengths and formats send every parameter as text, and the final 0 asks for text
    // results.
    const TResultado resultado(PQexecPrepared(conexao, fNome.c_str(), static_cast<int>(quantidade),
                                              valores.data(), nullptr, nullptr, 0));
    if (!sucesso(resultado.get())) {
        // The server's own message, or the client's when there is no answer (a lost connection).
        const char* erro = resultado ? PQresultErrorMessage(resultado.get()) : nullptr;
        const QString mensagem = Decodificar(erro && *erro ? erro : PQerrorMessage(conexao)).trimmed();
        const char* estado = resultado ? PQresultErrorField(resultado.get(), PG_DIAG_SQLSTATE) : nullptr;
        // Only this SQLSTATE gets the distinct type, so callers can catch it and prepare the
        // statement again; every other failure raises plain Exception.
        if (estado && qstrcmp(estado, EComandoObsoleto::SQLSTATE) == 0)
            throw EComandoObsoleto(mensagem);
        throw Exception(mensagem);
    }

    std::vector<TFieldDef> campos;
    std::vector<std::vector<QVariant>> linhas;
    PGresult* r = resultado.get();
    // Commands and empty statements return a data set with no fields and no rows.
    if (PQresultStatus(r) != PGRES_TUPLES_OK)
        return TDataSet(std::move(campos), std::move(linhas));
    const TCharset::TTipo texto = fBytes.value_or(TCharset::csUTF8);
    // The whole result is on the client: read it in PostgreSQL's text form.
    const int colunas = PQnfields(r);
    // Column names are decoded like messages. Each column's type comes from its type OID and then
    // decides how its cells are parsed.
    for (int col = 0; col < colunas; ++col)
        campos.push_back({Decodificar(PQfname(r, col)),
                          TValoresCampo::TipoDoOidPostgres(static_cast<int>(PQftype(r, col)))});
    const int total = PQntuples(r);
    linhas.reserve(static_cast<size_t>(total));
    for (int l = 0; l < total; ++l) {
        // Cells left as a default QVariant mean SQL NULL.
        std::vector<QVariant> linha(campos.size());
        for (int col = 0; col < colunas; ++col) {
            if (!PQgetisnull(r, l, col))
                linha[static_cast<size_t>(col)] =
                    TValoresCampo::DoTextoPostgres(PQgetvalue(r, l, col), PQgetlength(r, l, col),
                                                   campos[static_cast<size_t>(col)].DataType, texto);
        }
        linhas.push_back(std::move(linha));
    }
    return TDataSet(std::move(campos), std::move(linhas));
}

std::optional<TCharset::TTipo> TComandoPostgres::AjustarCodificacao(pg_conn* AConexao,
                                                                    TCharset::TTipo ALegado) {
    const char* servidor = PQparameterStatus(AConexao, "server_encoding");
    // The server reports its encoding when the connection starts. A missing report, or any
    // encoding other than SQL_ASCII, leaves the session untouched.
    if (!servidor || qstrcmp(servidor, "SQL_ASCII") != 0)
        return std::nullopt;
    // PQsetClientEncoding returns 0 on success. Its error is read as UTF-8 because no legacy set
    // applies yet.
    if (PQsetClientEncoding(AConexao, "SQL_ASCII") != 0)
        throw Exception(QString::fromUtf8(PQerrorMessage(AConexao)).trimmed());
    return ALegado;
}

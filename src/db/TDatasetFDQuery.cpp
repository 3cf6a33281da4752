/*
 * Runs SQL for the Qt SQL access layer and turns each query result into a fully fetched TDataSet.
 * Open and ExecSQL go through Preparar, which keeps one prepared statement per SQL text in the
 * component's caches (Consultas for queries, Comandos for commands). They then run it through
 * Executar, or through ExecutarNativo when the component has a PostgreSQL text hook. A failure
 * after preparing drops that text from its cache, and errors are wrapped first with the watcher's
 * message, then with an operation prefix.
 */
#include "db/TDatasetFDQuery.h"
#include "db/TValoresCampo.h"
#include "db/TVigiaComandos.h"
#include "util/Exception.h"
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <ibase.h>

namespace {

// The server's message wins over Qt's generic text, and the fallback is used only when both are
// blank, so an error never reads empty.
QString queryError(const QSqlQuery& query, const QString& fallback) {
    const QSqlError error = query.lastError();
    const QString text =
        error.databaseText().trimmed().isEmpty() ? error.text().trimmed() : error.databaseText().trimmed();
    return text.isEmpty() ? fallback : text;
}

// Maps a Firebird column by its SQL type code: Qt's meta type tells text from bytes, an integer
// type with nonzero precision is an exact decimal (ftBCD), and any other code uses the generic
// meta-type mapping.
TFieldType fbFieldType(const QSqlField& field) {
    switch (field.typeID()) {
    case SQL_TEXT:
    case SQL_VARYING:
        return field.metaType().id() == QMetaType::QByteArray ? TFieldType::ftBlob : TFieldType::ftString;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return field.precision() > 0 ? TFieldType::ftBCD : TFieldType::ftInteger;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return TFieldType::ftFloat;
    case SQL_TIMESTAMP:
        return TFieldType::ftDateTime;
    case SQL_TYPE_DATE:
        return TFieldType::ftDate;
    case SQL_TYPE_TIME:
        return TFieldType::ftTime;
    case SQL_BLOB:
        return field.metaType().id() == QMetaType::QString ? TFieldType::ftMemo : TFieldType::ftBlob;
    case SQL_BOOLEAN:
        return TFieldType::ftBoolean;
    default:
        return TValoresCampo::TipoDoMetaType(field.metaType());
    }
}

} // namespace

TDatasetFDQuery::TDatasetFDQuery(const iConexaoPtr& AConexao, TComponenteQtSql& AComponente)
    : FConexao(AConexao), fComponente(AComponente) {}

// The statements it prepared stay with the connection, which releases them before it closes.
TDatasetFDQuery::~TDatasetFDQuery() = default;

iDatasetPtr TDatasetFDQuery::New(const iConexaoPtr& AConexao) {
    // Only a connection of the Qt SQL layer exposes a TComponenteQtSql; the other layer's
    // connection fails this cast.
    auto* componente = dynamic_cast<TComponenteQtSql*>(&AConexao->RetornaConexao());
    if (!componente)
        throw Exception(QStringLiteral("Invalid class typecast"));
    return iDatasetPtr(new TDatasetFDQuery(AConexao, *componente));
}

TDatasetFDQuery::TPreparado& TDatasetFDQuery::Preparar(TCachePreparados<TPreparado>& ACache,
                                                       const QString& ASQL) {
    if (TPreparado* found = ACache.Buscar(ASQL))
        return *found;
    if (!fComponente.Database.isOpen())
        throw Exception(QStringLiteral("Conexão com o banco de dados fechada"));
    auto item = std::make_unique<TPreparado>(
        TPreparado{TMarcadoresSQL::Analisar(ASQL), QSqlQuery(fComponente.Database), nullptr});
    // Forward-only suits LerConsulta's single in-order pass over the rows; HighPrecision makes Qt
    // return numerics as text, so exact digits survive for ftBCD.
    item->query.setForwardOnly(true);
    item->query.setNumericalPrecisionPolicy(QSql::HighPrecision);
    // Blank-only text is refused here, after the open check; ExecSQL's plain isEmpty test lets
    // such text through to this point.
    if (ASQL.trimmed().isEmpty())
        throw Exception(QStringLiteral("Comando SQL vazio"));
    // With a PostgreSQL text hook a named native command with numbered markers is built instead;
    // the lambda asks the component for the connection on each use.
    if (fComponente.TextoPostgres) {
        TComponenteQtSql* componente = &fComponente;
        item->nativo = std::make_unique<TComandoPostgres>(
            [componente] { return componente->ConexaoPostgres(); }, fComponente.NomeDoProximoComando(),
            item->marcadores.Texto(TMarcadoresSQL::TEstilo::Numerado), fComponente.TextoPostgres);
        return *ACache.Guardar(ASQL, std::move(item));
    }
    if (!item->query.prepare(item->marcadores.Texto(TMarcadoresSQL::TEstilo::Interrogacao)))
        throw Exception(queryError(item->query, QStringLiteral("Falha ao preparar o comando")));
    return *ACache.Guardar(ASQL, std::move(item));
}

void TDatasetFDQuery::Executar(TPreparado& APreparado, const TParams* AParametros) {
    const int informados = AParametros ? AParametros->Count() : 0;
    TValoresCampo::ConferirQuantidade(APreparado.marcadores, informados);
    const std::vector<int>& ocorrencias = APreparado.marcadores.Ocorrencias();
    // Each marker occurrence binds, by position, the parameter it names: occurrences {0, 0, 1}
    // bind the first parameter twice and the second once, and an index past the supplied count
    // binds null.
    for (size_t i = 0; i < ocorrencias.size(); ++i) {
        const int p = ocorrencias[i];
        const QVariant value = p < informados ? (*AParametros)[p].Value : QVariant();
        APreparado.query.bindValue(static_cast<int>(i), value);
    }
    if (!APreparado.query.exec()) {
        const QString erro = queryError(APreparado.query, QStringLiteral("Falha ao executar o comando"));
        // A PostgreSQL failure carrying EComandoObsoleto's SQLSTATE gets that type so Open can
        // prepare the statement again; any other failure is a plain Exception.
        if (fComponente.TipoDriver == TComponenteQtSql::tdPG &&
            APreparado.query.lastError().nativeErrorCode() == QLatin1String(EComandoObsoleto::SQLSTATE))
            throw EComandoObsoleto(erro);
        throw Exception(erro);
    }
}

TDataSet TDatasetFDQuery::ExecutarNativo(TPreparado& APreparado, const TParams* AParametros) {
    const int informados = AParametros ? AParametros->Count() : 0;
    TValoresCampo::ConferirQuantidade(APreparado.marcadores, informados);
    // "$n" markers: one value per distinct name, by position.
    std::vector<QVariant> valores(static_cast<size_t>(APreparado.marcadores.QuantidadeParametros()));
    // Native markers take one value per distinct parameter, by index: with three parameters and
    // two supplied, the third is sent as null.
    for (size_t i = 0; i < valores.size(); ++i)
        if (static_cast<int>(i) < informados)
            valores[i] = (*AParametros)[static_cast<int>(i)].Value;
    return APreparado.nativo->Executar(valores);
}

iDataset& TDatasetFDQuery::ExecSQL(const QString& ASQL, const TParams* AParametros) {
    if (ASQL.isEmpty())
        return *this;
    try {
        // The watcher spans the whole call, prepare included, and its message is added to any
        // error raised inside.
        const TVigiaComandos::TComando vigia(fComponente.Vigia, FConexao->LimiteMs(fLimite));
        try {
            TPreparado& p = Preparar(fComponente.Comandos, ASQL);
            try {
                if (p.nativo) {
                    ExecutarNativo(p, AParametros);
                } else {
                    Executar(p, AParametros);
                    // finish releases the result so the cached statement can be executed again
                    // later.
                    p.query.finish();
                }
            } catch (...) {
                // Dropping the failed text forces a fresh prepare on the next call instead of
                // reusing that statement.
                fComponente.Comandos.Remover(ASQL);
                throw;
            }
        } catch (const std::exception& e) {
            throw Exception(vigia.mensagem(errorText(e)));
        }
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("Erro [EXECUTAR SQL]: ") + errorText(e));
    }
    return *this;
}

iDataset& TDatasetFDQuery::Open(const QString& ASQL, const TParams* AParametros) {
    // Closing first means no rows of the previous query remain visible after a failure.
    FQuery.Close();
    try {
        const TVigiaComandos::TComando vigia(fComponente.Vigia, FConexao->LimiteMs(fLimite));
        // A statement kept from before may have to be prepared again, once.
        bool repetir = fComponente.Consultas.Buscar(ASQL) != nullptr;
        // At most two passes: an EComandoObsoleto on a text cached before this call clears repetir
        // and retries, and since LerConsulta already removed it, Preparar prepares it anew; a
        // second one, or one on a new statement, is reported.
        for (;;) {
            try {
                LerConsulta(ASQL, AParametros);
                break;
            } catch (const EComandoObsoleto& e) {
                if (!repetir)
                    throw Exception(vigia.mensagem(errorText(e)));
                repetir = false;
            } catch (const std::exception& e) {
                throw Exception(vigia.mensagem(errorText(e)));
            }
        }
    } catch (const std::exception& e) {
        FQuery.Close();
        throw Exception(QStringLiteral("Erro [EXECUTAR CONSULTA]: ") + errorText(e));
    }
    return *this;
}

// Runs ASQL as a query into FQuery; a statement that fails is dropped from the connection's
// statements, to be prepared again when next used.
void TDatasetFDQuery::LerConsulta(const QString& ASQL, const TParams* AParametros) {
    TPreparado& p = Preparar(fComponente.Consultas, ASQL);
    try {
        if (p.nativo) {
            FQuery = ExecutarNativo(p, AParametros);
            return;
        }
        Executar(p, AParametros);
        const QSqlRecord record = p.query.record();
        std::vector<TFieldDef> fields;
        fields.reserve(static_cast<size_t>(record.count()));
        for (int i = 0; i < record.count(); ++i) {
            const QSqlField field = record.field(i);
            TFieldType type = TValoresCampo::TipoDoMetaType(field.metaType());
            // The meta-type guess is replaced by the PostgreSQL mapping (by type OID) or by the
            // Firebird one.
            if (fComponente.TipoDriver == TComponenteQtSql::tdPG)
                type = TValoresCampo::TipoDoOidPostgres(field.typeID(), field.metaType());
            else if (fComponente.TipoDriver == TComponenteQtSql::tdFB)
                type = fbFieldType(field);
            fields.push_back({field.name(), type});
        }
        std::vector<std::vector<QVariant>> rows;
        while (p.query.next()) {
            std::vector<QVariant> row(fields.size());
            for (size_t i = 0; i < fields.size(); ++i)
                row[i] = TValoresCampo::Normalizar(p.query.value(static_cast<int>(i)), fields[i].DataType);
            rows.push_back(std::move(row));
        }
        // next() also returns false on a fetch error, so the error state separates a failed read
        // from the end of the rows.
        if (p.query.lastError().isValid())
            throw Exception(queryError(p.query, QStringLiteral("Falha ao ler os registros")));
        p.query.finish();
        // FQuery is replaced only after every row was read, never with a partial result.
        FQuery = TDataSet(std::move(fields), std::move(rows));
    } catch (...) {
        fComponente.Consultas.Remover(ASQL);
        throw;
    }
}

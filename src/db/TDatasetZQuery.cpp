#include "db/TDatasetZQuery.h"
#include "db/TConexaoZeos.h"
#include "db/TFirebirdValores.h"
#include "db/TValoresCampo.h"
#include "util/Exception.h"
#include <QDateTime>
#include <QLocale>
#include <ctime>
#include <deque>
#include <soci/firebird/soci-firebird.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

struct TDatasetZQuery::TComando {
    ~TComando();

    TMarcadoresSQL marcadores;
    bool firebird = false;
    std::unique_ptr<soci::statement> st;
    // One text and indicator per bound parameter; deques keep their addresses,
    // which SOCI holds between executions.
    std::deque<std::string> valores;
    std::deque<soci::indicator> indicadores;
    // Firebird: the parameters as described, before they were made text.
    struct TEntrada {
        short tipo, subtipo, escala;
    };
    std::vector<TEntrada> entradas;
    // Firebird: buffers that SOCI fills; the values are read from the XSQLDA.
    std::deque<std::string> saidaTexto;
    std::deque<double> saidaNumero;
    std::deque<std::tm> saidaData;
    std::deque<soci::long_string> saidaBlob;
    std::deque<soci::indicator> saidaIndicador;
    std::vector<bool> booleanas; // BOOLEAN columns the server sends as text
    std::vector<int> blobs;      // per column, its entry in saidaBlob or -1
    // Other backends: SOCI's dynamic row.
    soci::row linha;
};

// SOCI frees a statement from its destructor and lets the client library's
// error escape when the server is gone; freed here first, a failure is caught,
// and a Firebird handle that the lost connection left behind is dropped so the
// destructor does not try again.
TDatasetZQuery::TComando::~TComando() {
    if (!st)
        return;
    auto* fb = firebird ? static_cast<soci::firebird_statement_backend*>(st->get_backend()) : nullptr;
    try {
        st->clean_up();
    } catch (const std::exception&) {
        if (fb)
            fb->stmtp_ = 0;
        try {
            st->clean_up();
        } catch (const std::exception&) {
        }
    }
}

namespace {

QString textoPostgres(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    case QMetaType::QByteArray:
        return QStringLiteral("\\x") + QString::fromLatin1(value.toByteArray().toHex());
    default:
        return value.toString();
    }
}

TFieldType tipoDoRow(soci::data_type type) {
    switch (type) {
    case soci::dt_double:
        return TFieldType::ftFloat;
    case soci::dt_integer:
    case soci::dt_long_long:
    case soci::dt_unsigned_long_long:
        return TFieldType::ftInteger;
    case soci::dt_date:
        return TFieldType::ftDateTime;
    case soci::dt_blob:
        return TFieldType::ftBlob;
    default:
        return TFieldType::ftString;
    }
}

QDateTime doTm(const std::tm& t) {
    return QDateTime(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), QTime(t.tm_hour, t.tm_min, t.tm_sec));
}

QVariant valorDoRow(const soci::row& row, std::size_t i, TFieldType type) {
    if (row.get_indicator(i) == soci::i_null)
        return QVariant();
    switch (row.get_properties(i).get_data_type()) {
    case soci::dt_double:
        return row.get<double>(i);
    case soci::dt_integer:
        return QVariant::fromValue(static_cast<qint64>(row.get<int>(i)));
    case soci::dt_long_long:
        return QVariant::fromValue(static_cast<qint64>(row.get<long long>(i)));
    case soci::dt_unsigned_long_long:
        return QVariant::fromValue(static_cast<qint64>(row.get<unsigned long long>(i)));
    case soci::dt_date:
        return doTm(row.get<std::tm>(i));
    case soci::dt_blob:
        return QVariant();
    default:
        return TValoresCampo::Normalizar(QString::fromStdString(row.get<std::string>(i)), type);
    }
}

} // namespace

TDatasetZQuery::TDatasetZQuery(const iConexaoPtr& AConexao, TComponenteSoci& AComponente)
    : FConexao(AConexao), fComponente(AComponente) {}

TDatasetZQuery::~TDatasetZQuery() {
    // Prepared statements go before the session they belong to.
    fConsultas.Limpar();
    fComandos.Limpar();
}

iDatasetPtr TDatasetZQuery::New(const iConexaoPtr& AConexao) {
    auto* componente = dynamic_cast<TComponenteSoci*>(&AConexao->RetornaConexao());
    if (!componente)
        throw Exception(QStringLiteral("Invalid class typecast"));
    return iDatasetPtr(new TDatasetZQuery(AConexao, *componente));
}

TDatasetZQuery::TComando& TDatasetZQuery::Preparar(TCachePreparados<TComando>& ACache, const QString& ASQL) {
    if (TComando* found = ACache.Buscar(ASQL))
        return *found;
    if (!fComponente.Conectado())
        throw Exception(QStringLiteral("Conexão com o banco de dados fechada"));
    if (ASQL.trimmed().isEmpty())
        throw Exception(QStringLiteral("Comando SQL vazio"));

    soci::session& session = *fComponente.Sessao;
    auto cmd = std::make_unique<TComando>();
    cmd->marcadores = TMarcadoresSQL::Analisar(ASQL);
    cmd->st = std::make_unique<soci::statement>(session);
    soci::statement& st = *cmd->st;
    const std::vector<int>& ocorrencias = cmd->marcadores.Ocorrencias();

    try {
        switch (fComponente.Backend) {
        case TComponenteSoci::tbkPostgreSQL: {
            // "$n" markers: one parameter per distinct name.
            st.alloc();
            st.prepare(cmd->marcadores.Texto(TMarcadoresSQL::TEstilo::Numerado).toStdString());
            for (int i = 0; i < cmd->marcadores.QuantidadeParametros(); ++i) {
                cmd->valores.emplace_back();
                cmd->indicadores.push_back(soci::i_ok);
                st.exchange(soci::use(cmd->valores.back(), cmd->indicadores.back()));
            }
            st.define_and_bind();
            break;
        }
        case TComponenteSoci::tbkFirebird: {
            cmd->firebird = true;
            st.alloc();
            st.prepare(cmd->marcadores.Texto(TMarcadoresSQL::TEstilo::Interrogacao).toStdString());
            auto* fb = static_cast<soci::firebird_statement_backend*>(st.get_backend());
            // Parameters travel as text; the server converts them to their types.
            XSQLDA* in = fb->sqlda2p_;
            for (int i = 0; i < in->sqld; ++i) {
                XSQLVAR& v = in->sqlvar[i];
                cmd->entradas.push_back({v.sqltype, v.sqlsubtype, v.sqlscale});
                cmd->valores.emplace_back();
                cmd->indicadores.push_back(soci::i_ok);
                v.sqltype = SQL_VARYING | 1;
                v.sqllen = 32765;
                v.sqlscale = 0;
                st.exchange(soci::use(cmd->valores.back(), cmd->indicadores.back()));
            }
            XSQLDA* out = fb->sqldap_;
            for (int i = 0; i < out->sqld; ++i) {
                XSQLVAR& v = out->sqlvar[i];
                cmd->saidaIndicador.push_back(soci::i_ok);
                cmd->booleanas.push_back((v.sqltype & ~1) == SQL_BOOLEAN);
                cmd->blobs.push_back((v.sqltype & ~1) == SQL_BLOB ? static_cast<int>(cmd->saidaBlob.size())
                                                                  : -1);
                soci::indicator& ind = cmd->saidaIndicador.back();
                switch (v.sqltype & ~1) {
                case SQL_TEXT:
                case SQL_VARYING:
                    cmd->saidaTexto.emplace_back();
                    st.exchange(soci::into(cmd->saidaTexto.back(), ind));
                    break;
                case SQL_SHORT:
                case SQL_LONG:
                case SQL_INT64:
                case SQL_FLOAT:
                case SQL_DOUBLE:
                case SQL_D_FLOAT:
                    cmd->saidaNumero.emplace_back();
                    st.exchange(soci::into(cmd->saidaNumero.back(), ind));
                    break;
                case SQL_TIMESTAMP:
                case SQL_TYPE_DATE:
                case SQL_TYPE_TIME:
                    cmd->saidaData.emplace_back();
                    st.exchange(soci::into(cmd->saidaData.back(), ind));
                    break;
                case SQL_BLOB:
                    // SOCI reads the whole BLOB within the statement's transaction.
                    cmd->saidaBlob.emplace_back();
                    st.exchange(soci::into(cmd->saidaBlob.back(), ind));
                    break;
                case SQL_BOOLEAN:
                    // SOCI has no Firebird BOOLEAN: the server sends it as text.
                    v.sqltype = SQL_TEXT | 1;
                    v.sqlsubtype = 0;
                    v.sqllen = 5;
                    cmd->saidaTexto.emplace_back();
                    st.exchange(soci::into(cmd->saidaTexto.back(), ind));
                    break;
                default:
                    throw Exception(QStringLiteral("Tipo da coluna %1 não suportado (tipo SQL %2)")
                                        .arg(QString::fromUtf8(v.aliasname, v.aliasname_length))
                                        .arg(v.sqltype & ~1));
                }
            }
            st.define_and_bind();
            break;
        }
        case TComponenteSoci::tbkSQLite:
        case TComponenteSoci::tbkMySQL:
        case TComponenteSoci::tbkODBC: {
            const auto estilo = fComponente.Backend == TComponenteSoci::tbkMySQL
                                    ? TMarcadoresSQL::TEstilo::Nomeado
                                    : TMarcadoresSQL::TEstilo::Interrogacao;
            for (size_t i = 0; i < ocorrencias.size(); ++i) {
                cmd->valores.emplace_back();
                cmd->indicadores.push_back(soci::i_ok);
                st.exchange(soci::use(cmd->valores.back(), cmd->indicadores.back()));
            }
            st.exchange(soci::into(cmd->linha));
            st.alloc();
            st.prepare(cmd->marcadores.Texto(estilo).toStdString());
            st.define_and_bind();
            break;
        }
        }
        fComponente.FimDoComando(true);
    } catch (...) {
        fComponente.FimDoComando(false);
        throw;
    }
    return *ACache.Guardar(ASQL, std::move(cmd));
}

TDataSet TDatasetZQuery::Executar(TComando& c, const TParams* AParametros) {
    const int informados = AParametros ? AParametros->Count() : 0;
    TValoresCampo::ConferirQuantidade(c.marcadores, informados);
    auto valorDe = [&](int p) { return p < informados ? (*AParametros)[p].Value : QVariant(); };
    const std::vector<int>& ocorrencias = c.marcadores.Ocorrencias();
    soci::statement& st = *c.st;

    std::vector<TFieldDef> fields;
    std::vector<std::vector<QVariant>> rows;
    try {
        switch (fComponente.Backend) {
        case TComponenteSoci::tbkPostgreSQL: {
            for (size_t i = 0; i < c.valores.size(); ++i) {
                const QVariant value = valorDe(static_cast<int>(i));
                const bool isNull = value.isNull() || !value.isValid();
                c.valores[i] = isNull ? std::string() : textoPostgres(value).toStdString();
                c.indicadores[i] = isNull ? soci::i_null : soci::i_ok;
            }
            st.execute(false);
            // The whole result is on the client: read it in PostgreSQL's text form.
            auto* pg = static_cast<soci::postgresql_statement_backend*>(st.get_backend());
            PGresult* result = pg->result_.get_result();
            if (result && PQresultStatus(result) == PGRES_TUPLES_OK) {
                const int columns = PQnfields(result);
                for (int col = 0; col < columns; ++col)
                    fields.push_back(
                        {QString::fromUtf8(PQfname(result, col)),
                         TValoresCampo::TipoDoOidPostgres(static_cast<int>(PQftype(result, col)))});
                const int count = PQntuples(result);
                rows.reserve(static_cast<size_t>(count));
                for (int r = 0; r < count; ++r) {
                    std::vector<QVariant> row(fields.size());
                    for (int col = 0; col < columns; ++col) {
                        if (!PQgetisnull(result, r, col))
                            row[static_cast<size_t>(col)] = TValoresCampo::DoTextoPostgres(
                                PQgetvalue(result, r, col), PQgetlength(result, r, col),
                                fields[static_cast<size_t>(col)].DataType);
                    }
                    rows.push_back(std::move(row));
                }
            }
            break;
        }
        case TComponenteSoci::tbkFirebird: {
            auto* fb = static_cast<soci::firebird_statement_backend*>(st.get_backend());
            for (size_t i = 0; i < c.valores.size(); ++i) {
                const int p = i < ocorrencias.size() ? ocorrencias[i] : -1;
                const TComando::TEntrada& e = c.entradas[i];
                short charset = 4;
                const QByteArray bytes = TFirebirdValores::TextoParametro(
                    valorDe(p), e.tipo, e.subtipo, e.escala, fComponente.CharsetLegado, charset);
                if (bytes.size() > 32765)
                    throw Exception(
                        QStringLiteral("Parâmetro %1 longo demais (%2 bytes)").arg(i + 1).arg(bytes.size()));
                fb->sqlda2p_->sqlvar[i].sqlsubtype = charset;
                c.valores[i] = bytes.toStdString();
                c.indicadores[i] = bytes.isNull() ? soci::i_null : soci::i_ok;
            }
            XSQLDA* out = fb->sqldap_;
            for (int col = 0; col < out->sqld; ++col) {
                const XSQLVAR& v = out->sqlvar[col];
                const TFieldType type = c.booleanas[static_cast<size_t>(col)]
                                            ? TFieldType::ftBoolean
                                            : TFirebirdValores::TipoCampo(v);
                fields.push_back({QString::fromUtf8(v.aliasname, v.aliasname_length), type});
            }
            bool got = st.execute(true);
            ISC_STATUS_ARRAY status;
            while (got && out->sqld > 0) {
                std::vector<QVariant> row(fields.size());
                for (int col = 0; col < out->sqld; ++col) {
                    QVariant& value = row[static_cast<size_t>(col)];
                    const XSQLVAR& v = out->sqlvar[col];
                    const int blob = c.blobs[static_cast<size_t>(col)];
                    if (blob >= 0) {
                        if (c.saidaIndicador[static_cast<size_t>(col)] == soci::i_null)
                            continue;
                        const std::string& raw = c.saidaBlob[static_cast<size_t>(blob)].value;
                        const QByteArray bytes(raw.data(), static_cast<qsizetype>(raw.size()));
                        value = TFirebirdValores::DoBlob(v, bytes, fComponente.CharsetLegado);
                        continue;
                    }
                    if (!TFirebirdValores::Ler(v, nullptr, nullptr, fComponente.CharsetLegado, status, value))
                        throw Exception(TFirebirdValores::Mensagem(status));
                    if (c.booleanas[static_cast<size_t>(col)] && value.isValid())
                        value = value.toString().trimmed().compare(QLatin1String("TRUE"),
                                                                   Qt::CaseInsensitive) == 0;
                }
                rows.push_back(std::move(row));
                got = st.fetch();
            }
            break;
        }
        default: {
            for (size_t i = 0; i < c.valores.size(); ++i) {
                const QVariant value = valorDe(ocorrencias[i]);
                const bool isNull = value.isNull() || !value.isValid();
                c.valores[i] = isNull ? std::string() : textoPostgres(value).toStdString();
                c.indicadores[i] = isNull ? soci::i_null : soci::i_ok;
            }
            bool got = st.execute(true);
            for (std::size_t col = 0; col < c.linha.size(); ++col)
                fields.push_back({QString::fromStdString(c.linha.get_properties(col).get_name()),
                                  tipoDoRow(c.linha.get_properties(col).get_data_type())});
            while (got) {
                std::vector<QVariant> row(fields.size());
                for (std::size_t col = 0; col < fields.size(); ++col)
                    row[col] = valorDoRow(c.linha, col, fields[col].DataType);
                rows.push_back(std::move(row));
                got = st.fetch();
            }
            break;
        }
        }
        fComponente.FimDoComando(true);
    } catch (...) {
        fComponente.FimDoComando(false);
        throw;
    }
    return TDataSet(std::move(fields), std::move(rows));
}

iDataset& TDatasetZQuery::ExecSQL(const QString& ASQL, const TParams* AParametros) {
    if (ASQL.isEmpty())
        return *this;
    try {
        TComando& c = Preparar(fComandos, ASQL);
        try {
            Executar(c, AParametros);
        } catch (...) {
            fComandos.Remover(ASQL);
            throw;
        }
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("Erro [EXECUTAR SQL]: ") + errorText(e));
    }
    return *this;
}

iDataset& TDatasetZQuery::Open(const QString& ASQL, const TParams* AParametros) {
    FQuery.Close();
    try {
        TComando& c = Preparar(fConsultas, ASQL);
        try {
            FQuery = Executar(c, AParametros);
        } catch (...) {
            fConsultas.Remover(ASQL);
            throw;
        }
    } catch (const std::exception& e) {
        FQuery.Close();
        throw Exception(QStringLiteral("Erro [EXECUTAR CONSULTA]: ") + errorText(e));
    }
    return *this;
}

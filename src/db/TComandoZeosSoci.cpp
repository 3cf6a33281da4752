/*
 * Runs statements on SQLite, MySQL and ODBC through SOCI's own statement object. The constructor
 * binds one string and indicator per marker occurrence, plus a soci::row for output, and prepares
 * the text once. ExecutarNoBanco refills those bound values for each run and executes. It then
 * builds the field list from the row's column properties and copies every fetched row into
 * QVariants through valorDoRow. Liberar cleans the statement up before destruction, so a failing
 * client library does not throw out of the destructor.
 */
#include "db/TComandoZeosSoci.h"
#include "db/TConexaoZeos.h"
#include "db/TValoresCampo.h"
#include <QDateTime>
#include <ctime>

namespace {

// Every integer width becomes ftInteger, and every unlisted SOCI type, text included, becomes
// ftString.
TFieldType tipoDoRow(soci::data_type ATipo) {
    switch (ATipo) {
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
    // std::tm counts years from 1900 and months from 0, so 1900 and 1 are added.
    return QDateTime(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), QTime(t.tm_hour, t.tm_min, t.tm_sec));
}

QVariant valorDoRow(const soci::row& ALinha, std::size_t i, TFieldType ATipo) {
    if (ALinha.get_indicator(i) == soci::i_null)
        return QVariant();
    // Each value is read as the type SOCI reports for the column, so get<T> asks for the type the
    // row holds.
    switch (ALinha.get_properties(i).get_data_type()) {
    case soci::dt_double:
        return ALinha.get<double>(i);
    case soci::dt_integer:
        return QVariant::fromValue(static_cast<qint64>(ALinha.get<int>(i)));
    case soci::dt_long_long:
        return QVariant::fromValue(static_cast<qint64>(ALinha.get<long long>(i)));
    case soci::dt_unsigned_long_long:
        return QVariant::fromValue(static_cast<qint64>(ALinha.get<unsigned long long>(i)));
    case soci::dt_date:
        return doTm(ALinha.get<std::tm>(i));
    case soci::dt_blob:
        // Blob columns come back as null values from this path.
        return QVariant();
    default:
        // Any other type is read as text and normalized toward the field type tipoDoRow chose.
        return TValoresCampo::Normalizar(QString::fromStdString(ALinha.get<std::string>(i)), ATipo);
    }
}

} // namespace

TComandoZeosSoci::TComandoZeosSoci(TComponenteSoci& AComponente, const QString& ASQL)
    : TComandoZeos(AComponente, ASQL) {
    // SOCI's MySQL backend emulates markers and binds each occurrence by name.
    const auto estilo = fComponente.Backend == TComponenteSoci::tbkMySQL
                            ? TMarcadoresSQL::TEstilo::Nomeado
                            : TMarcadoresSQL::TEstilo::Interrogacao;
    fComando = std::make_unique<soci::statement>(*fComponente.Sessao);
    try {
        // One binding per occurrence, not per distinct name: ":A ... :A" takes two slots, both
        // filled from parameter A.
        for (size_t i = 0; i < fMarcadores.Ocorrencias().size(); ++i) {
            fValores.emplace_back();
            fIndicadores.push_back(soci::i_ok);
            fComando->exchange(soci::use(fValores.back(), fIndicadores.back()));
        }
        // All exchanges are registered before alloc and prepare, so SOCI binds them when
        // define_and_bind runs.
        fComando->exchange(soci::into(fLinha));
        fComando->alloc();
        fComando->prepare(fMarcadores.Texto(estilo).toStdString());
        fComando->define_and_bind();
    } catch (...) {
        Liberar();
        throw;
    }
}

TComandoZeosSoci::~TComandoZeosSoci() {
    Liberar();
}

// SOCI frees a statement from its destructor and lets the client library's
// error escape when the server is gone; freed here first, a failure is caught.
void TComandoZeosSoci::Liberar() noexcept {
    try {
        // clean_up is tried a second time if the first throws; a second failure is swallowed,
        // since this method is noexcept.
        fComando->clean_up();
    } catch (const std::exception&) {
        try {
            fComando->clean_up();
        } catch (const std::exception&) {
        }
    }
}

TDataSet TComandoZeosSoci::ExecutarNoBanco(const TParams* AParametros) {
    const std::vector<int>& ocorrencias = fMarcadores.Ocorrencias();
    for (size_t i = 0; i < fValores.size(); ++i) {
        // ocorrencias[i] names the distinct parameter behind slot i, so a repeated name binds the
        // same value in each of its slots.
        const QVariant valor = Parametro(AParametros, ocorrencias[i]);
        const bool nulo = valor.isNull() || !valor.isValid();
        fValores[i] = nulo ? std::string() : TextoDoValor(valor).toStdString();
        // A null or invalid value binds an empty string with i_null.
        fIndicadores[i] = nulo ? soci::i_null : soci::i_ok;
    }
    // execute(true) also fetches the first row and returns false when it read none.
    bool leu = fComando->execute(true);
    std::vector<TFieldDef> campos;
    for (std::size_t col = 0; col < fLinha.size(); ++col)
        campos.push_back({QString::fromStdString(fLinha.get_properties(col).get_name()),
                          tipoDoRow(fLinha.get_properties(col).get_data_type())});
    std::vector<std::vector<QVariant>> linhas;
    while (leu) {
        std::vector<QVariant> linha(campos.size());
        for (std::size_t col = 0; col < campos.size(); ++col)
            linha[col] = valorDoRow(fLinha, col, campos[col].DataType);
        linhas.push_back(std::move(linha));
        // fetch refills fLinha in place and returns false after the last row.
        leu = fComando->fetch();
    }
    return TDataSet(std::move(campos), std::move(linhas));
}

/*
 * Picks and drives the backend statement of layer two. Preparar refuses a closed session or blank
 * SQL and returns the PostgreSQL or Firebird implementation, or the SOCI one for SQLite, MySQL and
 * ODBC. The markers are parsed once in the constructor. Executar checks the parameter count
 * against them and that the session is still open, then hands over to the backend's
 * ExecutarNoBanco, which reads values through Parametro and formats them through TextoDoValor.
 */
#include "db/TComandoZeos.h"
#include "db/TComandoZeosFirebird.h"
#include "db/TComandoZeosPostgres.h"
#include "db/TComandoZeosSoci.h"
#include "db/TConexaoZeos.h"
#include "db/TValoresCampo.h"
#include "util/Exception.h"
#include <QDateTime>
#include <QLocale>

TComandoZeos::TComandoZeos(TComponenteSoci& AComponente, const QString& ASQL)
    : fComponente(AComponente), fMarcadores(TMarcadoresSQL::Analisar(ASQL)) {}

std::unique_ptr<TComandoZeos> TComandoZeos::Preparar(TComponenteSoci& AComponente, const QString& ASQL) {
    if (!AComponente.Conectado())
        throw Exception(QStringLiteral("Conexão com o banco de dados fechada"));
    if (ASQL.trimmed().isEmpty())
        throw Exception(QStringLiteral("Comando SQL vazio"));
    switch (AComponente.Backend) {
    case TComponenteSoci::tbkPostgreSQL:
        return std::make_unique<TComandoZeosPostgres>(AComponente, ASQL);
    case TComponenteSoci::tbkFirebird:
        return std::make_unique<TComandoZeosFirebird>(AComponente, ASQL);
    case TComponenteSoci::tbkSQLite:
    case TComponenteSoci::tbkMySQL:
    case TComponenteSoci::tbkODBC:
        break;
    }
    return std::make_unique<TComandoZeosSoci>(AComponente, ASQL);
}

TDataSet TComandoZeos::Executar(const TParams* AParametros) {
    // The count is checked before the connection, so a wrong count is reported even on a closed
    // session; a null list counts as zero.
    TValoresCampo::ConferirQuantidade(fMarcadores, AParametros ? AParametros->Count() : 0);
    if (!fComponente.Conectado())
        throw Exception(QStringLiteral("Conexão com o banco de dados fechada"));
    return ExecutarNoBanco(AParametros);
}

QVariant TComandoZeos::Parametro(const TParams* AParametros, int AIndice) {
    if (!AParametros || AIndice < 0 || AIndice >= AParametros->Count())
        return QVariant();
    return (*AParametros)[AIndice].Value;
}

QString TComandoZeos::TextoDoValor(const QVariant& AValor) {
    return TValoresCampo::TextoDoValor(AValor);
}

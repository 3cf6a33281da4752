/*
 * Holds the connection parameters both access layers share and routes connection notices. Each
 * setter stores its value and returns the object for chaining; Porta and Driver fall back to the
 * build's database kind, TIPO_BANCO_DADOS, when given empty text. LimitesTempo clamps the watchdog
 * bounds, which OpcoesSessaoPostgres turns into libpq options. Notices go to the presenter
 * installed through setAvisoConexaoPresenter, or to standard output when none is set.
 */
#include "db/TConexaoBase.h"
#include <QStringList>
#include <cstdio>
#include <mutex>

namespace {

// Guards gPresenter, which one thread may replace while another shows a notice.
std::mutex gPresenterMutex;
std::function<void(const QString&)> gPresenter;

} // namespace

void setAvisoConexaoPresenter(std::function<void(const QString&)> presenter) {
    std::lock_guard lock(gPresenterMutex);
    gPresenter = std::move(presenter);
}

void mostrarAvisoConexao(const QString& texto) {
    // The presenter is copied under the lock and called outside it, so a presenter that shows a
    // notice or installs another presenter does not deadlock.
    std::function<void(const QString&)> presenter;
    {
        std::lock_guard lock(gPresenterMutex);
        presenter = gPresenter;
    }
    if (presenter) {
        presenter(texto);
        return;
    }
    std::fputs(texto.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

iConexao& TConexaoBase::DataBase(const QString& AValue) {
    FDatabase = AValue;
    return *this;
}

iConexao& TConexaoBase::User(const QString& AValue) {
    FUser = AValue;
    return *this;
}

iConexao& TConexaoBase::Password(const QString& AValue) {
    FPassword = AValue;
    return *this;
}

iConexao& TConexaoBase::Server(const QString& AValue) {
    FServer = AValue;
    return *this;
}

iConexao& TConexaoBase::Porta(const QString& AValue) {
    // Empty text picks the kind's default, such as "5432" for PostgreSQL.
    FPorta = AValue.isEmpty() ? PortaPadrao(TIPO_BANCO_DADOS) : AValue;
    return *this;
}

iConexao& TConexaoBase::Driver(const QString& AValue) {
    FDriver = AValue.isEmpty() ? DriverPadrao(fCamada, TIPO_BANCO_DADOS) : AValue;
    return *this;
}

iConexao& TConexaoBase::CharSet(const QString& AValue) {
    FCharSet = AValue;
    return *this;
}

iConexao& TConexaoBase::LimitesTempo(int AConsultaMs, int AMarcacaoMs) {
    // Negative bounds become 0, which OpcoesSessaoPostgres treats as no bound.
    FLimiteConsultaMs = qMax(0, AConsultaMs);
    FLimiteMarcacaoMs = qMax(0, AMarcacaoMs);
    return *this;
}

int TConexaoBase::LimiteMs(TLimiteTempo ATipo) const {
    return ATipo == TLimiteTempo::Marcacao ? FLimiteMarcacaoMs : FLimiteConsultaMs;
}

QString TConexaoBase::OpcoesSessaoPostgres() const {
    // A second beyond the bounds TVigiaComandos keeps: the watchdog cancels first and names
    // the bound; the server's own bound ends the statement should that cancel not arrive.
    constexpr int MARGEM_MS = 1000;
    QStringList opcoes;
    if (FLimiteConsultaMs > 0)
        opcoes << QStringLiteral("-c statement_timeout=%1").arg(FLimiteConsultaMs + MARGEM_MS);
    if (FLimiteMarcacaoMs > 0)
        opcoes << QStringLiteral("-c lock_timeout=%1").arg(FLimiteMarcacaoMs + MARGEM_MS);
    return opcoes.join(QLatin1Char(' '));
}

TParametrosConexao TConexaoBase::Parametros() const {
    return {FDatabase, FUser, FPassword, FPorta, FServer, FDriver, FCharSet};
}

QString TConexaoBase::DriverPadrao(TTipoEngineConexao ACamada, TTipoBancoDados ATipo) {
    const bool zeos = ACamada == teZEOS;
    switch (ATipo) {
    case tbFirebird:
        // Each kind has one name per layer: the ZEOS protocol name, or the driver id that
        // TConexaoFiredac::DriverQt reads.
        return zeos ? QStringLiteral("firebird-2.5") : QStringLiteral("FB");
    case tbPostgre:
        return zeos ? QStringLiteral("postgresql") : QStringLiteral("PG");
    case tbSQLite:
        return zeos ? QStringLiteral("sqlite-3") : QStringLiteral("SQLite");
    case tbSQLServer:
        return zeos ? QStringLiteral("mssql") : QStringLiteral("MSSQL");
    case tbMySQL:
        return zeos ? QStringLiteral("mysqld-5") : QStringLiteral("MySQL");
    }
    // Reached only for a value outside the enumeration.
    return QString();
}

TBanco TConexaoBase::Banco() const {
    // An unset driver resolves through the same default Driver would pick, so Banco answers even
    // before Driver is called.
    return BancoDoDriver(FDriver.isEmpty() ? DriverPadrao(fCamada, TIPO_BANCO_DADOS) : FDriver);
}

TBanco TConexaoBase::BancoDoDriver(const QString& ADriver) {
    // The names each layer connects with (TConexaoFiredac::DriverQt,
    // TConexaoZeos::BackendDoProtocolo) for the two databases whose SQL differs.
    static const struct {
        const char* nome;
        TBanco banco;
    } kDrivers[] = {
        {"PG", bdPostgreSQL}, {"postgresql", bdPostgreSQL}, {"postgresql-9", bdPostgreSQL},
        {"FB", bdFirebird},   {"firebird-2.5", bdFirebird},
    };
    // Trimmed and compared without case, so " pg " and "Pg" both give bdPostgreSQL.
    const QString nome = ADriver.trimmed();
    for (const auto& d : kDrivers) {
        if (nome.compare(QLatin1String(d.nome), Qt::CaseInsensitive) == 0)
            return d.banco;
    }
    return bdOutro;
}

QString TConexaoBase::PortaPadrao(TTipoBancoDados ATipo) {
    switch (ATipo) {
    case tbFirebird:
        return QStringLiteral("3050");
    case tbPostgre:
        return QStringLiteral("5432");
    case tbSQLite:
        return QStringLiteral("0");
    case tbSQLServer:
        return QStringLiteral("1432");
    case tbMySQL:
        return QStringLiteral("3306");
    }
    return QString();
}

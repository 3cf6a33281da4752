/*
 * Builds the database connection the program uses. It picks the access layer from the
 * configuration and creates its connection object. It then reads server, credentials, port, driver
 * and character set from the software's ini file, applies the timeouts and connects. The two
 * software kinds read different files and key names with different defaults, and only tsKAVRO's
 * password is stored scrambled.
 */
#include "db/TFactoryConexao.h"
#include "db/TConexaoFiredac.h"
#include "db/TConexaoZeos.h"
#include "util/Config.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

#include <QFileInfo>

namespace {

// Every connection key is read from this section of the chosen file.
const QString kSecao = QStringLiteral("CONEXAO");
Exception naoImplementado(const QString& componente) {
    return Exception(QStringLiteral("Componente de Acesso %1 não implementado !").arg(componente));
}

} // namespace

TTipoEngineConexao TFactoryConexao::EngineConexao() {
    const int value = Config::inteiro(Config::EngineConexao);
    // Only the four known engine values pass, and any other raises an error naming the setting and
    // its value; RESTDW and UNIDAC pass here and are refused later by New.
    switch (value) {
    case teFiredac:
    case teZEOS:
    case teRESTDW:
    case teUnidac:
        return static_cast<TTipoEngineConexao>(value);
    default:
        throw Exception(QStringLiteral("Componente de Acesso desconhecido: %1=%2 (use 0 para Qt SQL "
                                       "ou 1 para SOCI)")
                            .arg(Config::nome(Config::EngineConexao))
                            .arg(value));
    }
}

QString TFactoryConexao::DesembaralhaSenha(const QString& ASenha) {
    try {
        return THelperSystem::doCrypt(QStringLiteral("D"), ASenha);
    } catch (const std::exception& e) {
        // The commonest mistake of an installation: the password typed in plain text. The
        // scrambler's own words name neither the setting nor the way to fix it.
        throw Exception(
            QStringLiteral("A senha do banco (%1/SENHA em %2) não está cifrada: %3. Grave em SENHA "
                           "o texto que norvalis-cmd --scramble mostra (echo 'senha' | "
                           "norvalis-cmd --scramble).")
                .arg(kSecao, THelperSystem::NOME_INI, errorText(e)));
    }
}

QString TFactoryConexao::ArquivoConfiguracao(TTipoSoftware ATipoSoftware) {
    // tsKAVRO reads the program's own ini; every other software kind reads String_Conexao.ini.
    return ATipoSoftware == tsKAVRO ? THelperSystem::NOME_INI : QStringLiteral("String_Conexao.ini");
}

TParametrosConexao TFactoryConexao::LerConfiguracao(TTipoSoftware ATipoSoftware, TTipoEngineConexao ACamada) {
    const QString file = ArquivoConfiguracao(ATipoSoftware);
    // For the other software kinds the file must exist and be readable; tsKAVRO's own ini is not
    // checked here.
    if (ATipoSoftware != tsKAVRO) {
        // Without its own file there is nothing to connect to; say which file is missing
        // instead of letting the layer fail on an empty database name.
        const QString caminho = THelperSystem::settingsPath(file);
        if (!QFileInfo::exists(caminho))
            throw Exception(
                QStringLiteral("Arquivo de configuração da conexão não encontrado: %1").arg(caminho));
        const QString problema = THelperSystem::ProblemaLeitura(file);
        if (!problema.isEmpty())
            throw Exception(QStringLiteral("Não foi possível ler o arquivo de configuração da conexão %1: %2")
                                .arg(caminho, problema));
    }
    auto read = [&](const QString& key, const QString& fallback) {
        return THelperSystem::LeString(file, kSecao, key, fallback);
    };
    TParametrosConexao p;
    if (ATipoSoftware == tsKAVRO) {
        p.DataBase = read(QStringLiteral("BANCO"), QString());
        p.User = read(QStringLiteral("USUARIO"), QStringLiteral("postgres"));
        // Only this branch unscrambles the password; the other file holds it as typed.
        p.Password = DesembaralhaSenha(read(QStringLiteral("SENHA"), QString()));
        p.Porta = read(QStringLiteral("PORTA"), QStringLiteral("5432"));
        p.Server = read(QStringLiteral("SERVIDOR"), QString());
        // The default driver name depends on the layer, since SOCI and Qt SQL name their backends
        // differently.
        p.Driver = read(QStringLiteral("Driver"),
                        ACamada == teZEOS ? QStringLiteral("postgresql-9") : QStringLiteral("PG"));
    } else {
        p.DataBase = read(QStringLiteral("DATABASE"), QString());
        p.User = read(QStringLiteral("USER_NAME"), QString());
        p.Password = read(QStringLiteral("PASSWORD"), QString());
        // Default ports are PostgreSQL's usual 5432 for tsKAVRO and Firebird's 3050 otherwise.
        p.Porta = read(QStringLiteral("Porta"), QStringLiteral("3050"));
        p.Server = read(QStringLiteral("HOSTNAME"), QString());
        p.Driver = read(QStringLiteral("Driver"),
                        ACamada == teZEOS ? QStringLiteral("firebird-2.5") : QStringLiteral("FB"));
    }
    // Text the database keeps without an encoding of its own: Firebird's NONE, or a
    // PostgreSQL database created SQL_ASCII.
    p.CharSet = ATipoSoftware == tsKAVRO ? Config::texto(Config::Charset)
                                         : read(QStringLiteral("CHARSET"), QString());
    return p;
}

int TFactoryConexao::TimeoutConsultaSegundos() {
    return Config::inteiro(Config::TimeoutConsulta);
}

int TFactoryConexao::TimeoutMarcacaoSegundos() {
    return Config::inteiro(Config::TimeoutMarcacao);
}

iConexaoPtr TFactoryConexao::New(TTipoSoftware ATipoSoftware) {
    // The engine is checked first, so an unknown or unimplemented layer fails before the
    // configuration file is read.
    const TTipoEngineConexao camada = EngineConexao();
    iConexaoPtr conexao;
    switch (camada) {
    case teFiredac:
        conexao = TConexaoFiredac::New();
        break;
    case teZEOS:
        conexao = TConexaoZeos::New();
        break;
    case teRESTDW:
        throw naoImplementado(QStringLiteral("RESTDW"));
    case teUnidac:
        throw naoImplementado(QStringLiteral("UNIDAC"));
    }
    const TParametrosConexao p = LerConfiguracao(ATipoSoftware, camada);
    conexao->DataBase(p.DataBase)
        .User(p.User)
        .Password(p.Password)
        .Porta(p.Porta)
        .Server(p.Server)
        .Driver(p.Driver)
        .CharSet(p.CharSet);
    // The settings are in seconds and the connection takes milliseconds: a setting of 30 becomes
    // 30000.
    conexao->LimitesTempo(1000 * TimeoutConsultaSegundos(), 1000 * TimeoutMarcacaoSegundos());
    conexao->LerParametros();
    conexao->Conectar();
    return conexao;
}

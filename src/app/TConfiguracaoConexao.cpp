/*
 * Maps the connection page's fields to the keys and files each product reads, reads them back, and
 * builds the value lists that grava writes. chaves and arquivo pick either the tsKAVRO layout
 * (section CONEXAO of Config.ini) or the other products' file and key names. estado checks
 * Config.ini, then the connection file, then the database key, in that order. arquivos puts the
 * connection file ahead of Config.ini, and grava writes them in list order.
 */
#include "app/TConfiguracaoConexao.h"
#include "db/TFactoryConexao.h"
#include "util/Config.h"
#include "util/Constantes.h"
#include "util/TArquivoRegular.h"

#include <QFileInfo>

namespace {

const QString CONEXAO = QStringLiteral("CONEXAO");

// The keys of one product's connection, in the order the page shows them.
struct TChaves {
    QString servidor, porta, banco, usuario, senha;
    QString portaPadrao, usuarioPadrao;
};

TChaves chaves(int produto) {
    if (produto == tsKAVRO)
        return {QStringLiteral("SERVIDOR"), QStringLiteral("PORTA"), QStringLiteral("BANCO"),
                QStringLiteral("USUARIO"),  QStringLiteral("SENHA"), QStringLiteral("5432"),
                QStringLiteral("postgres")};
    // The Firebird administrator: what a fresh MIRDANE or TEZLO installation connects as.
    return {QStringLiteral("HOSTNAME"),  QStringLiteral("Porta"),    QStringLiteral("DATABASE"),
            QStringLiteral("USER_NAME"), QStringLiteral("PASSWORD"), QStringLiteral("3050"),
            QStringLiteral("SYSDBA")};
}

// Every product other than tsKAVRO uses the tsMIRDANE file name.
QString arquivo(int produto) {
    return TFactoryConexao::ArquivoConfiguracao(produto == tsKAVRO ? tsKAVRO : tsMIRDANE);
}

// A symbolic link whose target is missing still counts as present, so estado goes on to read it
// instead of treating it as absent.
bool existe(const QString& caminho) {
    const QFileInfo info(caminho);
    return info.exists() || info.isSymLink();
}

} // namespace

TConfiguracaoConexao::TEstado TConfiguracaoConexao::estado(int AProduto) {
    const QString config = THelperSystem::settingsPath(QString());
    if (!existe(config))
        return TEstado::SemConfigIni;
    if (!TArquivoRegular::le(config).problema.isEmpty())
        return TEstado::Ilegivel;
    // An unknown product fails the run with its own message.
    if (AProduto < tsKAVRO || AProduto > tsTEZLO)
        return TEstado::Configurado;
    const QString nome = arquivo(AProduto);
    // When the product's connection file is Config.ini itself, it was already checked above.
    if (nome != THelperSystem::NOME_INI) {
        const QString caminho = THelperSystem::settingsPath(nome);
        if (!existe(caminho))
            return TEstado::SemConexao;
        if (!TArquivoRegular::le(caminho).problema.isEmpty())
            return TEstado::Ilegivel;
    }
    const QString banco = THelperSystem::LeString(nome, CONEXAO, chaves(AProduto).banco, QString());
    // A database name of spaces only counts as none.
    return banco.trimmed().isEmpty() ? TEstado::SemConexao : TEstado::Configurado;
}

TConexaoDigitada TConfiguracaoConexao::le(int AProduto) {
    const TChaves k = chaves(AProduto);
    const QString nome = arquivo(AProduto);
    const auto valor = [&](const QString& chave, const QString& padrao = QString()) {
        return THelperSystem::LeString(nome, CONEXAO, chave, padrao);
    };
    TConexaoDigitada d;
    d.produto = AProduto;
    d.servidor = valor(k.servidor);
    // An absent port or user falls back to the product's fresh-install value: 5432 and postgres
    // for tsKAVRO, 3050 and SYSDBA otherwise.
    d.porta = valor(k.porta, k.portaPadrao);
    d.banco = valor(k.banco);
    d.usuario = valor(k.usuario, k.usuarioPadrao);
    d.urlBase = Config::texto(Config::UrlBase);
    d.cnpj = Config::textoNaJanela(Config::Cnpj);
    return d;
}

bool TConfiguracaoConexao::temSenha(int AProduto) {
    return !THelperSystem::LeString(arquivo(AProduto), CONEXAO, chaves(AProduto).senha, QString()).isEmpty();
}

QList<TConfiguracaoConexao::TArquivo>
TConfiguracaoConexao::arquivos(const TConexaoDigitada& ADados,
                               const QList<THelperSystem::TValorIni>& AOutros) {
    const TChaves k = chaves(ADados.produto);
    QList<THelperSystem::TValorIni> conexao = {
        {CONEXAO, k.servidor, ADados.servidor.trimmed()},
        {CONEXAO, k.porta, ADados.porta.trimmed()},
        {CONEXAO, k.banco, ADados.banco.trimmed()},
        {CONEXAO, k.usuario, ADados.usuario.trimmed()},
    };
    // An empty password writes no key, so the stored one is kept; only tsKAVRO's is scrambled, and
    // doCifraSenha may raise.
    if (!ADados.senha.isEmpty())
        conexao.append(
            {CONEXAO, k.senha,
             ADados.produto == tsKAVRO ? THelperSystem::doCifraSenha(ADados.senha) : ADados.senha});

    QList<THelperSystem::TValorIni> config = AOutros;
    config.append({Config::secao(Config::TipoSoftware), Config::nome(Config::TipoSoftware),
                   QString::number(ADados.produto)});
    config.append({Config::secao(Config::Cnpj), Config::nome(Config::Cnpj), ADados.cnpj});
    config.append({Config::secao(Config::UrlBase), Config::nome(Config::UrlBase), ADados.urlBase.trimmed()});
    // tsKAVRO gets one Config.ini entry with the connection keys after the others; any other
    // product gets two entries, the connection file first.
    if (ADados.produto == tsKAVRO)
        return {{THelperSystem::NOME_INI, config + conexao}};
    return {{arquivo(ADados.produto), conexao}, {THelperSystem::NOME_INI, config}};
}

void TConfiguracaoConexao::grava(const QList<TArquivo>& AArquivos) {
    for (const TArquivo& a : AArquivos)
        THelperSystem::GravaValores(a.nome, a.valores, true);
}

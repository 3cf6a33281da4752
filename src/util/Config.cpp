#include "util/Config.h"
#include "util/Constantes.h"
#include "util/THelperSystem.h"

#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <cstdio>
#include <iterator>
#include <stdexcept>

namespace Config {

namespace {

constexpr const char* MONITOR = "MONITORAMENTO_BANCO";
constexpr const char* NUVEM = "NUVEM";
constexpr const char* GERAL = "GERAL";
constexpr const char* CONEXAO = "CONEXAO";

constexpr TPadrao valor(int aValor) {
    return {aValor, "", TRegra::Valor};
}
constexpr TPadrao textoFixo(const char* aTexto) {
    return {0, aTexto, TRegra::Valor};
}
constexpr TPadrao regra(TRegra aRegra, int aValor = 0) {
    return {aValor, "", aRegra};
}
constexpr TPadrao FORA_DA_PAGINA = regra(TRegra::ForaDaPagina);

// Held to the nearest bound.
constexpr TLimites entre(int aMinimo, int aMaximo) {
    return {aMinimo, aMaximo, TForaDosLimites::LimiteMaisProximo};
}
// Outside, the default applies.
constexpr TLimites entreOuPadrao(int aMinimo, int aMaximo) {
    return {aMinimo, aMaximo, TForaDosLimites::Padrao};
}

// Time-outs are turned into milliseconds in an int: a day is far below where that
// overflows, and no single request should be allowed to wait longer.
constexpr int SEGUNDOS_DE_UM_DIA = 86400;

// The scrambler key of this build.
constexpr const char* CHAVE_DA_BUILD =
    "AUR7 3FXQE8C4SIPL JX301L3L TC2SKKS I RRVVEO0EMV9BF68CA XCUZ555GZ9DQAUCGJOIN 8D9GHC OM FYKC3D1XU";

using enum TTipo;

constexpr TLinha TABELA[] = {
    // clang-format off
    // key                  section  name                       type     run default                  window default                     bounds
    {Intervalo,             MONITOR, "INTERVALO",               Inteiro, valor(5),                    valor(5),                          entre(1, 60)},
    {QtdeLote,              MONITOR, "QTDE_LOTE",               Inteiro, valor(10),                   valor(200),                        entre(1, INT_MAX)},
    // Names a product; an unknown one fails the run with its own message.
    {TipoSoftware,          MONITOR, "TIPO_SOFTWARE",           Inteiro, valor(tsKAVRO),              regra(TRegra::ProdutoInstalado, tsMIRDANE)},
    {IniciarAutomaticamente,MONITOR, "INICIAR_AUTOMATICAMENTE", Logico,  valor(0),                    valor(1)},
    {ExibeLogEnvio,         MONITOR, "EXIBE_LOG_ENVIO",         Logico,  valor(0),                    valor(0)},
    {ExibeLogRetorno,       MONITOR, "EXIBE_LOG_RETORNO",       Logico,  valor(0),                    valor(1)},
    {Cnpj,                  MONITOR, "CNPJ",                    Texto,   textoFixo(""),                   textoFixo("")},
    {SyncVendasFinalizadas, MONITOR, "SYNC_VENDAS_FINALIZADAS", Logico,  regra(TRegra::DoProduto),    valor(1)},
    {SyncVendasCanceladas,  MONITOR, "SYNC_VENDAS_CANCELADAS",  Logico,  regra(TRegra::DoProduto),    valor(1)},
    {SyncEstoque,           MONITOR, "SYNC_ESTOQUE",            Logico,  regra(TRegra::DoProduto),    valor(1)},
    {SyncXmlSat,            MONITOR, "SYNC_XML_SAT",            Logico,  regra(TRegra::DoProduto),    valor(1)},
    {SyncXmlNfe,            MONITOR, "SYNC_XML_NFE",            Logico,  regra(TRegra::DoProduto),    valor(1)},
    {SyncXmlNfeCompra,      MONITOR, "SYNC_XML_NFE_COMPRA",     Logico,  regra(TRegra::DoProduto),    valor(0)},
    {SyncXmlNfce,           MONITOR, "SYNC_XML_NFCE",           Logico,  regra(TRegra::DoProduto),    valor(1)},
    {Encoding,              MONITOR, "ENCODING",                Logico,  valor(0),                    valor(1)},
    {GerarJson,             MONITOR, "GERAR_JSON",              Logico,  valor(0),                    valor(0)},
    // 0 production, any other value homologation.
    {TipoAmbiente,          MONITOR, "TIPO_AMBIENTE",           Inteiro, valor(0),                    valor(0)},

    {DiasLog,               MONITOR, "DIAS_LOG",                Inteiro, valor(14),                   FORA_DA_PAGINA,                    entre(1, INT_MAX)},
    {AlertaSemExecucao,     MONITOR, "ALERTA_SEM_EXECUCAO",     Inteiro, regra(TRegra::TresIntervalos), FORA_DA_PAGINA,                  entre(15, INT_MAX)},
    {AlertaPendente,        MONITOR, "ALERTA_PENDENTE",         Inteiro, valor(60),                   FORA_DA_PAGINA,                    entre(1, INT_MAX)},
    // Seconds any statement may take: a batch of thousands of sales read from years of history.
    {TimeoutConsulta,       MONITOR, "TIMEOUT_CONSULTA",        Inteiro, valor(60),                   FORA_DA_PAGINA,                    entreOuPadrao(1, 3600)},
    // Seconds a marking may take: it passes over rows the till holds, so it never comes near.
    {TimeoutMarcacao,       MONITOR, "TIMEOUT_MARCACAO",        Inteiro, valor(5),                    FORA_DA_PAGINA,                    entreOuPadrao(1, 300)},

    {UrlBase,               NUVEM,   "URL_BASE",                Texto,   textoFixo("https://nuvem.norvalis.com.br"), FORA_DA_PAGINA, {}, Aparado | VazioEhPadrao},
    {UrlTesteInternet,      NUVEM,   "URL_TESTE_INTERNET",      Texto,   textoFixo("http://www.google.com/"),        FORA_DA_PAGINA, {}, Aparado | VazioEhPadrao},
    {TimeoutTesteInternet,  NUVEM,   "TIMEOUT_TESTE_INTERNET",  Inteiro, valor(5),                    FORA_DA_PAGINA,                    entreOuPadrao(1, 300)},
    {TimeoutConexao,        NUVEM,   "TIMEOUT_CONEXAO",         Inteiro, valor(30),                   FORA_DA_PAGINA,                    entre(1, SEGUNDOS_DE_UM_DIA)},
    {TimeoutLeitura,        NUVEM,   "TIMEOUT_LEITURA",         Inteiro, valor(30),                   FORA_DA_PAGINA,                    entre(1, SEGUNDOS_DE_UM_DIA)},
    // Lets a batch of 20 MB through a slow shop line.
    {TimeoutTotal,          NUVEM,   "TIMEOUT_TOTAL",           Inteiro, valor(600),                  FORA_DA_PAGINA,                    entreOuPadrao(1, SEGUNDOS_DE_UM_DIA)},
    {LimiteRespostaMb,      NUVEM,   "LIMITE_RESPOSTA_MB",      Inteiro, valor(16),                   FORA_DA_PAGINA,                    entreOuPadrao(1, 1024)},
    // Empty: the system store only.
    {CertificadosCa,        NUVEM,   "CERTIFICADOS_CA",         Texto,   textoFixo(""),                   FORA_DA_PAGINA,                    {}, Aparado},
    // An installation may replace the build's key to match the one its stored passwords
    // used; blanks inside it count.
    {ChaveCriptografia,     NUVEM,   "CHAVE_CRIPTOGRAFIA",      Texto,   textoFixo(CHAVE_DA_BUILD),       FORA_DA_PAGINA,                    {}, VazioEhPadrao},

    {ExecutavelDuplicado,   GERAL,   "EXECUTAVEL_DUPLICADO",    Logico,  valor(0),                    FORA_DA_PAGINA},
    // Names an access layer; an unknown one fails the connection with its own message.
    {EngineConexao,         GERAL,   "ENGINE_CONEXAO",          Inteiro, valor(TIPO_ENGINE_CONEXAO),  FORA_DA_PAGINA},

    // How the bytes of a PostgreSQL database created SQL_ASCII are read (its server keeps no
    // encoding of its own); as String_Conexao.ini's CHARSET for Firebird text stored without one.
    {Charset,               CONEXAO, "CHARSET",                 Texto,   textoFixo("WIN1252"),            FORA_DA_PAGINA,                    {}, Aparado | VazioEhPadrao},
    // clang-format on
};

constexpr bool naOrdemDaChave() {
    for (std::size_t i = 0; i < std::size(TABELA); ++i)
        if (TABELA[i].chave != Chave(i))
            return false;
    return std::size(TABELA) == std::size_t(Charset) + 1;
}
static_assert(naOrdemDaChave(), "one row per key, in the order of Chave");

QString latin1(const char* aTexto) {
    return QString::fromLatin1(aTexto);
}

// --- saying a value that is not used as written, once ---------------------------

QMutex gAvisoMutex;
QSet<QString> gAvisados;
TAviso gAviso;

void avisa(const TLinha& aLinha, const QString& aLido, const QString& aMensagem) {
    TAviso destino;
    {
        QMutexLocker trava(&gAvisoMutex);
        const QString chave = latin1(aLinha.nome) + QLatin1Char('=') + aLido;
        if (gAvisados.contains(chave))
            return;
        gAvisados.insert(chave);
        destino = gAviso;
    }
    try {
        if (destino)
            destino(aMensagem);
        else
            std::fprintf(stderr, "%s\n", aMensagem.toLocal8Bit().constData());
    } catch (...) {
        // A log that cannot take the line does not stop the reading.
    }
}

std::optional<QString> leValor(const TLinha& aLinha) {
    return THelperSystem::LeValor(QString(), latin1(aLinha.secao), latin1(aLinha.nome));
}

int padraoExecucao(const TLinha& aLinha) {
    switch (aLinha.execucao.regra) {
    case TRegra::TresIntervalos:
        return 3 * inteiro(Intervalo);
    case TRegra::DoProduto:
        throw std::logic_error(std::string(aLinha.nome) + ": the run default is the product's");
    default:
        return aLinha.execucao.valor;
    }
}

// The integer of a key, or its default (given) when absent; held to the row's bounds.
int inteiroLido(const TLinha& aLinha, int aPadrao) {
    const TLimites& l = aLinha.limites;
    // A default computed from another key is held to the bounds too, silently.
    const int padrao = qBound(l.minimo, aPadrao, l.maximo);
    const std::optional<QString> lido = leValor(aLinha);
    if (!lido)
        return padrao;
    const std::optional<int> numero = THelperSystem::ConverteInteger(*lido);
    if (!numero) {
        avisa(aLinha, *lido,
              QStringLiteral("%1=%2 não é um número inteiro; usando %3 ...")
                  .arg(latin1(aLinha.nome), *lido, QString::number(padrao)));
        return padrao;
    }
    const int v = *numero;
    if (v >= l.minimo && v <= l.maximo)
        return v;
    const bool abaixo = v < l.minimo;
    const int limite = abaixo ? l.minimo : l.maximo;
    const int usado = l.fora == TForaDosLimites::Padrao ? padrao : limite;
    avisa(aLinha, *lido,
          QStringLiteral("%1=%2 é %3 que %4; usando %5 ...")
              .arg(latin1(aLinha.nome), *lido, abaixo ? QStringLiteral("menor") : QStringLiteral("maior"),
                   QString::number(limite), QString::number(usado)));
    return usado;
}

} // namespace

std::span<const TLinha> tabela() {
    return TABELA;
}

const TLinha& linha(Chave aChave) {
    return TABELA[aChave];
}

const TLinha* porNome(QStringView aNome) {
    for (const TLinha& l : TABELA)
        if (aNome.compare(QLatin1String(l.nome), Qt::CaseInsensitive) == 0)
            return &l;
    return nullptr;
}

QString secao(Chave aChave) {
    return latin1(linha(aChave).secao);
}

QString nome(Chave aChave) {
    return latin1(linha(aChave).nome);
}

QString caminho(Chave aChave) {
    return secao(aChave) + QLatin1Char('/') + nome(aChave);
}

int inteiro(Chave aChave) {
    const TLinha& l = linha(aChave);
    return inteiroLido(l, padraoExecucao(l));
}

bool logico(Chave aChave) {
    const TLinha& l = linha(aChave);
    return inteiroLido(l, padraoExecucao(l)) != 0;
}

bool logico(Chave aChave, bool aPadraoDoProduto) {
    return inteiroLido(linha(aChave), aPadraoDoProduto ? 1 : 0) != 0;
}

QString texto(Chave aChave) {
    const TLinha& l = linha(aChave);
    const QString padrao = QString::fromUtf8(l.execucao.texto);
    QString v = leValor(l).value_or(padrao);
    if (l.formaTexto & Aparado)
        v = v.trimmed();
    if ((l.formaTexto & VazioEhPadrao) && v.isEmpty())
        return padrao;
    return v;
}

bool naPagina(Chave aChave) {
    return linha(aChave).janela.regra != TRegra::ForaDaPagina;
}

int padraoJanela(Chave aChave) {
    const TPadrao& p = linha(aChave).janela;
    if (p.regra == TRegra::ProdutoInstalado &&
        QFileInfo::exists(THelperSystem::settingsDir() + QStringLiteral("KAVRO.exe")))
        return tsKAVRO;
    return p.valor;
}

int inteiroNaJanela(Chave aChave) {
    return THelperSystem::LeInteger(QString(), secao(aChave), nome(aChave), padraoJanela(aChave));
}

bool logicoNaJanela(Chave aChave) {
    return THelperSystem::LeBoolean(QString(), secao(aChave), nome(aChave), padraoJanela(aChave) != 0);
}

QString textoNaJanela(Chave aChave) {
    return THelperSystem::LeString(QString(), secao(aChave), nome(aChave),
                                   QString::fromUtf8(linha(aChave).janela.texto));
}

void gravaInteiro(Chave aChave, int aValor) {
    THelperSystem::GravaInteger(QString(), secao(aChave), nome(aChave), aValor);
}

void gravaLogico(Chave aChave, bool aValor) {
    THelperSystem::GravaBoolean(QString(), secao(aChave), nome(aChave), aValor);
}

void gravaTexto(Chave aChave, const QString& aValor) {
    THelperSystem::GravaString(QString(), secao(aChave), nome(aChave), aValor);
}

void defineAviso(TAviso aAviso) {
    QMutexLocker trava(&gAvisoMutex);
    gAviso = std::move(aAviso);
}

} // namespace Config

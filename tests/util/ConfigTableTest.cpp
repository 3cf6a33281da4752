// The settings table: what its readers give for values inside, outside and beside their
// bounds, and that a value not used as written is said once per process, not at every read.
// Real Config.ini files in a temporary folder.
#include "TempSettings.h"

#include "util/Config.h"

#include <QFile>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <thread>
#include <vector>

namespace {

// Collects what the table says while it lives.
class Avisos {
  public:
    Avisos() {
        Config::defineAviso([this](const QString& a) {
            QMutexLocker trava(&fMutex);
            fLinhas << a;
        });
    }
    ~Avisos() { Config::defineAviso({}); }
    QStringList linhas() {
        QMutexLocker trava(&fMutex);
        return fLinhas;
    }

  private:
    QMutex fMutex;
    QStringList fLinhas;
};

struct CasoLeitura {
    const char* nome;
    const char* arquivo;
    Config::Chave chave;
    int esperado;
    const char* aviso; // empty: nothing said
};

void PrintTo(const CasoLeitura& c, std::ostream* os) {
    *os << c.nome;
}

class LeituraDaTabela : public TempSettings, public ::testing::WithParamInterface<CasoLeitura> {};

using TabelaDeConfiguracao = TempSettings;

} // namespace

// Each case uses a value no other test of this program reads, since a value is said
// only once per process.
TEST_P(LeituraDaTabela, GivesTheValueUsedAndSaysWhyOnce) {
    const CasoLeitura& c = GetParam();
    put(QByteArray(c.arquivo));
    Avisos avisos;
    EXPECT_EQ(Config::inteiro(c.chave), c.esperado);
    const QStringList esperado = *c.aviso ? QStringList{QString::fromUtf8(c.aviso)} : QStringList{};
    EXPECT_EQ(avisos.linhas(), esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LeituraDaTabela,
    ::testing::Values(
        CasoLeitura{"LoteAusenteDaOPadraoDaExecucao", "[MONITORAMENTO_BANCO]\n", Config::QtdeLote, 10, ""},
        CasoLeitura{"LoteAbaixoDoMinimo", "[MONITORAMENTO_BANCO]\nQTDE_LOTE=-2\n", Config::QtdeLote, 1,
                    "QTDE_LOTE=-2 é menor que 1; usando 1 ..."},
        CasoLeitura{"LoteGrandeValeComoEsta", "[MONITORAMENTO_BANCO]\nQTDE_LOTE=90000\n", Config::QtdeLote,
                    90000, ""},
        CasoLeitura{"IntervaloAcimaDoMaximo", "[MONITORAMENTO_BANCO]\nINTERVALO=91\n", Config::Intervalo, 60,
                    "INTERVALO=91 é maior que 60; usando 60 ..."},
        CasoLeitura{"IntervaloHexadecimal", "[MONITORAMENTO_BANCO]\nINTERVALO=$1F\n", Config::Intervalo, 31,
                    ""},
        // Milliseconds of a time-out must fit an int: 2147484 s would not.
        CasoLeitura{"LeituraQueEstouraOsMilissegundos", "[NUVEM]\nTIMEOUT_LEITURA=2147484\n",
                    Config::TimeoutLeitura, 86400,
                    "TIMEOUT_LEITURA=2147484 é maior que 86400; usando 86400 ..."},
        CasoLeitura{"ConexaoQueEstouraOsMilissegundos", "[NUVEM]\nTIMEOUT_CONEXAO=2147483647\n",
                    Config::TimeoutConexao, 86400,
                    "TIMEOUT_CONEXAO=2147483647 é maior que 86400; usando 86400 ..."},
        CasoLeitura{"ConexaoZero", "[NUVEM]\nTIMEOUT_CONEXAO=0\n", Config::TimeoutConexao, 1,
                    "TIMEOUT_CONEXAO=0 é menor que 1; usando 1 ..."},
        // These keys fall back to their default outside their bounds.
        CasoLeitura{"TesteDeInternetForaDosLimites", "[NUVEM]\nTIMEOUT_TESTE_INTERNET=301\n",
                    Config::TimeoutTesteInternet, 5,
                    "TIMEOUT_TESTE_INTERNET=301 é maior que 300; usando 5 ..."},
        CasoLeitura{"LimiteDeRespostaForaDosLimites", "[NUVEM]\nLIMITE_RESPOSTA_MB=0\n",
                    Config::LimiteRespostaMb, 16, "LIMITE_RESPOSTA_MB=0 é menor que 1; usando 16 ..."},
        CasoLeitura{"TotalQueNaoEhNumero", "[NUVEM]\nTIMEOUT_TOTAL=10min\n", Config::TimeoutTotal, 600,
                    "TIMEOUT_TOTAL=10min não é um número inteiro; usando 600 ..."},
        CasoLeitura{"InteiroQueNaoCabeEm32Bits", "[MONITORAMENTO_BANCO]\nDIAS_LOG=99999999999\n",
                    Config::DiasLog, 14, "DIAS_LOG=99999999999 não é um número inteiro; usando 14 ..."},
        // Three intervals, held to at least 15 without a word: nothing was written.
        CasoLeitura{"AlertaPadraoDeIntervaloCurto", "[MONITORAMENTO_BANCO]\nINTERVALO=2\n",
                    Config::AlertaSemExecucao, 15, ""},
        CasoLeitura{"AlertaPadraoDeIntervaloLongo", "[MONITORAMENTO_BANCO]\nINTERVALO=20\n",
                    Config::AlertaSemExecucao, 60, ""},
        CasoLeitura{"AlertaEscritoAbaixoDoMinimo", "[MONITORAMENTO_BANCO]\nALERTA_SEM_EXECUCAO=14\n",
                    Config::AlertaSemExecucao, 15, "ALERTA_SEM_EXECUCAO=14 é menor que 15; usando 15 ..."},
        // Any value names an environment (0 production, else homologation).
        CasoLeitura{"AmbienteSemLimites", "[MONITORAMENTO_BANCO]\nTIPO_AMBIENTE=-3\n", Config::TipoAmbiente,
                    -3, ""}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(TabelaDeConfiguracao, ATruthValueThatIsNotANumberGivesTheDefaultAndIsSaid) {
    put("[MONITORAMENTO_BANCO]\nEXIBE_LOG_RETORNO=True\nSYNC_ESTOQUE=sim\n");
    Avisos avisos;
    EXPECT_FALSE(Config::logico(Config::ExibeLogRetorno));
    // A SYNC_ key's default is the product's.
    EXPECT_TRUE(Config::logico(Config::SyncEstoque, true));
    EXPECT_EQ(avisos.linhas(), (QStringList{"EXIBE_LOG_RETORNO=True não é um número inteiro; usando 0 ...",
                                            "SYNC_ESTOQUE=sim não é um número inteiro; usando 1 ..."}));
}

// The runs read a key at every use, from several threads; a value is said once per process,
// a new value once more, and a value already said not again when it comes back.
TEST_F(TabelaDeConfiguracao, AValueIsSaidOncePerProcessNotAtEveryRead) {
    put("[MONITORAMENTO_BANCO]\nQTDE_LOTE=-77\n");
    Avisos avisos;
    std::vector<std::thread> leitores;
    for (int t = 0; t < 4; ++t)
        leitores.emplace_back([] {
            for (int i = 0; i < 50; ++i)
                EXPECT_EQ(Config::inteiro(Config::QtdeLote), 1);
        });
    for (std::thread& t : leitores)
        t.join();
    EXPECT_EQ(avisos.linhas(), QStringList{"QTDE_LOTE=-77 é menor que 1; usando 1 ..."});

    put("[MONITORAMENTO_BANCO]\nQTDE_LOTE=-78\n");
    EXPECT_EQ(Config::inteiro(Config::QtdeLote), 1);
    EXPECT_EQ(Config::inteiro(Config::QtdeLote), 1);
    put("[MONITORAMENTO_BANCO]\nQTDE_LOTE=-77\n");
    EXPECT_EQ(Config::inteiro(Config::QtdeLote), 1);
    EXPECT_EQ(avisos.linhas(), (QStringList{"QTDE_LOTE=-77 é menor que 1; usando 1 ...",
                                            "QTDE_LOTE=-78 é menor que 1; usando 1 ..."}));
}

// Readers find a row by its name, so names must not repeat; and a default outside its own
// bounds would be changed silently at every read.
TEST(ConfigTable, NamesAreUniqueAndDefaultsLieWithinTheirBounds) {
    QSet<QString> nomes;
    for (const Config::TLinha& l : Config::tabela()) {
        const QString nome = QString::fromLatin1(l.nome);
        EXPECT_FALSE(nomes.contains(nome.toUpper())) << l.nome;
        nomes.insert(nome.toUpper());
        EXPECT_EQ(Config::porNome(nome.toLower()), &l) << l.nome;
        if (l.tipo != Config::TTipo::Inteiro || l.execucao.regra != Config::TRegra::Valor)
            continue;
        EXPECT_GE(l.execucao.valor, l.limites.minimo) << l.nome;
        EXPECT_LE(l.execucao.valor, l.limites.maximo) << l.nome;
    }
    EXPECT_EQ(Config::porNome(u"NAO_EXISTE"), nullptr);
}

// README's settings reference (and so norvalis.conf(5), made from it) lists the keys
// of the table, section by section, and no key the table does not read. CONEXAO's
// other keys are read by the connection itself.
TEST(TabelaDeConfiguracaoNoReadme, EachSectionListsTheKeysOfTheTable) {
    QFile readme(QStringLiteral(NORVALIS_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    static const QRegularExpression titulo(QStringLiteral("^### `Config\\.ini`, section `([A-Z_]+)`"));
    static const QRegularExpression linha(QStringLiteral("^\\| `([A-Z_]+)` \\|"));
    QMap<QString, QSet<QString>> noReadme;
    QString secao;
    for (const QString& l : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
        if (l.startsWith(QStringLiteral("#"))) {
            const QRegularExpressionMatch m = titulo.match(l);
            secao = m.hasMatch() ? m.captured(1) : QString();
        } else if (const QRegularExpressionMatch m = linha.match(l); m.hasMatch() && !secao.isEmpty()) {
            noReadme[secao].insert(m.captured(1));
        }
    }
    QMap<QString, QSet<QString>> naTabela;
    for (const Config::TLinha& l : Config::tabela())
        naTabela[QString::fromLatin1(l.secao)].insert(QString::fromLatin1(l.nome));
    ASSERT_EQ(QSet<QString>(naTabela.keyBegin(), naTabela.keyEnd()),
              QSet<QString>(noReadme.keyBegin(), noReadme.keyEnd()));
    for (auto it = naTabela.cbegin(); it != naTabela.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QSet<QString>& doReadme = noReadme.value(it.key());
        const QStringList faltam = QSet<QString>(it.value()).subtract(doReadme).values();
        EXPECT_TRUE(faltam.isEmpty()) << "not in README: " << faltam.join(", ").toStdString();
        if (it.key() != QStringLiteral("CONEXAO")) {
            const QStringList sobram = QSet<QString>(doReadme).subtract(it.value()).values();
            EXPECT_TRUE(sobram.isEmpty()) << "not in the table: " << sobram.join(", ").toStdString();
        }
    }
}

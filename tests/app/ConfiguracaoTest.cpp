// The settings page: loading with the window defaults, bounding, saving, and
// the timer period that saving sets. Real Config.ini files in temporary folders.
#include "AppTestSupport.h"
#include "app/TRadioGroup.h"
#include "app/TfrmPrincipal.h"
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <memory>

using apptest::PastaConfig;

namespace {
// The Config.ini section that holds every key the settings page reads and saves.
const QString SECAO = QStringLiteral("MONITORAMENTO_BANCO");

// Everything the settings page shows, with one field per control, so one comparison covers the
// whole page and a failure prints every value.
struct Pagina {
    int intervalo, lote, software, ambiente;
    bool iniciar, logEnvio, logRetorno, encoding, gerarJson;
    bool vendasFinalizadas, vendasCanceladas, estoque, nfce, sat, nfeVenda, nfeCompra;
    QString cnpj;
};

// Reads the controls in the declaration order of Pagina's fields, because the braces fill them by
// position; a control added to Pagina must be added here at the same place.
Pagina leitura(const TfrmPrincipal& f) {
    return {f.edtIntervaloMonitoramento->value(),
            f.edtQtdePorLote->value(),
            f.rgTipoSoftware->itemIndex(),
            f.rgTipoAmbiente->itemIndex(),
            f.ckbIniciarMonitoramento->isChecked(),
            f.ckbExibeLogEnvio->isChecked(),
            f.ckbExibeLogRetorno->isChecked(),
            f.ckbEncoding->isChecked(),
            f.ckbGerarSomenteJson->isChecked(),
            f.ckbVendasFinalizadas->isChecked(),
            f.ckbVendaCanceladas->isChecked(),
            f.ckbEstoque->isChecked(),
            f.ckbXMLNFCe->isChecked(),
            f.ckbXMLSAT->isChecked(),
            f.ckbXMLNFeVenda->isChecked(),
            f.ckbXMLNFeCompra->isChecked(),
            f.edtCNPJ->text()};
}

// Compares field by field; EXPECT_EQ finds it and PrintTo by argument lookup because they are in
// the same namespace as Pagina.
bool operator==(const Pagina& a, const Pagina& b) {
    return a.intervalo == b.intervalo && a.lote == b.lote && a.software == b.software &&
           a.ambiente == b.ambiente && a.iniciar == b.iniciar && a.logEnvio == b.logEnvio &&
           a.logRetorno == b.logRetorno && a.encoding == b.encoding && a.gerarJson == b.gerarJson &&
           a.vendasFinalizadas == b.vendasFinalizadas && a.vendasCanceladas == b.vendasCanceladas &&
           a.estoque == b.estoque && a.nfce == b.nfce && a.sat == b.sat && a.nfeVenda == b.nfeVenda &&
           a.nfeCompra == b.nfeCompra && a.cnpj == b.cnpj;
}

void PrintTo(const Pagina& p, std::ostream* os) {
    *os << "{intervalo " << p.intervalo << ", lote " << p.lote << ", software " << p.software << ", ambiente "
        << p.ambiente << ", iniciar " << p.iniciar << ", logEnvio " << p.logEnvio << ", logRetorno "
        << p.logRetorno << ", encoding " << p.encoding << ", gerarJson " << p.gerarJson << ", VF "
        << p.vendasFinalizadas << ", VC " << p.vendasCanceladas << ", estoque " << p.estoque << ", nfce "
        << p.nfce << ", sat " << p.sat << ", nfeVenda " << p.nfeVenda << ", nfeCompra " << p.nfeCompra
        << ", cnpj \"" << p.cnpj.toStdString() << "\"}";
}

// What a fresh installation shows; only the product depends on KAVRO.exe.
Pagina padrao(int software) {
    // By position: interval 5, batch 200, the given product, environment 0, start automatically
    // on, send log off, reply log on, encoding on, JSON only off, then every sync box on except
    // NF-e purchase, and an empty CNPJ.
    return {5,    200,  software, 0,    true, false, true,  true, false,
            true, true, true,     true, true, true,  false, {}};
}

// One load case: the files placed before the window is built and the page it must show.
struct CasoCarga {
    const char* nome;
    QByteArray ini; // Config.ini content; empty: no file
    bool kavroExe;  // a "KAVRO.exe" beside the program
    Pagina esperado;
};

class CargaTest : public PastaConfig, public ::testing::WithParamInterface<CasoCarga> {};

// The files are written before TfrmPrincipal is constructed, because the page is filled while the
// window is built.
TEST_P(CargaTest, PaginaMostraOArquivoComOsPadroesDaJanela) {
    const CasoCarga& c = GetParam();
    if (!c.ini.isEmpty())
        grava(c.ini);
    if (c.kavroExe)
        grava("MZ", QStringLiteral("KAVRO.exe"));
    TfrmPrincipal f;
    EXPECT_EQ(leitura(f), c.esperado);
    // Loading never writes: the file stays as it was (or absent).
    EXPECT_EQ(QFile::exists(caminho()), !c.ini.isEmpty());
    // Whatever the file says, the window opens on the first tab with the settings enabled and the
    // timer stopped at 60000 ms; the INTERVALO=90 and INTERVALO=0 cases show that the file's
    // interval does not reach the timer on load.
    EXPECT_EQ(f.pgcMonitor->currentIndex(), 0);
    EXPECT_TRUE(f.tsConfiguracoes->isEnabled());
    EXPECT_FALSE(f.TimerMonitoramento->isActive());
    EXPECT_EQ(f.TimerMonitoramento->interval(), 60000);
}

// Copies the defaults and applies one change, so each case states only how it differs from padrao.
Pagina com(Pagina p, const std::function<void(Pagina&)>& mudanca) {
    mudanca(p);
    return p;
}

// The cases bound the values: interval 0 shows 1 and 90 shows 60, batch 0 shows 1 and 9000 shows
// 5000, product 7 selects the last (2) and -1 selects nothing. A TIPO_SOFTWARE in the file wins
// over KAVRO.exe, which alone would give 0. The name lambda turns each nome into the test's name,
// so the names must be distinct identifiers.
INSTANTIATE_TEST_SUITE_P(
    Casos, CargaTest,
    ::testing::Values(
        CasoCarga{"SemArquivoComKAVRO", {}, true, padrao(0)},
        CasoCarga{"SemArquivoSemKAVRO", {}, false, padrao(1)},
        CasoCarga{"SecaoVaziaComKAVRO", "[MONITORAMENTO_BANCO]\r\n", true, padrao(0)},
        CasoCarga{"IntervaloZeroMostraUm", "[MONITORAMENTO_BANCO]\r\nINTERVALO=0\r\n", false,
                  com(padrao(1), [](Pagina& p) { p.intervalo = 1; })},
        CasoCarga{"IntervaloNoventaMostraSessenta", "[MONITORAMENTO_BANCO]\r\nINTERVALO=90\r\n", false,
                  com(padrao(1), [](Pagina& p) { p.intervalo = 60; })},
        CasoCarga{"LoteForaDosLimites", "[MONITORAMENTO_BANCO]\r\nQTDE_LOTE=9000\r\n", false,
                  com(padrao(1), [](Pagina& p) { p.lote = 5000; })},
        CasoCarga{"LoteZeroMostraUm", "[MONITORAMENTO_BANCO]\r\nQTDE_LOTE=0\r\n", false,
                  com(padrao(1), [](Pagina& p) { p.lote = 1; })},
        CasoCarga{"ProdutoAcimaDoUltimoSelecionaOUltimo", "[MONITORAMENTO_BANCO]\r\nTIPO_SOFTWARE=7\r\n",
                  true, padrao(2)},
        CasoCarga{"ProdutoNegativoNaoSelecionaNada", "[MONITORAMENTO_BANCO]\r\nTIPO_SOFTWARE=-1\r\n", true,
                  padrao(-1)},
        CasoCarga{"ArquivoVenceOKAVROexe", "[MONITORAMENTO_BANCO]\r\nTIPO_SOFTWARE=2\r\n", true, padrao(2)},
        CasoCarga{"AmbienteTresSelecionaHomologacao", "[MONITORAMENTO_BANCO]\r\nTIPO_AMBIENTE=3\r\n", false,
                  com(padrao(1), [](Pagina& p) { p.ambiente = 1; })},
        CasoCarga{"TodasAsChavesInvertidas",
                  "[MONITORAMENTO_BANCO]\r\nINTERVALO=12\r\nQTDE_LOTE=35\r\nTIPO_SOFTWARE=0\r\n"
                  "INICIAR_AUTOMATICAMENTE=0\r\nEXIBE_LOG_ENVIO=1\r\nEXIBE_LOG_RETORNO=0\r\n"
                  "CNPJ=12.345.678/0001-90\r\nSYNC_VENDAS_FINALIZADAS=0\r\nSYNC_VENDAS_CANCELADAS=0\r\n"
                  "SYNC_ESTOQUE=0\r\nSYNC_XML_SAT=0\r\nSYNC_XML_NFE=0\r\nSYNC_XML_NFE_COMPRA=1\r\n"
                  "SYNC_XML_NFCE=0\r\nENCODING=0\r\nGERAR_JSON=1\r\nTIPO_AMBIENTE=1\r\n",
                  false,
                  {12, 35, 0, 1, false, true, false, false, true, false, false, false, false, false, false,
                   true, QStringLiteral("12.345.678/0001-90")}}),
    [](const ::testing::TestParamInfo<CasoCarga>& i) { return std::string(i.param.nome); });

class GravacaoTest : public PastaConfig {};

// The file starts with out-of-range values and an unrelated section; a few controls are then
// changed by hand, so the saved file shows both the bounded loaded values and the edits.
TEST_F(GravacaoTest, GravaCadaControleComoMostradoEAjustaOPeriodo) {
    grava(
        "[MONITORAMENTO_BANCO]\r\nINTERVALO=90\r\nTIPO_AMBIENTE=3\r\n[GERAL]\r\nEXECUTAVEL_DUPLICADO=1\r\n");
    TfrmPrincipal f;
    f.edtQtdePorLote->setValue(77);
    f.rgTipoSoftware->setItemIndex(2);
    f.edtCNPJ->setText(QStringLiteral("12.345.678/0001-90"));
    f.ckbExibeLogEnvio->setChecked(true);
    f.ckbXMLSAT->setChecked(false);
    f.doGravaConfiguracao();

    // Booleans are saved as "1" and "0"; every other value is saved as the control shows it.
    const struct {
        const char* chave;
        const char* valor;
    } esperado[] = {
        {"INTERVALO", "60"}, // the shown, bounded value
        {"QTDE_LOTE", "77"},
        {"TIPO_SOFTWARE", "2"},
        {"TIPO_AMBIENTE", "1"}, // 3 in the file, shown and saved as HOMOLOGAÇÃO
        {"INICIAR_AUTOMATICAMENTE", "1"},
        {"EXIBE_LOG_ENVIO", "1"},
        {"EXIBE_LOG_RETORNO", "1"},
        {"CNPJ", "12.345.678/0001-90"}, // as typed
        {"SYNC_VENDAS_FINALIZADAS", "1"},
        {"SYNC_VENDAS_CANCELADAS", "1"},
        {"SYNC_ESTOQUE", "1"},
        {"SYNC_XML_SAT", "0"},
        {"SYNC_XML_NFE", "1"},
        {"SYNC_XML_NFE_COMPRA", "0"},
        {"SYNC_XML_NFCE", "1"},
        {"ENCODING", "1"},
        {"GERAR_JSON", "0"},
    };
    // le returns "<ausente>" for a missing key, so a key that was never written fails with a value
    // distinct from any real one; the key name is added to the failure message.
    for (const auto& e : esperado)
        EXPECT_EQ(le(SECAO, QString::fromLatin1(e.chave)), QString::fromLatin1(e.valor)) << e.chave;
    // Other sections are left alone.
    EXPECT_EQ(le(QStringLiteral("GERAL"), QStringLiteral("EXECUTAVEL_DUPLICADO")), QStringLiteral("1"));
    // The timer period is the interval in minutes times 60000: the bounded 60 gives 3600000 ms.
    EXPECT_EQ(f.TimerMonitoramento->interval(), 60 * 60000);
    // Saving does not switch monitoring on.
    EXPECT_FALSE(f.TimerMonitoramento->isActive());

    // What was saved is what the next start shows.
    TfrmPrincipal outra;
    // A second window built after saving reads the same settings folder, so equal pages prove that
    // the saved file loads back unchanged.
    EXPECT_EQ(leitura(outra), leitura(f));
}

// 15 minutes × 60000 = 900000 ms.
TEST_F(GravacaoTest, IntervaloQuinzeDaNovecentosMilMilissegundos) {
    TfrmPrincipal f;
    f.edtIntervaloMonitoramento->setValue(15);
    f.doGravaConfiguracao();
    EXPECT_EQ(f.TimerMonitoramento->interval(), 900000);
}

// The file's -4 loads as no selection, and no selection is saved as -1, not as the -4 that was
// read.
TEST_F(GravacaoTest, ProdutoSemSelecaoGravaMenosUm) {
    grava("[MONITORAMENTO_BANCO]\r\nTIPO_SOFTWARE=-4\r\n");
    TfrmPrincipal f;
    f.doGravaConfiguracao();
    EXPECT_EQ(le(SECAO, QStringLiteral("TIPO_SOFTWARE")), QStringLiteral("-1"));
}

// The version in the title comes from the build definition NORVALIS_EXPECTED_VERSION; a new
// window's log starts empty.
TEST_F(GravacaoTest, CaptionLevaAVersaoDoExecutavel) {
    TfrmPrincipal f;
    EXPECT_EQ(f.windowTitle(), QStringLiteral(":::  [ NORVALIS CLOUD ] ::: [" NORVALIS_EXPECTED_VERSION "]"));
    EXPECT_TRUE(f.linhasLog().isEmpty());
}

} // namespace

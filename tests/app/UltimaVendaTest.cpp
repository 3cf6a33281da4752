// The last-sale query against the real stand-in receiver: every outcome ends
// in exactly one message box, the window keeps running meanwhile, and the
// address is always the production one with the CNPJ as typed.
#include "AppTestSupport.h"
#include "ReceiverProcess.h"
#include "ReceiverTestSupport.h"
#include "app/TConsultaUltimaVenda.h"
#include "app/TRadioGroup.h"
#include "app/TfrmPrincipal.h"
#include <QCursor>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>

using apptest::Caixa;
using apptest::ColetorCaixas;

namespace {
const QString CNPJ = QStringLiteral("12345678000190");

class UltimaVendaTest : public apptest::PastaConfig {
  protected:
    static void SetUpTestSuite() {
        sReceiver = new ReceiverProcess();
        ASSERT_TRUE(sReceiver->start()) << sReceiver->lastError().toStdString();
    }
    static void TearDownTestSuite() {
        delete sReceiver;
        sReceiver = nullptr;
    }
    void SetUp() override {
        PastaConfig::SetUp();
        sReceiver->reset();
        apontaPara(sReceiver->baseUrl());
    }

    void apontaPara(const QString& base) {
        THelperSystem::GravaString(QString(), QStringLiteral("NUVEM"), QStringLiteral("URL_BASE"), base);
    }

    // A sale the service acknowledged, in the given environment.
    static void vendaRecebida(const std::string& id, const std::string& ambiente = "v2") {
        using namespace receivertest;
        const std::string doc = document(endpointCase("sale"), {id}, CNPJ.toStdString());
        const HttpAnswer a = httpPost(
            sReceiver->baseUrl().toStdString() + "/api/" + ambiente + "/public/venda", formBody(doc, false));
        ASSERT_EQ(a.status, 202) << a.body;
    }

    // Clicks the button and collects the boxes until the query reports its end.
    QList<Caixa> consulta(TfrmPrincipal& f, const QString& cnpj) {
        f.edtCNPJ->setText(cnpj);
        ColetorCaixas coletor;
        bool fim = false;
        auto c = QObject::connect(&f, &TfrmPrincipal::consultaConcluida, [&] { fim = true; });
        f.btnConsultarVenda->click();
        EXPECT_TRUE(apptest::aguarda([&] { return fim; }, 70000));
        QObject::disconnect(c);
        // A second box would show up right after the first; give it the chance.
        apptest::aguarda([] { return false; }, 200);
        EXPECT_TRUE(f.btnConsultarVenda->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        return coletor.caixas;
    }

    static ReceiverProcess* sReceiver;
};
ReceiverProcess* UltimaVendaTest::sReceiver = nullptr;

TEST_F(UltimaVendaTest, CnpjVazioPedeOCnpjSemRequisicao) {
    TfrmPrincipal f;
    const QList<Caixa> caixas = consulta(f, QString());
    ASSERT_EQ(caixas.size(), 1);
    EXPECT_EQ(caixas[0].texto, TfrmPrincipal::MSG_INFORME_CNPJ);
    EXPECT_EQ(caixas[0].icone, QMessageBox::Critical);
    EXPECT_EQ(sReceiver->requests().size(), 0);
}

TEST_F(UltimaVendaTest, Status200MostraAVendaMesmoEmHomologacao) {
    vendaRecebida("4711");
    vendaRecebida("4712");
    vendaRecebida("9999", "dev"); // the homologation copy is never asked
    TfrmPrincipal f;
    f.rgTipoAmbiente->setItemIndex(1);
    const QList<Caixa> caixas = consulta(f, CNPJ);
    ASSERT_EQ(caixas.size(), 1);
    EXPECT_EQ(caixas[0].texto, QStringLiteral("4712"));
    EXPECT_EQ(caixas[0].icone, QMessageBox::Information);
    EXPECT_EQ(caixas[0].botoes, QStringList{QStringLiteral("OK")});

    const QJsonArray pedidos = sReceiver->requests(QStringLiteral("ultima-venda/") + CNPJ);
    ASSERT_EQ(pedidos.size(), 1);
    EXPECT_EQ(pedidos[0][QStringLiteral("method")].toString(), QStringLiteral("GET"));
    EXPECT_EQ(pedidos[0][QStringLiteral("path")].toString(),
              QStringLiteral("/api/v2/public/ultima-venda/") + CNPJ);
}

TEST_F(UltimaVendaTest, VendaNumericaMostraOTextoDoNumero) {
    vendaRecebida("4711");
    sReceiver->setFault({{"mode", "numeric-venda"}});
    TfrmPrincipal f;
    const QList<Caixa> caixas = consulta(f, CNPJ);
    ASSERT_EQ(caixas.size(), 1);
    EXPECT_EQ(caixas[0].texto, QStringLiteral("4711"));
    EXPECT_EQ(caixas[0].icone, QMessageBox::Information);
}

TEST_F(UltimaVendaTest, OutrosStatusDaoErroAoConsultar) {
    struct Caso {
        const char* nome;
        QJsonObject falha; // empty: none
        bool comVenda;
    };
    const Caso casos[] = {
        {"404 sem venda recebida", {}, false},
        {"500", {{"status", 500}}, true},
        {"503", {{"status", 503}}, true},
        {"201", {{"status", 201}}, true},
    };
    vendaRecebida("4711");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        if (c.falha.isEmpty())
            sReceiver->clearFault();
        else
            sReceiver->setFault(c.falha);
        TfrmPrincipal f;
        const QList<Caixa> caixas = consulta(f, c.comVenda ? CNPJ : QStringLiteral("99999999000199"));
        ASSERT_EQ(caixas.size(), 1);
        EXPECT_EQ(caixas[0].texto, TConsultaUltimaVenda::MSG_ERRO_CONSULTA);
        EXPECT_EQ(caixas[0].icone, QMessageBox::Critical);
    }
}

TEST_F(UltimaVendaTest, FalhasMostramAMensagemDaFalha) {
    vendaRecebida("4711");
    struct Caso {
        const char* nome;
        QJsonObject falha;
        QString mensagem;
    };
    const Caso casos[] = {
        {"sem membro venda", {{"mode", "missing-venda"}}, QStringLiteral("Value 'venda' not found")},
        {"corpo que nao e JSON", {{"mode", "not-json"}}, TConsultaUltimaVenda::MSG_RESPOSTA_INVALIDA},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        sReceiver->setFault(c.falha);
        TfrmPrincipal f;
        const QList<Caixa> caixas = consulta(f, CNPJ);
        ASSERT_EQ(caixas.size(), 1);
        EXPECT_EQ(caixas[0].texto, c.mensagem);
        EXPECT_EQ(caixas[0].icone, QMessageBox::Critical);
    }
}

TEST_F(UltimaVendaTest, SemConexaoMostraOErroDoCliente) {
    // A port that was just free: nothing listens there.
    QTcpServer livre;
    ASSERT_TRUE(livre.listen(QHostAddress::LocalHost));
    const quint16 porta = livre.serverPort();
    livre.close();
    apontaPara(QStringLiteral("http://127.0.0.1:%1").arg(porta));
    TfrmPrincipal f;
    const QList<Caixa> caixas = consulta(f, CNPJ);
    ASSERT_EQ(caixas.size(), 1);
    EXPECT_EQ(caixas[0].icone, QMessageBox::Critical);
    EXPECT_FALSE(caixas[0].texto.isEmpty());
    EXPECT_NE(caixas[0].texto, TConsultaUltimaVenda::MSG_ERRO_CONSULTA);
}

TEST_F(UltimaVendaTest, CnpjComBarraVaiComoDigitado) {
    TfrmPrincipal f;
    const QList<Caixa> caixas = consulta(f, QStringLiteral("12.345.678/0001-90"));
    ASSERT_EQ(caixas.size(), 1);
    EXPECT_EQ(caixas[0].texto, TConsultaUltimaVenda::MSG_ERRO_CONSULTA);
    const QJsonArray pedidos = sReceiver->requests(QStringLiteral("0001-90"));
    ASSERT_EQ(pedidos.size(), 1);
    EXPECT_EQ(pedidos[0][QStringLiteral("path")].toString(),
              QStringLiteral("/api/v2/public/ultima-venda/12.345.678/0001-90"));
}

TEST_F(UltimaVendaTest, JanelaSegueVivaEnquantoAguarda) {
    vendaRecebida("4711");
    sReceiver->setFault({{"mode", "delay"}, {"delay_ms", 1500}});
    TfrmPrincipal f;
    f.edtCNPJ->setText(CNPJ);
    ColetorCaixas coletor;
    bool fim = false;
    QObject::connect(&f, &TfrmPrincipal::consultaConcluida, [&] { fim = true; });
    f.btnConsultarVenda->click();

    // While the answer is on its way: busy cursor, button off, and the event
    // loop still delivers (this timer would never fire on a blocked thread).
    EXPECT_FALSE(f.btnConsultarVenda->isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    bool tick = false;
    QTimer::singleShot(50, [&] { tick = true; });
    ASSERT_TRUE(apptest::aguarda([&] { return tick || fim; }));
    EXPECT_TRUE(tick);
    EXPECT_FALSE(fim);
    // A second click meanwhile changes nothing.
    f.btnConsultarVenda->click();

    ASSERT_TRUE(apptest::aguarda([&] { return fim; }, 60000));
    apptest::aguarda([] { return false; }, 200);
    ASSERT_EQ(coletor.caixas.size(), 1);
    EXPECT_EQ(coletor.caixas[0].texto, QStringLiteral("4711"));
    EXPECT_EQ(sReceiver->requests(QStringLiteral("ultima-venda/") + CNPJ).size(), 1);
}

} // namespace

// The status message window: answers by key and click, colours and icons by
// type, height fitting, and the windows a non-modal message disables.
#include "AppTestSupport.h"
#include "app/TfrmMensagemCustom.h"
#include <QLabel>
#include <QTest>
#include <QTextEdit>

namespace {
using M = TfrmMensagemCustom;

// This is the message window that the static M:: calls show; the tests read buttons, colours and
// sizes off it after each call.
TfrmMensagemCustom* atual() {
    return M::frmMensagemCustom();
}

// Sends keys to whatever has the focus inside the window, as a user would.
void tecla(TfrmMensagemCustom* f, Qt::Key k, Qt::KeyboardModifiers mod = Qt::NoModifier) {
    // Sending to the focus widget lets arrow keys move between the answers as a user would see it.
    // The window itself takes the key only when nothing inside has focus.
    QWidget* alvo = f->focusWidget() ? f->focusWidget() : f;
    QTest::keyClick(alvo, k, mod);
}

// padrao is the button that answers on Enter, teclas are pressed in order, and resultado is what
// M::Resultado must hold once the question closes.
struct CasoConfirmacao {
    const char* nome;
    TTipoBotao padrao;
    QList<QPair<Qt::Key, Qt::KeyboardModifiers>> teclas;
    bool resultado;
};

class ConfirmacaoTest : public ::testing::TestWithParam<CasoConfirmacao> {};

TEST_P(ConfirmacaoTest, TeclasRespondem) {
    const CasoConfirmacao& c = GetParam();
    // Seeding the opposite answer means keys that do nothing cannot pass by leaving the expected
    // value in place.
    M::Resultado = !c.resultado;
    bool aindaAbertaAposTeclas = false;
    apptest::quandoModal<TfrmMensagemCustom>([&](TfrmMensagemCustom* f) {
        // All but the last key leave the question open.
        for (int i = 0; i + 1 < c.teclas.size(); ++i)
            tecla(f, c.teclas[i].first, c.teclas[i].second);
        // This is read before the last key, so it proves the earlier keys did not close the
        // question.
        aindaAbertaAposTeclas = f->isVisible();
        tecla(f, c.teclas.last().first, c.teclas.last().second);
        // Keep the test from hanging if the last key failed to answer.
        QTimer::singleShot(2000, f, [f] { f->close(); });
    });
    // The confirmation is modal, so this call returns only after the handler's keys (or the
    // two-second close) end it; the checks below see the final state.
    M::MensagemConfimation(tmInformation, QStringLiteral("Confirma?"), QStringLiteral("Enviar agora?"),
                           c.padrao);
    EXPECT_TRUE(aindaAbertaAposTeclas);
    EXPECT_EQ(M::Resultado, c.resultado);
    EXPECT_FALSE(atual()->isVisible());
}

using K = QPair<Qt::Key, Qt::KeyboardModifiers>;
// Worked cases: with default tbNao, Return answers false; Left then Return moves to the yes side
// and answers true. Escape leaves the question open, so the S after it answers true. Each instance
// is named after nome.
INSTANTIATE_TEST_SUITE_P(
    Casos, ConfirmacaoTest,
    ::testing::Values(CasoConfirmacao{"S", tbNao, {K(Qt::Key_S, Qt::NoModifier)}, true},
                      CasoConfirmacao{"SMaiusculo", tbNao, {K(Qt::Key_S, Qt::ShiftModifier)}, true},
                      CasoConfirmacao{"N", tbSim, {K(Qt::Key_N, Qt::NoModifier)}, false},
                      CasoConfirmacao{"NMaiusculo", tbSim, {K(Qt::Key_N, Qt::ShiftModifier)}, false},
                      CasoConfirmacao{"EnterComPadraoNao", tbNao, {K(Qt::Key_Return, Qt::NoModifier)}, false},
                      CasoConfirmacao{
                          "EnterComPadraoSim", tbSim, {K(Qt::Key_Enter, Qt::KeypadModifier)}, true},
                      CasoConfirmacao{"EsquerdaEnter",
                                      tbNao,
                                      {K(Qt::Key_Left, Qt::NoModifier), K(Qt::Key_Return, Qt::NoModifier)},
                                      true},
                      CasoConfirmacao{"DireitaEnter",
                                      tbSim,
                                      {K(Qt::Key_Right, Qt::NoModifier), K(Qt::Key_Return, Qt::NoModifier)},
                                      false},
                      CasoConfirmacao{"EscNaoFechaPergunta",
                                      tbNao,
                                      {K(Qt::Key_Escape, Qt::NoModifier), K(Qt::Key_S, Qt::NoModifier)},
                                      true}),
    [](const ::testing::TestParamInfo<CasoConfirmacao>& i) { return std::string(i.param.nome); });

// A click on btnSim must give true and a click on btnNao false, each starting from the opposite
// value.
TEST(Confirmacao, CliquesNosPaineisRespondem) {
    for (const bool sim : {true, false}) {
        M::Resultado = !sim;
        apptest::quandoModal<TfrmMensagemCustom>(
            [sim](TfrmMensagemCustom* f) { QTest::mouseClick(sim ? f->btnSim : f->btnNao, Qt::LeftButton); });
        M::MensagemConfimation(tmWarning, QStringLiteral("T"), QStringLiteral("M"), tbNao);
        EXPECT_EQ(M::Resultado, sim);
    }
}

// Closing without answering leaves Resultado at what it held before the call, checked for both
// starting values.
TEST(Confirmacao, FecharSemResponderMantemAResposta) {
    for (const bool anterior : {true, false}) {
        M::Resultado = anterior;
        apptest::quandoModal<TfrmMensagemCustom>([](TfrmMensagemCustom* f) { f->close(); });
        M::MensagemConfimation(tmInformation, QStringLiteral("T"), QStringLiteral("M"), tbSim);
        EXPECT_EQ(M::Resultado, anterior);
    }
}

// Whatever type is passed, a confirmation shows both buttons, an empty status bar, width LARGURA -
// 150, icon 4, grey no-button and bold 20-point text. Only tmErro takes COR_ERRO; information and
// success both take COR_CONFIRMATION.
TEST(Confirmacao, AparenciaPorTipo) {
    struct Caso {
        TTipoMensagem tipo;
        quint32 cor;
    };
    for (const Caso c : {Caso{tmErro, M::COR_ERRO}, Caso{tmInformation, M::COR_CONFIRMATION},
                         Caso{tmSucesso, M::COR_CONFIRMATION}}) {
        SCOPED_TRACE(int(c.tipo));
        apptest::quandoModal<TfrmMensagemCustom>([c](TfrmMensagemCustom* f) {
            EXPECT_TRUE(f->btnSim->isVisible());
            EXPECT_TRUE(f->btnNao->isVisible());
            EXPECT_TRUE(f->pnlStatus->text().isEmpty());
            EXPECT_EQ(f->width(), M::LARGURA - 150);
            EXPECT_EQ(f->indiceIcone(), 4);
            EXPECT_EQ(f->corTitulo(), M::corWindows(c.cor));
            EXPECT_EQ(f->corTexto(), M::corWindows(c.cor));
            EXPECT_EQ(f->corBotao(f->btnSim), M::corWindows(c.cor));
            EXPECT_EQ(f->corBotao(f->btnNao), QColor(128, 128, 128));
            EXPECT_TRUE(f->mmDescricao->font().bold());
            EXPECT_EQ(f->mmDescricao->font().pointSize(), 20);
            EXPECT_EQ(f->windowTitle(), QStringLiteral("::: MENSAGEM DO SISTEMA :::"));
            // N answers the question so the modal call can return.
            tecla(f, Qt::Key_N);
        });
        M::MensagemConfimation(c.tipo, QStringLiteral("Título"), QStringLiteral("Texto"), tbSim);
        // Afterwards the stored type reads tmConfirmation, not the type that was passed in.
        EXPECT_EQ(M::TipoMensagem, tmConfirmation);
    }
}

// A status message picks its icon index and its title and text colours from the type; most types
// use one colour for both.
TEST(Status, CoresEIconesPorTipo) {
    struct Caso {
        TTipoMensagem tipo;
        int icone;
        QColor titulo;
        QColor texto;
    };
    const Caso casos[] = {
        {tmErro, 1, QColor(242, 0, 0), QColor(242, 0, 0)},
        {tmSucesso, 2, QColor(0, 128, 0), QColor(0, 128, 0)},
        {tmWarning, 3, QColor(202, 177, 4), QColor(202, 177, 4)},
        {tmInformation, 0, QColor(232, 79, 4), QColor(232, 79, 4)},
        // A confirmation type shown as a status keeps the design's looks.
        {tmConfirmation, 0, QColor(202, 177, 4), QColor(242, 0, 0)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(int(c.tipo));
        // A status call is not modal: it returns with the window still shown, so the checks run
        // right after it.
        M::MensagemStatus(c.tipo, QStringLiteral("Título"), QStringLiteral("Texto"));
        TfrmMensagemCustom* f = atual();
        ASSERT_TRUE(f->isVisible());
        EXPECT_EQ(f->indiceIcone(), c.icone);
        EXPECT_EQ(f->corTitulo(), c.titulo);
        EXPECT_EQ(f->corTexto(), c.texto);
        EXPECT_EQ(M::TipoMensagem, c.tipo);
        EXPECT_EQ(f->mmDescricao->font().pointSize(), 15);
        EXPECT_FALSE(f->btnSim->isVisible());
        EXPECT_EQ(f->pnlStatus->text(),
                  QStringLiteral("Clique [ AQUI ] ou pressione a Tecla [ ESC ] para Fechar"));
        // Fechar hides the window so the next case starts from a closed one.
        M::Fechar();
        EXPECT_FALSE(f->isVisible());
    }
}

// This covers each of the five ways out of a status message. The main widget stays disabled while
// the message is up and is enabled again once it has gone.
TEST(Status, NaoModalDesabilitaAsOutrasJanelasAteSair) {
    QWidget principal;
    principal.show();
    enum Saida { Esc, Barra, BotaoFechar, ProximaMensagem, Fechar };
    for (const Saida s : {Esc, Barra, BotaoFechar, ProximaMensagem, Fechar}) {
        SCOPED_TRACE(int(s));
        M::MensagemStatus(tmWarning, QStringLiteral("Aguarde"), QStringLiteral("Enviando"));
        // QPointer turns null when the window is deleted, which is how the ProximaMensagem case
        // sees the old window replaced and not just hidden.
        QPointer<TfrmMensagemCustom> f = atual();
        EXPECT_FALSE(principal.isEnabled());
        // Answer keys mean nothing without answers on screen.
        tecla(f, Qt::Key_S);
        // With no answer buttons on screen, neither S nor Return may close the status.
        tecla(f, Qt::Key_Return);
        EXPECT_TRUE(f->isVisible());
        switch (s) {
        case Esc:
            tecla(f, Qt::Key_Escape);
            break;
        case Barra:
            QTest::mouseClick(f->pnlStatus, Qt::LeftButton);
            break;
        case BotaoFechar:
            f->close();
            break;
        case ProximaMensagem:
            // A new status message while one is open replaces the window instead of stacking on
            // it.
            M::MensagemStatus(tmSucesso, QStringLiteral("Pronto"), QString());
            break;
        case Fechar:
            M::Fechar();
            break;
        }
        if (s == ProximaMensagem) {
            // The replaced window is gone; the new one disabled the main window again.
            ASSERT_TRUE(apptest::aguarda([&] { return f.isNull(); }, 2000));
            EXPECT_FALSE(principal.isEnabled());
            M::Fechar();
        } else {
            EXPECT_FALSE(f->isVisible());
        }
        EXPECT_TRUE(principal.isEnabled());
    }
}

// The modal status variant uses 12-point text and blocks until Escape closes it.
TEST(Status, ModalFechaComEsc) {
    apptest::quandoModal<TfrmMensagemCustom>([](TfrmMensagemCustom* f) {
        EXPECT_EQ(f->mmDescricao->font().pointSize(), 12);
        EXPECT_EQ(f->indiceIcone(), 1);
        tecla(f, Qt::Key_Escape);
    });
    M::MensagemStatusModal(tmErro, QStringLiteral("Falha"), QStringLiteral("Sem conexão"));
    EXPECT_FALSE(atual()->isVisible());
}

// Thirty lines give a height of ALTURA + 300, ten pixels a line, as long as that still fits the
// screen; the whole text shows, so the scroll bar is off.
TEST(Altura, CrescePorLinhaEnquantoCabeNaTela) {
    QStringList linhas;
    for (int i = 1; i <= 30; ++i)
        linhas << QStringLiteral("linha %1").arg(i);
    M::MensagemStatus(tmInformation, QStringLiteral("Lista"), linhas.join(QLatin1Char('\n')));
    TfrmMensagemCustom* f = atual();
    EXPECT_EQ(f->linhasTexto(), 30);
    EXPECT_EQ(f->height(), M::ALTURA + 300); // the test screen is 1080 high
    EXPECT_EQ(f->mmDescricao->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // A screen too small: the design height stays and the text scrolls.
    f->ajustaAltura(600);
    EXPECT_EQ(f->height(), M::ALTURA);
    EXPECT_EQ(f->mmDescricao->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    M::Fechar();
}

// linhasTexto counts lines as displayed after wrapping, and the height follows the same
// ten-pixels-a-line rule on that count.
TEST(Altura, LinhasLongasContamComoMostradas) {
    // One paragraph far wider than the text area wraps into several lines.
    M::MensagemStatus(tmInformation, QStringLiteral("Longa"), QString(400, QLatin1Char('x')));
    TfrmMensagemCustom* f = atual();
    EXPECT_GT(f->linhasTexto(), 3);
    EXPECT_EQ(f->height(), M::ALTURA + 10 * f->linhasTexto());
    M::Fechar();
}

} // namespace

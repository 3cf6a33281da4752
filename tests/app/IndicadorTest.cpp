// The main window's state indicator: it shows the panel behind it as a
// see-through widget would, whatever the panel's size and look; a new text or
// colour shows at once; and it only spins while it is on screen.
#include "AppTestSupport.h"
#include "app/TCircularProgress.h"
#include "app/TfrmPrincipal.h"
#include <QFrame>
#include <QImage>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

namespace {

class IndicadorTest : public apptest::PastaConfig {
  protected:
    static QImage indicador(TfrmPrincipal& f) {
        QApplication::processEvents();
        return f.Loarder->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// The panel's background is a vertical gradient: outside the ring, each row of
// the indicator must show the panel's colour of that row, as the panel shows it
// just beside the indicator.
void confereFundo(QWidget& janela, QWidget& painel, TCircularProgress& ind) {
    QApplication::processEvents();
    const QImage img = janela.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = img.devicePixelRatio();
    const QRect r = ind.geometry().translated(painel.mapTo(&janela, QPoint()));
    ASSERT_GT(r.left(), 4);
    auto cor = [&](int x, int y) { return img.pixelColor(qRound(x * dpr), qRound(y * dpr)); };
    for (int y : {r.top() + 1, r.top() + r.height() / 6, r.bottom() - 1}) {
        SCOPED_TRACE(y);
        const QColor fora = cor(r.left() - 3, y);
        const QColor canto = cor(r.left() + 1, y);
        // Within one step of rounding: the gradient is drawn for a part of the panel.
        const int diferenca =
            std::max({std::abs(canto.red() - fora.red()), std::abs(canto.green() - fora.green()),
                      std::abs(canto.blue() - fora.blue())});
        EXPECT_LE(diferenca, 1) << canto.name().toStdString() << " " << fora.name().toStdString();
    }
    // Top and bottom rows differ: the comparison above sees the gradient.
    EXPECT_NE(cor(r.left() - 3, r.top() + 1), cor(r.left() - 3, r.bottom() - 1));
}

TEST_F(IndicadorTest, MostraOPainelAtrasDele) {
    TfrmPrincipal f;
    f.TimerIniciar->stop();
    f.show();
    struct Caso {
        const char* nome;
        int altura;
        bool animado;
        QString estilo; // of the panel; empty: the program's own
    };
    for (const Caso& c : {Caso{"parado", 560, false, {}}, Caso{"girando", 560, true, {}},
                          Caso{"janela mais alta", 900, true, {}},
                          Caso{"outro fundo", 700, true,
                               QStringLiteral("QFrame#pnlLateral { background-color: qlineargradient(x1:0, "
                                              "y1:0, x2:0, y2:1, stop:0 #a02020, stop:1 #2020a0); }")}}) {
        SCOPED_TRACE(c.nome);
        f.pnlLateral->setStyleSheet(c.estilo);
        f.resize(f.width(), c.altura);
        f.Loarder->setAnimate(c.animado);
        ASSERT_TRUE(apptest::aguarda([&] { return f.height() == c.altura; }, 5000));
        confereFundo(f, *f.pnlLateral, *f.Loarder);
    }
}

// A panel that grows downwards under an indicator that stays where it is.
TEST_F(IndicadorTest, PainelQueCresceSemMoverOIndicador) {
    QFrame painel;
    painel.setObjectName(QStringLiteral("pnlLateral"));
    painel.resize(200, 300);
    TCircularProgress ind(&painel);
    ind.setGeometry(25, 10, 150, 150);
    ind.setText(QStringLiteral("Parado"));
    painel.show();
    confereFundo(painel, painel, ind);
    for (const int altura : {600, 220}) {
        SCOPED_TRACE(altura);
        painel.resize(200, altura);
        ASSERT_TRUE(apptest::aguarda([&] { return painel.height() == altura; }, 5000));
        confereFundo(painel, painel, ind);
    }
}

// A new text or colour shows at once, and the old look comes back unchanged.
TEST_F(IndicadorTest, TextoECorAparecemNaHora) {
    TfrmPrincipal f;
    f.TimerIniciar->stop();
    f.show();
    for (const bool animado : {false, true}) {
        SCOPED_TRACE(animado ? "girando" : "parado");
        f.Loarder->setAnimate(animado);
        f.Loarder->setText(QStringLiteral("Parado"));
        f.Loarder->setColor(Qt::white);
        const QImage antes = indicador(f);
        f.Loarder->setText(QStringLiteral("Enviando\r\nDados"));
        const QImage outroTexto = indicador(f);
        EXPECT_NE(outroTexto, antes);
        f.Loarder->setColor(QColor(0xff, 0xc0, 0x40));
        EXPECT_NE(indicador(f), outroTexto);
        f.Loarder->setColor(Qt::white);
        EXPECT_EQ(indicador(f), outroTexto);
        f.Loarder->setText(QStringLiteral("Parado"));
        // Spinning, the ring may have turned meanwhile: only the still one is compared.
        if (!animado) {
            EXPECT_EQ(indicador(f), antes);
        }
    }
}

// Frames tick only while the indicator is animated and on screen: hidden in the
// notification area or minimised, the monitor does not wake up for them.
TEST_F(IndicadorTest, SoGiraNaTela) {
    TfrmPrincipal f;
    f.TimerIniciar->stop();
    f.show();
    f.Loarder->setAnimate(true);
    EXPECT_TRUE(f.Loarder->girando());

    // It turns: the picture changes from one tick to the next.
    const QImage inicio = indicador(f);
    ASSERT_TRUE(apptest::aguarda([&] { return indicador(f) != inicio; }, 2000));

    struct Passo {
        const char* nome;
        std::function<void()> faz;
        bool gira;
    };
    for (const Passo& p :
         {Passo{"escondida", [&] { f.hide(); }, false}, Passo{"de volta", [&] { f.show(); }, true},
          Passo{"minimizada", [&] { f.showMinimized(); }, false},
          Passo{"restaurada", [&] { f.showNormal(); }, true},
          Passo{"desligado", [&] { f.Loarder->setAnimate(false); }, false},
          Passo{"escondida e ligado",
                [&] {
                    f.hide();
                    f.Loarder->setAnimate(true);
                },
                false},
          Passo{"mostrada ligado", [&] { f.show(); }, true}}) {
        SCOPED_TRACE(p.nome);
        p.faz();
        QApplication::processEvents();
        EXPECT_EQ(f.Loarder->girando(), p.gira);
    }
}

} // namespace

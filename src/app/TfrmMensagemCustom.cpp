/*
 * Implements a single replaceable message window. Each static showing call asks novaInstancia()
 * for a fresh dialog and schedules the previous one for deletion. It then fills the title and
 * text, sets the text font before ajustaAltura() measures the wrapped lines, and applies the
 * type's icon and colours before showing the window. Keys reach trataTecla() through keyPressEvent
 * and through an event filter installed on every child. Mouse releases on the bar or on the answer
 * panels go through the same filter. An answer is stored in the static Resultado, and Fechar()
 * closes whichever instance is current. hideEvent and the destructor re-enable the windows that
 * MensagemStatus disabled.
 */
#include "app/TfrmMensagemCustom.h"
#include "app/TTema.h"
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>

// The current window; null until Criar() or a showing call creates one.
TfrmMensagemCustom* TfrmMensagemCustom::sInstancia = nullptr;
// Written only by responde(), so it keeps the last answer given until a new one.
bool TfrmMensagemCustom::Resultado = false;
// Each showing call records its type; a confirmation always records tmConfirmation, whatever ATipo
// was.
TTipoMensagem TfrmMensagemCustom::TipoMensagem = tmInformation;

namespace {
const QString TEXTO_FECHAR = QStringLiteral("Clique [ AQUI ] ou pressione a Tecla [ ESC ] para Fechar");
// The design's colours, kept by a confirmation shown through a status call.
constexpr quint32 COR_TITULO_PADRAO = 307658;
constexpr quint32 COR_TEXTO_PADRAO = 242;
const QColor VERDE_SIM(0, 128, 0);
const QColor CINZA_NAO(128, 128, 128);

// Every text in the window uses the fixed-width face at the given size.
QFont fonteCourier(qreal pontos, bool negrito) {
    QFont f = TTema::fonteMonoespacada();
    f.setPointSizeF(pontos);
    f.setBold(negrito);
    return f;
}

// Alpha is dropped; style sheets get only the red, green and blue parts.
QString css(const QColor& c) {
    return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}
} // namespace

// Takes red from the low byte, green from the next and blue from the third; higher bits are
// ignored. For example, 0x010203 gives red 3, green 2, blue 1.
QColor TfrmMensagemCustom::corWindows(quint32 valor) {
    return QColor(int(valor & 0xFF), int((valor >> 8) & 0xFF), int((valor >> 16) & 0xFF));
}

// Stacks a 73-pixel title bar, a white text body that takes the remaining height, and a 53-pixel
// bottom bar in a fixed LARGURA x ALTURA window. ajustaAltura() may later change the height.
TfrmMensagemCustom::TfrmMensagemCustom(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmMensagemCustom"));
    setWindowTitle(QStringLiteral("::: MENSAGEM DO SISTEMA :::"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(LARGURA, ALTURA);

    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    raiz->setSpacing(0);

    pnlTitulo = new QFrame(this);
    pnlTitulo->setObjectName(QStringLiteral("pnlTitulo"));
    pnlTitulo->setFixedHeight(73);
    auto* titulo = new QHBoxLayout(pnlTitulo);
    titulo->setContentsMargins(4, 3, 12, 3);
    titulo->setSpacing(8);
    imgStatus = new QLabel(pnlTitulo);
    imgStatus->setObjectName(QStringLiteral("imgStatus"));
    imgStatus->setFixedSize(62, 67);
    imgStatus->setAlignment(Qt::AlignCenter);
    lblTitulo = new QLabel(pnlTitulo);
    lblTitulo->setObjectName(QStringLiteral("lblTitulo"));
    lblTitulo->setFont(fonteCourier(20, true));
    lblTitulo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titulo->addWidget(imgStatus);
    titulo->addWidget(lblTitulo, 1);
    raiz->addWidget(pnlTitulo);

    auto* corpo = new QFrame(this);
    corpo->setObjectName(QStringLiteral("pnlCorpo"));
    corpo->setStyleSheet(QStringLiteral("QFrame#pnlCorpo { background: white; border: none; }"));
    auto* corpoLayout = new QVBoxLayout(corpo);
    corpoLayout->setContentsMargins(10, 10, 10, 10);
    mmDescricao = new QTextEdit(corpo);
    mmDescricao->setObjectName(QStringLiteral("mmDescricao"));
    mmDescricao->setReadOnly(true);
    mmDescricao->setFrameShape(QFrame::NoFrame);
    mmDescricao->setFocusPolicy(Qt::NoFocus);
    mmDescricao->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmDescricao->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmDescricao->setLineWrapMode(QTextEdit::WidgetWidth);
    mmDescricao->setFont(fonteCourier(12, false));
    corpoLayout->addWidget(mmDescricao);
    raiz->addWidget(corpo, 1);

    // The bottom bar is a label holding a layout: its centred text shows while SIM and NÃO are
    // hidden, and a confirmation clears the text and shows both panels.
    pnlStatus = new QLabel(TEXTO_FECHAR, this);
    pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
    pnlStatus->setFixedHeight(53);
    pnlStatus->setAlignment(Qt::AlignCenter);
    pnlStatus->setCursor(Qt::PointingHandCursor);
    pnlStatus->setFont(fonteCourier(11, true));
    auto* barra = new QHBoxLayout(pnlStatus);
    barra->setContentsMargins(0, 0, 0, 0);
    barra->setSpacing(0);
    btnSim = new QLabel(QStringLiteral("SIM [ S ]"), pnlStatus);
    btnSim->setObjectName(QStringLiteral("btnSim"));
    btnNao = new QLabel(QStringLiteral("NÃO [ N ]"), pnlStatus);
    btnNao->setObjectName(QStringLiteral("btnNao"));
    // StrongFocus lets the focus border appear and lets Return answer for the focused panel.
    for (QLabel* b : {btnSim, btnNao}) {
        b->setFixedWidth(200);
        b->setAlignment(Qt::AlignCenter);
        b->setFont(fonteCourier(14, true));
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::StrongFocus);
        b->hide();
    }
    barra->addWidget(btnSim);
    barra->addStretch(1);
    barra->addWidget(btnNao);
    raiz->addWidget(pnlStatus);

    // The button colours are stored in their "cor" property first, because setCorTexto() reads
    // them back from there to reapply them.
    setCorBotao(btnSim, VERDE_SIM);
    setCorBotao(btnNao, corWindows(COR_INFORMATION));
    setCorTitulo(corWindows(COR_TITULO_PADRAO));
    setCorTexto(corWindows(COR_TEXTO_PADRAO));
    setIcone(0);

    // The window sees every key before its controls.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
}

TfrmMensagemCustom::~TfrmMensagemCustom() {
    // sInstancia is cleared only if it still points here, because novaInstancia() may already have
    // installed a newer window before this one's deferred deletion.
    reabilitaJanelas();
    if (sInstancia == this)
        sInstancia = nullptr;
}

void TfrmMensagemCustom::Criar() {
    if (!sInstancia)
        sInstancia = new TfrmMensagemCustom();
}

void TfrmMensagemCustom::Liberar() {
    delete sInstancia;
    sInstancia = nullptr;
}

// The previous window is hidden, which re-enables what it disabled, and is then deleted on a later
// event-loop pass instead of at once.
TfrmMensagemCustom* TfrmMensagemCustom::novaInstancia() {
    if (TfrmMensagemCustom* anterior = sInstancia) {
        sInstancia = nullptr;
        anterior->hide();
        // It may still be inside its own modal loop further up the stack.
        anterior->deleteLater();
    }
    sInstancia = new TfrmMensagemCustom();
    return sInstancia;
}

void TfrmMensagemCustom::setIcone(int indice) {
    const QIcon icone = TTema::imagemMensagem(indice);
    // The icon is rendered at 40 x 40 for the screen's pixel ratio and centred in its 62 x 67
    // label.
    imgStatus->setPixmap(icone.pixmap(QSize(40, 40), devicePixelRatioF()));
    fIcone = indice;
}

void TfrmMensagemCustom::setCorTitulo(const QColor& c) {
    pnlTitulo->setStyleSheet(QStringLiteral("QFrame#pnlTitulo { background-color: %1; border: none; }"
                                            "QLabel#lblTitulo { color: white; background: transparent; }"
                                            "QLabel#imgStatus { background: transparent; }")
                                 .arg(css(c)));
    fCorTitulo = c;
}

void TfrmMensagemCustom::setCorTexto(const QColor& c) {
    fCorTexto = c;
    mmDescricao->setStyleSheet(
        QStringLiteral("QTextEdit#mmDescricao { color: %1; background: white; border: none; }").arg(css(c)));
    pnlStatus->setStyleSheet(QStringLiteral("QLabel#pnlStatus { color: %1; background-color: #eef1f4;"
                                            " border-top: 1px solid #c9d1d9; }")
                                 .arg(css(c)));
    // The answer panels keep their own colours over the bar's.
    setCorBotao(btnSim, btnSim->property("cor").value<QColor>());
    setCorBotao(btnNao, btnNao->property("cor").value<QColor>());
}

QColor TfrmMensagemCustom::corBotao(const QLabel* botao) const {
    return botao->property("cor").value<QColor>();
}

void TfrmMensagemCustom::setCorBotao(QLabel* botao, const QColor& c) {
    botao->setProperty("cor", c);
    botao->setStyleSheet(QStringLiteral("QLabel { color: white; background-color: %1; border: none; }"
                                        "QLabel:focus { border: 3px solid rgba(255, 255, 255, 170); }")
                             .arg(css(c)));
}

// Must come before ajustaAltura(), which measures lines with the text area's current font.
void TfrmMensagemCustom::setTamanhoTexto(int pontos, bool negrito) {
    mmDescricao->setFont(fonteCourier(pontos, negrito));
}

// Maps the type to an icon index (per the indices listed in TTema.h) and a colour shared by the
// title bar and the text.
void TfrmMensagemCustom::aplicaTipo(TTipoMensagem tipo) {
    struct Aparencia {
        int icone;
        quint32 cor;
    };
    Aparencia a{};
    switch (tipo) {
    case tmErro:
        a = {1, COR_ERRO};
        break;
    case tmSucesso:
        a = {2, COR_SUCCESS};
        break;
    case tmWarning:
        a = {3, COR_WARNING};
        break;
    case tmInformation:
        a = {0, COR_INFORMATION};
        break;
    case tmConfirmation:
        return; // the design's icon and colours stay
    }
    setIcone(a.icone);
    setCorTitulo(corWindows(a.cor));
    setCorTexto(corWindows(a.cor));
}

// Counts lines after word wrap, not line breaks, so a single long paragraph can count several
// lines.
int TfrmMensagemCustom::linhasTexto() const {
    if (mmDescricao->toPlainText().isEmpty())
        return 0;
    // Lay the text out as the text area will show it: same font, same width.
    QTextDocument doc;
    doc.setDefaultFont(mmDescricao->font());
    doc.setDocumentMargin(mmDescricao->document()->documentMargin());
    doc.setPlainText(mmDescricao->toPlainText());
    // The text area's width is the window width minus the body's 10-pixel margins on each side and
    // the text area's frame.
    const int largura = width() - 2 * 10 - 2 * mmDescricao->frameWidth();
    doc.setTextWidth(largura);
    // Asking for the size forces the layout, without which lineCount() would not yet be filled in.
    doc.documentLayout()->documentSize();
    int linhas = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        linhas += b.layout() ? b.layout()->lineCount() : 1;
    return linhas;
}

// For example, 5 lines give 314 + 50 = 364, which fits on a 1080-pixel screen and shows all of the
// text. 80 lines would give 1114, so the height stays at 314 and a scroll bar appears as needed.
// Either way the window is centred on the available area.
void TfrmMensagemCustom::ajustaAltura(int alturaTela) {
    const int nova = ALTURA + 10 * linhasTexto();
    if (nova < alturaTela) {
        setFixedSize(width(), nova);
        mmDescricao->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        setFixedSize(width(), ALTURA);
        mmDescricao->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        const QRect r = s->availableGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
}

// Uses the full screen height, not the available area, and falls back to 1080 when no screen is
// known.
static int alturaDaTela(QWidget* w) {
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 1080;
}

// Only visible, enabled windows are disabled and remembered, so re-enabling never enables a window
// that was already disabled for another reason.
void TfrmMensagemCustom::desabilitaOutrasJanelas() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == this || !w->isVisible() || !w->isEnabled())
            continue;
        w->setEnabled(false);
        WindowsList.append(w);
    }
}

void TfrmMensagemCustom::reabilitaJanelas() {
    // The list is copied and cleared first, so a second call (hide after Fechar, then the
    // destructor) does nothing. QPointer skips windows destroyed meanwhile.
    const auto lista = WindowsList;
    WindowsList.clear();
    for (const QPointer<QWidget>& w : lista)
        if (w)
            w->setEnabled(true);
}

void TfrmMensagemCustom::hideEvent(QHideEvent* ev) {
    // However the window goes (Escape, the bar, the close box), the windows it
    // disabled take input again.
    reabilitaJanelas();
    QDialog::hideEvent(ev);
}

// Returns at once. processEvents lets the window paint before control goes back to the caller.
void TfrmMensagemCustom::MensagemStatus(TTipoMensagem ATipo, const QString& ATitulo,
                                        const QString& AMensagem) {
    TfrmMensagemCustom* f = novaInstancia();
    f->desabilitaOutrasJanelas();
    f->lblTitulo->setText(ATitulo);
    f->setTamanhoTexto(15, false);
    f->mmDescricao->setPlainText(AMensagem);
    TipoMensagem = ATipo;
    f->ajustaAltura(alturaDaTela(f));
    f->show();
    f->aplicaTipo(ATipo);
    f->repaint();
    f->raise();
    f->activateWindow();
    QApplication::processEvents();
}

// exec() blocks until the window closes; this call disables no other windows itself.
void TfrmMensagemCustom::MensagemStatusModal(TTipoMensagem ATipo, const QString& ATitulo,
                                             const QString& AMensagem) {
    TfrmMensagemCustom* f = novaInstancia();
    f->lblTitulo->setText(ATitulo);
    f->setTamanhoTexto(12, false);
    f->mmDescricao->setPlainText(AMensagem);
    TipoMensagem = ATipo;
    f->ajustaAltura(alturaDaTela(f));
    f->aplicaTipo(ATipo);
    f->exec();
}

// ATipo only chooses the colour (COR_ERRO for tmErro, COR_CONFIRMATION otherwise). The icon is
// always 4, and the caller waits in exec() until an answer closes the window.
void TfrmMensagemCustom::MensagemConfimation(TTipoMensagem ATipo, const QString& ATitulo,
                                             const QString& AMensagem, TTipoBotao BtnDefault) {
    TfrmMensagemCustom* f = novaInstancia();
    f->lblTitulo->setText(ATitulo);
    f->setTamanhoTexto(20, true);
    f->mmDescricao->setPlainText(AMensagem);
    f->setIcone(4);

    f->fConfirmacao = true;
    f->pnlStatus->setText(QString());
    f->pnlStatus->setCursor(Qt::ArrowCursor);
    f->btnSim->show();
    f->btnNao->show();
    TipoMensagem = tmConfirmation;
    // The window is narrowed to 714 pixels before ajustaAltura(), so the lines are counted at the
    // width actually shown.
    f->setFixedSize(LARGURA - 150, f->height());

    f->ajustaAltura(alturaDaTela(f));
    f->marcaPadrao(BtnDefault, true);

    const QColor cor = corWindows(ATipo == tmErro ? COR_ERRO : COR_CONFIRMATION);
    f->setCorTitulo(cor);
    f->setCorBotao(f->btnSim, cor);
    f->setCorBotao(f->btnNao, CINZA_NAO);
    // Called after the button colours, so that the gray NÃO survives: setCorTexto() reapplies both
    // panels from their stored colours.
    f->setCorTexto(cor);
    f->exec();
}

// Closing hides the window, which ends a running exec() and triggers hideEvent.
void TfrmMensagemCustom::Fechar() {
    if (!sInstancia)
        return;
    sInstancia->reabilitaJanelas();
    sInstancia->close();
}

// The underline marks the default answer. Both panels get the same font apart from the underline.
void TfrmMensagemCustom::marcaPadrao(TTipoBotao botao, bool foco) {
    QLabel* marcado = botao == tbSim ? btnSim : btnNao;
    QLabel* outro = botao == tbSim ? btnNao : btnSim;
    QFont f = marcado->font();
    f.setUnderline(true);
    marcado->setFont(f);
    f.setUnderline(false);
    outro->setFont(f);
    if (foco)
        marcado->setFocus(Qt::OtherFocusReason);
}

void TfrmMensagemCustom::responde(bool sim) {
    Resultado = sim;
    Fechar();
}

// Returns true when the key was consumed.
bool TfrmMensagemCustom::trataTecla(QKeyEvent* ev) {
    if (!fConfirmacao) {
        // The answer keys mean nothing while no answers are offered.
        if (ev->key() == Qt::Key_Escape) {
            Fechar();
            return true;
        }
        return false;
    }
    switch (ev->key()) {
    case Qt::Key_Escape:
        return true; // a question must be answered
    case Qt::Key_S:
        responde(true);
        return true;
    case Qt::Key_N:
        responde(false);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With neither panel focused, Return picks the underlined default.
        if (btnSim->hasFocus())
            responde(true);
        else if (btnNao->hasFocus())
            responde(false);
        else
            responde(btnSim->font().underline());
        return true;
    case Qt::Key_Left:
        marcaPadrao(tbSim, true);
        return true;
    case Qt::Key_Right:
        marcaPadrao(tbNao, true);
        return true;
    default:
        return false;
    }
}

void TfrmMensagemCustom::keyPressEvent(QKeyEvent* ev) {
    if (!trataTecla(ev))
        QDialog::keyPressEvent(ev);
}

// A key pressed on any child goes through trataTecla() first. A release on an answer panel counts
// only during a confirmation, and a release on the bar closes the window only outside one.
bool TfrmMensagemCustom::eventFilter(QObject* obj, QEvent* ev) {
    if (ev->type() == QEvent::KeyPress && trataTecla(static_cast<QKeyEvent*>(ev)))
        return true;
    if (ev->type() == QEvent::MouseButtonRelease) {
        if (obj == btnSim && fConfirmacao) {
            responde(true);
            return true;
        }
        if (obj == btnNao && fConfirmacao) {
            responde(false);
            return true;
        }
        if (obj == pnlStatus && !fConfirmacao) {
            Fechar();
            return true;
        }
    }
    return QDialog::eventFilter(obj, ev);
}

#include "app/TCircularProgress.h"
#include <QEvent>
#include <QPainter>
#include <QtMath>

namespace {

// Start of the moving arc at step 0, in 1/16 degrees; it turns clockwise.
constexpr int ANGULO_INICIAL = 90 * 16;

int anguloDoPasso(int passo) {
    return (ANGULO_INICIAL - passo * (360 * 16 / TCircularProgress::PASSOS_VOLTA)) % (360 * 16);
}

} // namespace

TCircularProgress::TCircularProgress(QWidget* parent) : QWidget(parent) {
    // Every pixel comes from a frame that already holds the parent's look, so
    // nothing behind the indicator has to be painted again for each tick.
    setAttribute(Qt::WA_OpaquePaintEvent);
    fTimer.setInterval(INTERVALO_QUADRO);
    connect(&fTimer, &QTimer::timeout, this, [this] {
        fPasso = (fPasso + 1) % PASSOS_VOLTA;
        update();
    });
}

void TCircularProgress::setText(const QString& text) {
    if (text == fText)
        return;
    fText = text;
    descartaQuadros();
    update();
}

void TCircularProgress::setAnimate(bool on) {
    if (on == fAnimado)
        return;
    fAnimado = on;
    if (!on)
        fQuadros.clear();
    atualizaTimer();
    update();
}

void TCircularProgress::setColor(const QColor& c) {
    if (c == fColor)
        return;
    fColor = c;
    descartaQuadros();
    update();
}

void TCircularProgress::atualizaTimer() {
    if (fAnimado && isVisible() && !(fJanela && fJanela->isMinimized()))
        fTimer.start();
    else
        fTimer.stop();
}

void TCircularProgress::showEvent(QShowEvent* ev) {
    QWidget::showEvent(ev);
    // The parent's look is copied into the frames and the window may be
    // minimised: both are watched while the indicator is shown.
    for (QWidget* w : {parentWidget(), window()})
        if (w && w != this)
            w->installEventFilter(this);
    fJanela = window() != this ? window() : nullptr;
    atualizaTimer();
}

void TCircularProgress::hideEvent(QHideEvent* ev) {
    QWidget::hideEvent(ev);
    atualizaTimer();
    // Hidden for hours in the notification area: the frames are not kept.
    if (!isVisible())
        descartaQuadros();
}

void TCircularProgress::resizeEvent(QResizeEvent* ev) {
    QWidget::resizeEvent(ev);
    descartaQuadros();
}

void TCircularProgress::moveEvent(QMoveEvent* ev) {
    QWidget::moveEvent(ev);
    descartaQuadros(); // another part of the parent lies behind it now
}

void TCircularProgress::changeEvent(QEvent* ev) {
    QWidget::changeEvent(ev);
    switch (ev->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
        descartaQuadros();
        update();
        break;
    default:
        break;
    }
}

bool TCircularProgress::eventFilter(QObject* watched, QEvent* ev) {
    // Its style, palette and state reach the indicator as its own change
    // events; a new height may stretch its gradient with the indicator in place.
    if (watched == parentWidget() && ev->type() == QEvent::Resize) {
        descartaQuadros();
        update();
    }
    if (watched == fJanela && ev->type() == QEvent::WindowStateChange)
        atualizaTimer();
    return QWidget::eventFilter(watched, ev);
}

void TCircularProgress::descartaQuadros() {
    fFundo = QPixmap();
    fParado = QPixmap();
    fQuadros.clear();
}

const QPixmap& TCircularProgress::quadro() {
    const qreal dpr = devicePixelRatioF();
    // Moved to a screen of another scale: the frames are redrawn for it.
    if (!fFundo.isNull() && fFundo.devicePixelRatio() != dpr)
        descartaQuadros();
    QPixmap& alvo = [&]() -> QPixmap& {
        if (!fAnimado)
            return fParado;
        if (fQuadros.empty())
            fQuadros.resize(PASSOS_VOLTA);
        return fQuadros[fPasso];
    }();
    if (!alvo.isNull())
        return alvo;

    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (fFundo.isNull()) {
        // What the parent paints here, as a see-through indicator would show it.
        fFundo = QPixmap(pixels);
        fFundo.setDevicePixelRatio(dpr);
        QWidget* pai = parentWidget();
        if (pai) {
            fFundo.fill(pai->palette().color(pai->backgroundRole()));
            pai->render(&fFundo, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
        } else {
            fFundo.fill(palette().color(backgroundRole()));
        }
    }
    alvo = fFundo.copy();
    alvo.setDevicePixelRatio(dpr);
    QPainter p(&alvo);
    desenha(p, fAnimado ? anguloDoPasso(fPasso) : ANGULO_INICIAL);
    return alvo;
}

void TCircularProgress::paintEvent(QPaintEvent*) {
    const QPixmap& q = quadro();
    QPainter p(this);
    p.drawPixmap(0, 0, q);
}

void TCircularProgress::desenha(QPainter& p, int angulo) const {
    p.setRenderHint(QPainter::Antialiasing);

    const int side = qMin(width(), height());
    const qreal pen = qMax<qreal>(4.0, side / 18.0);
    QRectF ring((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    ring.adjust(pen / 2 + 1, pen / 2 + 1, -pen / 2 - 1, -pen / 2 - 1);

    // The track is always drawn so that the idle state still reads as a gauge.
    QColor track = fColor;
    track.setAlphaF(0.18);
    p.setPen(QPen(track, pen, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(ring);

    if (fAnimado) {
        // A bright head leading clockwise with a tail fading out behind it.
        QConicalGradient grad(ring.center(), angulo / 16.0);
        QColor tail = fColor;
        tail.setAlphaF(0.0);
        grad.setColorAt(0.0, fColor);
        grad.setColorAt(0.75, tail);
        grad.setColorAt(1.0, tail);
        p.setPen(QPen(QBrush(grad), pen, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(ring, angulo, 270 * 16);
        // Round head drawn on its own so the gradient seam stays hidden.
        const qreal rad = qDegreesToRadians(angulo / 16.0);
        const QPointF head(ring.center().x() + ring.width() / 2 * qCos(rad),
                           ring.center().y() - ring.height() / 2 * qSin(rad));
        p.setPen(Qt::NoPen);
        p.setBrush(fColor);
        p.drawEllipse(head, pen / 2, pen / 2);
    } else {
        QColor idle = fColor;
        idle.setAlphaF(0.45);
        p.setPen(QPen(idle, pen, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(ring, 90 * 16, 360 * 16);
    }

    QString shown = fText;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Sized in points for this widget's screen; the frame being a pixmap of
    // its own resolution, the same pixel size is asked of it.
    QFont f = font();
    f.setBold(true);
    const qreal pontos = qMax<qreal>(7.0, side / 12.5 * 72.0 / qMax(1, logicalDpiY()));
    f.setPointSizeF(pontos * logicalDpiY() / qMax(1, p.device()->logicalDpiY()));
    p.setFont(f);
    p.setPen(fColor);
    p.drawText(ring, Qt::AlignCenter, shown);
}

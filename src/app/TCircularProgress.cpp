#include "app/TCircularProgress.h"
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

TCircularProgress::TCircularProgress(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    fTimer.setInterval(30);
    connect(&fTimer, &QTimer::timeout, this, [this] {
        fAngle = (fAngle - 6 * 16) % (360 * 16);
        update();
    });
}

void TCircularProgress::setText(const QString& text) {
    if (text == fText)
        return;
    fText = text;
    update();
}

void TCircularProgress::setAnimate(bool on) {
    if (on == fAnimado)
        return;
    fAnimado = on;
    atualizaTimer();
    update();
}

void TCircularProgress::atualizaTimer() {
    if (fAnimado && isVisible())
        fTimer.start();
    else
        fTimer.stop();
}

void TCircularProgress::showEvent(QShowEvent* ev) {
    QWidget::showEvent(ev);
    atualizaTimer();
}

void TCircularProgress::hideEvent(QHideEvent* ev) {
    QWidget::hideEvent(ev);
    atualizaTimer();
}

void TCircularProgress::setColor(const QColor& c) {
    fColor = c;
    update();
}

void TCircularProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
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
        QConicalGradient grad(ring.center(), fAngle / 16.0);
        QColor tail = fColor;
        tail.setAlphaF(0.0);
        grad.setColorAt(0.0, fColor);
        grad.setColorAt(0.75, tail);
        grad.setColorAt(1.0, tail);
        p.setPen(QPen(QBrush(grad), pen, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(ring, fAngle, 270 * 16);
        // Round head drawn on its own so the gradient seam stays hidden.
        const qreal rad = qDegreesToRadians(fAngle / 16.0);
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
    QFont f = font();
    f.setBold(true);
    f.setPointSizeF(qMax<qreal>(7.0, side / 12.5 * 72.0 / qMax(1, logicalDpiY())));
    p.setFont(f);
    p.setPen(fColor);
    p.drawText(ring, Qt::AlignCenter, shown);
}

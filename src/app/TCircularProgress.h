#pragma once
#include <QColor>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <vector>

// State indicator of the main window: a ring that spins while animated, with
// a short (possibly two-line) text in its middle.
//
// A monitor shows this for hours, so a frame must cost next to nothing: each
// look (the still ring, or one step of the turn) is drawn once into a pixmap,
// over a copy of what the parent paints behind the indicator, and after that
// a tick is one opaque copy. The copies go whenever size, colour, text, font
// or the parent's look change, and while the indicator is not on screen.
class TCircularProgress : public QWidget {
    Q_OBJECT
  public:
    explicit TCircularProgress(QWidget* parent = nullptr);

    QString text() const { return fText; }
    // Line breaks (CR LF or LF) split the text into centred lines.
    void setText(const QString& text);

    bool animate() const { return fAnimado; }
    void setAnimate(bool on);

    QColor color() const { return fColor; }
    void setColor(const QColor& c);

    // Whether frames are ticking now: only while animated and on screen.
    bool girando() const { return fTimer.isActive(); }

    // One turn in this many steps of INTERVALO_QUADRO ms each.
    static constexpr int PASSOS_VOLTA = 24;
    static constexpr int INTERVALO_QUADRO = 75;

    QSize sizeHint() const override { return {150, 150}; }
    QSize minimumSizeHint() const override { return {90, 90}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void changeEvent(QEvent*) override;
    bool eventFilter(QObject* watched, QEvent* ev) override;

  private:
    // The indicator as it looks at this start of the moving arc (1/16 degrees).
    void desenha(QPainter& p, int angulo) const;
    const QPixmap& quadro();
    void descartaQuadros();

    QString fText;
    QColor fColor = Qt::white;
    // The frames only tick while the indicator is on screen: a monitor that
    // sits in the notification area for days, or minimised, should not wake
    // up for them.
    void atualizaTimer();
    bool fAnimado = false;
    QTimer fTimer;
    QWidget* fJanela = nullptr;    // top-level whose minimising is watched
    int fPasso = 0;                // step of the turn shown now
    QPixmap fFundo;                // what the parent paints behind the indicator
    QPixmap fParado;               // the still ring
    std::vector<QPixmap> fQuadros; // the turn, one per step, drawn when first shown
};

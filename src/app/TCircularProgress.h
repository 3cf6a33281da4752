#pragma once
#include <QColor>
#include <QTimer>
#include <QWidget>

// State indicator of the main window: a ring that spins while animated, with
// a short (possibly two-line) text in its middle.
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

    QSize sizeHint() const override { return {150, 150}; }
    QSize minimumSizeHint() const override { return {90, 90}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    QString fText;
    QColor fColor = Qt::white;
    // The frames only tick while the indicator is on screen: a monitor that
    // sits in the notification area for days should not wake up for them.
    void atualizaTimer();
    bool fAnimado = false;
    QTimer fTimer;
    int fAngle = 90 * 16; // start of the moving arc, in 1/16 degrees
};

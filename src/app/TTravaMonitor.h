#pragma once
#include <QString>

// One monitor per settings folder: the monitoring cycle (window or --headless)
// and --sync-once hold an exclusive flock on a file in the settings folder while
// they work, with their pid written inside so that a second one can say who
// holds it. The kernel drops the lock when the holder dies, so a crash never
// leaves the folder locked.
class TTravaMonitor {
  public:
    enum class TResultado {
        Adquirida,
        Ocupada, // another live process holds it
        Erro,    // could not be taken for another reason (permissions, full disk, ...)
        Livre,   // only from verifica(): nobody holds it
    };

    inline static const QString ARQUIVO = QStringLiteral("Norvalis.monitor.lock");

    TTravaMonitor() = default;
    ~TTravaMonitor();
    TTravaMonitor(const TTravaMonitor&) = delete;
    TTravaMonitor& operator=(const TTravaMonitor&) = delete;

    // Tries once, without waiting. On failure mensagem() says why.
    TResultado adquire();
    void libera();
    bool adquirida() const { return fFd >= 0; }
    QString mensagem() const { return fMensagem; }

    // Without taking it: whether a monitor holds the settings folder (Ocupada,
    // APid its pid or 0 when unknown), nobody does (Livre), or it cannot be told (Erro).
    // AMensagem gets the text that adquire() would give.
    static TResultado verifica(qint64* APid, QString* AMensagem);
    static QString caminho();

  private:
    int fFd = -1;
    QString fMensagem;
};

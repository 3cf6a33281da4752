#pragma once
#include <QString>

// One monitor per settings folder: the monitoring cycle (window or --headless)
// and --sync-once hold an exclusive flock on the settings folder itself while
// they work. Nothing is written for it, so a folder the service may only read
// (/etc/norvalis under systemd) works too; the kernel drops the lock when the
// holder ends, however it ends, and names the holder in /proc/locks.
class TTravaMonitor {
  public:
    enum class TResultado {
        Adquirida,
        Ocupada, // another process holds it
        Erro,    // could not be taken for another reason (permissions, ...)
        Livre,   // only from verifica(): nobody holds it
    };

    TTravaMonitor() = default;
    ~TTravaMonitor();
    TTravaMonitor(const TTravaMonitor&) = delete;
    TTravaMonitor& operator=(const TTravaMonitor&) = delete;

    // Tries once, without waiting. On failure mensagem() says why.
    TResultado adquire();
    void libera();
    bool adquirida() const { return fFd >= 0; }
    QString mensagem() const { return fMensagem; }

    // Without touching the lock: whether a monitor holds the settings folder
    // (Ocupada, APid its pid or 0 when unknown), nobody does (Livre), or it
    // cannot be told (Erro). AMensagem gets the text that adquire() would give.
    static TResultado verifica(qint64* APid, QString* AMensagem);

  private:
    int fFd = -1;
    QString fMensagem;
};

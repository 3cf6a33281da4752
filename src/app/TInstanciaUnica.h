#pragma once
#include <QString>
#include <functional>
#include <memory>

class QLockFile;
class QLocalServer;

// The rule that only one copy of the monitor runs per user session, unless
// GERAL/EXECUTAVEL_DUPLICADO allows more. The marker is a lock file in the
// user's runtime folder; the kernel-visible owner makes a lock left by a
// process that died count as free.
class TInstanciaUnica {
  public:
    TInstanciaUnica();
    ~TInstanciaUnica();

    // Path of the marker: <runtime folder>/Norvalis.lock.
    static QString caminhoMarcador();
    // GERAL/EXECUTAVEL_DUPLICADO of Config.ini; an unreadable file counts as 0.
    static bool duplicadoPermitido();

    // Takes the marker; false when another live copy holds it.
    bool adquire();

    // The copy holding the marker listens on a local socket beside it
    // (<runtime folder>/Norvalis.sock, owner only); a second start calls it, and
    // aoChamado runs on the event loop of this thread. Needs the application object.
    void escuta(std::function<void()> aoChamado);
    // Asks the running copy to show its window; false when nothing answered.
    static bool chamaCopiaEmExecucao(int AEsperaMs = 3000);
    static QString caminhoSocket();

  private:
    std::unique_ptr<QLockFile> fLock;
    std::unique_ptr<QLocalServer> fServidor;
};

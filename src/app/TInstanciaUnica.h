#pragma once
#include <QString>
#include <memory>

class QLockFile;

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

  private:
    std::unique_ptr<QLockFile> fLock;
};

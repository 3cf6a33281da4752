#include "app/TInstanciaUnica.h"
#include "util/THelperSystem.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

TInstanciaUnica::TInstanciaUnica() = default;
TInstanciaUnica::~TInstanciaUnica() = default;

QString TInstanciaUnica::caminhoMarcador() {
    QString pasta = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (pasta.isEmpty())
        pasta = QDir::tempPath();
    return QDir(pasta).filePath(QStringLiteral("Norvalis.lock"));
}

bool TInstanciaUnica::duplicadoPermitido() {
    try {
        return THelperSystem::LeInteger(QString(), QStringLiteral("GERAL"),
                                        QStringLiteral("EXECUTAVEL_DUPLICADO"), 0) != 0;
    } catch (...) {
        return false;
    }
}

bool TInstanciaUnica::adquire() {
    // QLockFile tells a live owner from a dead one by the process name it
    // wrote; that name must be this executable's even before the application
    // object exists.
    if (QCoreApplication::applicationName().isEmpty())
        QCoreApplication::setApplicationName(
            QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), -1));
    fLock = std::make_unique<QLockFile>(caminhoMarcador());
    // A running monitor never refreshes its marker, so age must not make it stale.
    fLock->setStaleLockTime(0);
    return fLock->tryLock(0);
}

#include "app/TInstanciaUnica.h"
#include "util/Config.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace {
const QByteArray PEDIDO_MOSTRAR = "mostrar\n";
}

TInstanciaUnica::TInstanciaUnica() = default;
TInstanciaUnica::~TInstanciaUnica() = default;

QString TInstanciaUnica::caminhoMarcador() {
    QString pasta = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (pasta.isEmpty())
        pasta = QDir::tempPath();
    return QDir(pasta).filePath(QStringLiteral("Norvalis.lock"));
}

QString TInstanciaUnica::caminhoSocket() {
    return QFileInfo(caminhoMarcador()).absolutePath() + QStringLiteral("/Norvalis.sock");
}

void TInstanciaUnica::escuta(std::function<void()> aoChamado) {
    fServidor = std::make_unique<QLocalServer>();
    fServidor->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever holds the marker owns the socket: one left by a dead copy goes.
    QLocalServer::removeServer(caminhoSocket());
    if (!fServidor->listen(caminhoSocket()))
        return; // the window still works; a second start then only leaves
    QObject::connect(fServidor.get(), &QLocalServer::newConnection, fServidor.get(), [this, aoChamado] {
        while (QLocalSocket* s = fServidor->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, s, [s, aoChamado] {
                // Only the one known request; anything else is dropped.
                if (s->bytesAvailable() < PEDIDO_MOSTRAR.size())
                    return;
                const QByteArray pedido = s->read(PEDIDO_MOSTRAR.size());
                s->disconnectFromServer();
                if (pedido == PEDIDO_MOSTRAR && aoChamado)
                    aoChamado();
            });
        }
    });
}

bool TInstanciaUnica::chamaCopiaEmExecucao(int AEsperaMs) {
    QLocalSocket s;
    s.connectToServer(caminhoSocket());
    if (!s.waitForConnected(AEsperaMs))
        return false;
    s.write(PEDIDO_MOSTRAR);
    const bool enviado = s.waitForBytesWritten(AEsperaMs);
    // The running copy closes when it has read the request.
    if (enviado && s.state() == QLocalSocket::ConnectedState)
        s.waitForDisconnected(AEsperaMs);
    return enviado;
}

bool TInstanciaUnica::duplicadoPermitido() {
    try {
        return Config::logico(Config::ExecutavelDuplicado);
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

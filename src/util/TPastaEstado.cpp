/*
 * Works out the folder for the monitor's runtime state and moves old state into it. pasta() picks
 * the folder by precedence: a process override set by setPasta, then environment variables, then
 * the system service's state for its administrators, then the user's XDG state folder for an
 * installed copy, else the settings folder. garante creates it with owner-only permissions,
 * adotaDono gives root-written files the owner of their folder, and migraDaConfiguracao moves
 * Estado.ini and the logs out of the settings folder once.
 */
#include "util/TPastaEstado.h"
#include "util/TArquivoRegular.h"
#include "util/THelperSystem.h"
#include "util/TServicoSistema.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QReadWriteLock>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards gOverride: setPasta writes it, and pasta() may read it from any thread.
QReadWriteLock gLock;
QString gOverride;

// Makes a path absolute, cleaned and slash-terminated, e.g. "dados/../estado" from /srv gives
// "/srv/estado/".
QString comBarra(QString dir) {
    dir = QDir::cleanPath(QDir(dir).absolutePath());
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

const QString ESTADO = QStringLiteral("Estado.ini");
const QString LOGS = QStringLiteral("logs");

// Copies a file keeping its permissions, then removes the original; a copy
// that cannot be removed stays (the new one takes over).
bool move(const QString& de, const QString& para) {
    // Rename fails across filesystems; the copy path then stands in for it.
    if (QFile::rename(de, para))
        return true;
    // Copied only when it is an ordinary file: a link to /dev/zero would never end.
    if (QFile::exists(para) || !TArquivoRegular::problema(de).isEmpty() || !QFile::copy(de, para))
        return false;
    // Failure to remove is ignored: the copy already took over.
    QFile::remove(de);
    return true;
}

} // namespace

QString TPastaEstado::pasta() {
    {
        QReadLocker trava(&gLock);
        // The override, when set, is already in comBarra form.
        if (!gOverride.isEmpty())
            return gOverride;
    }
    const QString env = qEnvironmentVariable("NORVALIS_STATE_DIR");
    if (!env.isEmpty())
        return comBarra(env);
    // systemd gives one absolute path per StateDirectory= entry, separated by ':'.
    const QString systemd = qEnvironmentVariable("STATE_DIRECTORY").section(u':', 0, 0);
    if (!systemd.isEmpty() && QDir::isAbsolutePath(systemd))
        return comBarra(systemd);
    // Both conditions are needed: the settings in use are the service's, and this process is root
    // or in their group.
    if (ServicoSistema::ehConfiguracao(THelperSystem::settingsDir()) && ServicoSistema::administra())
        return comBarra(ServicoSistema::pastaEstado());
    if (THelperSystem::copiaInstalada()) {
        QString base = qEnvironmentVariable("XDG_STATE_HOME");
        // A relative XDG_STATE_HOME is ignored, as well as an unset one.
        if (base.isEmpty() || !QDir::isAbsolutePath(base))
            base = QDir::homePath() + QStringLiteral("/.local/state");
        return comBarra(base + QStringLiteral("/norvalis"));
    }
    // Returned as settingsDir gives it, without going through comBarra.
    return THelperSystem::settingsDir();
}

void TPastaEstado::setPasta(const QString& APasta) {
    const QString absoluta = APasta.isEmpty() ? QString() : comBarra(APasta);
    QWriteLocker trava(&gLock);
    gOverride = absoluta;
}

QString TPastaEstado::caminho(const QString& ANome) {
    return pasta() + ANome;
}

QString TPastaEstado::caminhoLeitura(const QString& ANome) {
    const QString novo = caminho(ANome);
    // Example: before migration Estado.ini exists only in the settings folder, so that path is
    // returned; if neither exists the new path is, for a writer to create.
    if (QFileInfo::exists(novo))
        return novo;
    const QString antigo = THelperSystem::settingsDir() + ANome;
    return QFileInfo::exists(antigo) ? antigo : novo;
}

bool TPastaEstado::garante() {
    const QString dir = pasta();
    // An existing folder is accepted as is; its permissions are not changed.
    if (QFileInfo(dir).isDir())
        return true;
    // Logs and the last run's state are the user's business only.
    return QDir().mkpath(dir) &&
           QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TPastaEstado::adotaDono(const QString& ACaminho) {
    // Ownership can only be given away by root, so other processes return at once.
    if (::geteuid() != 0)
        return;
    const QByteArray caminho = QFile::encodeName(QDir::cleanPath(ACaminho));
    const QByteArray pai = QFile::encodeName(QFileInfo(QDir::cleanPath(ACaminho)).absolutePath());
    struct stat dono {};
    struct stat atual {};
    // A parent owned by root leaves the entry alone; lstat looks at a link itself, not its target.
    if (::stat(pai.constData(), &dono) != 0 || dono.st_uid == 0 || ::lstat(caminho.constData(), &atual) != 0)
        return;
    if (atual.st_uid != dono.st_uid || atual.st_gid != dono.st_gid) {
        // lchown changes a link rather than what it points to; its result is deliberately ignored,
        // so the call never fails visibly.
        [[maybe_unused]] const int r = ::lchown(caminho.constData(), dono.st_uid, dono.st_gid);
    }
}

QStringList TPastaEstado::migraDaConfiguracao() {
    QStringList movidos;
    const QString destino = pasta();
    const QString origem = THelperSystem::settingsDir();
    // The canonical check catches the same folder reached through links; the text check covers
    // folders that do not exist, where canonicalFilePath is empty.
    if (QFileInfo(destino).canonicalFilePath() == QFileInfo(origem).canonicalFilePath() ||
        comBarra(destino) == comBarra(origem))
        return movidos;
    // Estado.ini in the destination means the migration has already been done or a new state
    // exists.
    if (QFileInfo::exists(destino + ESTADO))
        return movidos;
    const bool temEstado = QFileInfo::exists(origem + ESTADO);
    const bool temLogs = QFileInfo(origem + LOGS).isDir();
    if (!temEstado && !temLogs)
        return movidos;
    if (!garante())
        return movidos;
    // The logs first: Estado.ini in the new folder marks the move as done.
    if (temLogs) {
        QDir().mkpath(destino + LOGS);
        QDirIterator it(origem + LOGS, {QStringLiteral("norvalis-*.log")}, QDir::Files);
        bool algum = false;
        while (it.hasNext()) {
            const QString arquivo = it.next();
            // move is written first so it runs for every file; "algum || move(...)" would stop
            // moving after the first success.
            algum = move(arquivo, destino + LOGS + u'/' + it.fileName()) || algum;
        }
        QDir(origem).rmdir(LOGS); // only when now empty
        if (algum)
            movidos << origem + LOGS;
    }
    // Estado.ini moves last, so an interrupted run is retried because the marker is still missing.
    if (temEstado && move(origem + ESTADO, destino + ESTADO))
        movidos << origem + ESTADO;
    return movidos;
}

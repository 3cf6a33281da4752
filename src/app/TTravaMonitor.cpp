/*
 * Keeps one monitor per settings folder by holding an exclusive, non-blocking flock on the
 * folder's own descriptor for as long as a TTravaMonitor keeps it open. adquire() opens the
 * folder, tries the lock once and keeps the descriptor only on success, and libera() or the
 * destructor closes it, which drops the lock. verifica() never locks: it opens the folder only to
 * learn its device and inode and looks them up in /proc/locks through detentor(). Every message
 * names the folder in native separators.
 */
#include "app/TTravaMonitor.h"
#include "util/THelperSystem.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QString pasta() {
    return QDir::cleanPath(THelperSystem::settingsDir());
}

QString erroSistema(int erro) {
    return QString::fromLocal8Bit(std::strerror(erro));
}

QString mensagemOcupada(qint64 pid) {
    const QString p = QDir::toNativeSeparators(pasta());
    if (pid > 0)
        return QStringLiteral(
                   "Outro monitor já está em execução para a pasta de configuração %1 (processo %2).")
            .arg(p)
            .arg(pid);
    return QStringLiteral("Outro monitor já está em execução para a pasta de configuração %1.").arg(p);
}

QString mensagemErro(int erro) {
    return QStringLiteral("Não foi possível obter a trava do monitor na pasta de configuração %1: %2")
        .arg(QDir::toNativeSeparators(pasta()), erroSistema(erro));
}

// O_CLOEXEC keeps a program started from this process from inheriting the descriptor, and with it
// the lock.
int abrePasta() {
    return ::open(QFile::encodeName(pasta()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The process holding an exclusive flock on the folder open as fd, read from
// /proc/locks ("1: FLOCK  ADVISORY  WRITE 1234 fe:00:1066087 0 EOF"): its pid,
// 0 when none holds one, -1 when /proc/locks cannot be read.
qint64 detentor(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return -1;
    // Builds the "major:minor:inode" field that /proc/locks prints: major and minor in hex padded
    // to two digits, the inode in decimal. For example, major 8, minor 1 and inode 42 give
    // "08:01:42".
    const QByteArray alvo = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(quint64(st.st_ino));
    for (const QByteArray& linha : locks.readAll().split('\n')) {
        // simplified() folds the column padding, so the fields are 0 "n:", 1 kind, 2 mode, 3
        // access, 4 pid and 5 device:inode.
        const QList<QByteArray> campos = linha.simplified().split(' ');
        // Waiters are listed as "1: -> FLOCK ..."; only the holder counts.
        if (campos.size() < 6 || campos.at(1) != "FLOCK" || campos.at(3) != "WRITE")
            continue;
        if (campos.at(5) == alvo)
            return campos.at(4).toLongLong();
    }
    return 0;
}

} // namespace

TTravaMonitor::~TTravaMonitor() {
    libera();
}

// Calling it again while the lock is held returns Adquirida without a second open.
TTravaMonitor::TResultado TTravaMonitor::adquire() {
    if (fFd >= 0)
        return TResultado::Adquirida;
    fMensagem.clear();
    const int fd = abrePasta();
    if (fd < 0) {
        fMensagem = mensagemErro(errno);
        return TResultado::Erro;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close() can overwrite it.
        const int erro = errno;
        if (erro == EWOULDBLOCK) {
            // detentor() gives -1 when /proc/locks is unreadable; qMax turns that into 0, so the
            // message leaves out the process number.
            fMensagem = mensagemOcupada(qMax<qint64>(0, detentor(fd)));
            ::close(fd);
            return TResultado::Ocupada;
        }
        ::close(fd);
        fMensagem = mensagemErro(erro);
        return TResultado::Erro;
    }
    // The descriptor stays open: the lock lasts exactly as long as fFd does.
    fFd = fd;
    return TResultado::Adquirida;
}

void TTravaMonitor::libera() {
    if (fFd < 0)
        return;
    ::close(fFd);
    fFd = -1;
}

TTravaMonitor::TResultado TTravaMonitor::verifica(qint64* APid, QString* AMensagem) {
    if (APid)
        *APid = 0;
    const int fd = abrePasta();
    if (fd < 0) {
        if (AMensagem)
            *AMensagem = mensagemErro(errno);
        return TResultado::Erro;
    }
    // Read only: taking even a shared lock here could turn away a monitor starting meanwhile.
    const qint64 pid = detentor(fd);
    ::close(fd);
    if (pid < 0) {
        if (AMensagem)
            *AMensagem =
                QStringLiteral("Não foi possível ler /proc/locks para saber se um monitor usa a pasta %1")
                    .arg(QDir::toNativeSeparators(pasta()));
        return TResultado::Erro;
    }
    if (pid == 0)
        return TResultado::Livre;
    if (APid)
        *APid = pid;
    if (AMensagem)
        *AMensagem = mensagemOcupada(pid);
    return TResultado::Ocupada;
}

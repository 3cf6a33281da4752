#include "app/TTravaMonitor.h"
#include "util/THelperSystem.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString erroSistema(int erro) {
    return QString::fromLocal8Bit(std::strerror(erro));
}

// The pid the holder wrote; 0 when the file holds none yet (it is written right after locking).
qint64 lePid(int fd) {
    char buffer[32] = {0};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0)
        return 0;
    return QByteArray(buffer, int(n)).trimmed().toLongLong();
}

QString mensagemOcupada(qint64 pid) {
    const QString pasta = QDir::toNativeSeparators(QDir::cleanPath(THelperSystem::settingsDir()));
    if (pid > 0)
        return QStringLiteral(
                   "Outro monitor já está em execução para a pasta de configuração %1 (processo %2).")
            .arg(pasta)
            .arg(pid);
    return QStringLiteral("Outro monitor já está em execução para a pasta de configuração %1.").arg(pasta);
}

QString mensagemErro(const QString& acao, int erro) {
    return QStringLiteral("Não foi possível %1 a trava do monitor em %2: %3")
        .arg(acao, QDir::toNativeSeparators(TTravaMonitor::caminho()), erroSistema(erro));
}

} // namespace

QString TTravaMonitor::caminho() {
    return QDir(THelperSystem::settingsDir()).filePath(ARQUIVO);
}

TTravaMonitor::~TTravaMonitor() {
    libera();
}

TTravaMonitor::TResultado TTravaMonitor::adquire() {
    if (fFd >= 0)
        return TResultado::Adquirida;
    fMensagem.clear();
    const QByteArray arquivo = QFile::encodeName(caminho());
    const int fd = ::open(arquivo.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fMensagem = mensagemErro(QStringLiteral("criar"), errno);
        return TResultado::Erro;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int erro = errno;
        if (erro == EWOULDBLOCK) {
            fMensagem = mensagemOcupada(lePid(fd));
            ::close(fd);
            return TResultado::Ocupada;
        }
        ::close(fd);
        fMensagem = mensagemErro(QStringLiteral("obter"), erro);
        return TResultado::Erro;
    }
    // The pid is what a second monitor names; a lock whose pid cannot be written
    // (full disk) is given up rather than held anonymously.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size() ||
        ::fsync(fd) != 0) {
        const int erro = errno ? errno : EIO;
        ::close(fd);
        fMensagem = mensagemErro(QStringLiteral("gravar"), erro);
        return TResultado::Erro;
    }
    fFd = fd;
    return TResultado::Adquirida;
}

void TTravaMonitor::libera() {
    if (fFd < 0)
        return;
    // The file stays: removing it would race with a monitor that just opened it.
    [[maybe_unused]] const int r = ::ftruncate(fFd, 0);
    ::close(fFd);
    fFd = -1;
}

TTravaMonitor::TResultado TTravaMonitor::verifica(qint64* APid, QString* AMensagem) {
    if (APid)
        *APid = 0;
    const QByteArray arquivo = QFile::encodeName(caminho());
    const int fd = ::open(arquivo.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return TResultado::Livre;
        if (AMensagem)
            *AMensagem = mensagemErro(QStringLiteral("ler"), errno);
        return TResultado::Erro;
    }
    // A shared lock is refused exactly while a monitor holds the exclusive one.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::close(fd);
        return TResultado::Livre;
    }
    const int erro = errno;
    TResultado r = TResultado::Erro;
    if (erro == EWOULDBLOCK) {
        const qint64 pid = lePid(fd);
        if (APid)
            *APid = pid;
        if (AMensagem)
            *AMensagem = mensagemOcupada(pid);
        r = TResultado::Ocupada;
    } else if (AMensagem) {
        *AMensagem = mensagemErro(QStringLiteral("verificar"), erro);
    }
    ::close(fd);
    return r;
}

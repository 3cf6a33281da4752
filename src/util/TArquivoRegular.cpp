#include "util/TArquivoRegular.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString mensagemDoSistema(int erro) {
    return QString::fromStdString(std::generic_category().message(erro));
}

int abre(const QByteArray& nome, int flags, mode_t modo = 0) {
    int fd;
    do
        fd = ::open(nome.constData(), flags, modo);
    while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

QString TArquivoRegular::problemaDoTipo(mode_t AModo) {
    if (S_ISREG(AModo))
        return QString();
    if (S_ISDIR(AModo))
        return QStringLiteral("é uma pasta, não um arquivo");
    const QString tipo = S_ISCHR(AModo)    ? QStringLiteral(" (é um dispositivo de caracteres)")
                         : S_ISBLK(AModo)  ? QStringLiteral(" (é um dispositivo de blocos)")
                         : S_ISFIFO(AModo) ? QStringLiteral(" (é um pipe)")
                         : S_ISSOCK(AModo) ? QStringLiteral(" (é um soquete)")
                                           : QString();
    return QStringLiteral("não é um arquivo comum") + tipo;
}

QString TArquivoRegular::problema(const QString& ACaminho) {
    struct stat info {};
    if (::stat(QFile::encodeName(ACaminho).constData(), &info) != 0)
        return QString();
    return problemaDoTipo(info.st_mode);
}

TArquivoRegular::TLeitura TArquivoRegular::le(const QString& ACaminho) {
    TLeitura r;
    const QByteArray nome = QFile::encodeName(ACaminho);
    // Looked at before opening too: opening some devices already does something (a tape rewinds).
    struct stat info {};
    if (::stat(nome.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        r.existe = true;
        r.problema = problemaDoTipo(info.st_mode);
        return r;
    }
    const int fd = abre(nome, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        r.existe = errno != ENOENT;
        r.problema = mensagemDoSistema(errno);
        return r;
    }
    r.existe = true;
    const auto falha = [&](const QString& problema) {
        ::close(fd);
        r.bytes.clear();
        r.problema = problema;
        return r;
    };
    if (::fstat(fd, &info) != 0)
        return falha(mensagemDoSistema(errno));
    if (!S_ISREG(info.st_mode))
        return falha(problemaDoTipo(info.st_mode));
    const auto grandeDemais = [](qint64 tamanho) {
        return QStringLiteral("tem %1 bytes, mais que o limite de 1 MiB (%2 bytes)")
            .arg(tamanho)
            .arg(LIMITE_LEITURA);
    };
    if (info.st_size > LIMITE_LEITURA)
        return falha(grandeDemais(info.st_size));
    // One byte past the limit tells a file that grew while it was read.
    r.bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype lidos = 0;
    for (;;) {
        if (lidos == r.bytes.size()) {
            if (lidos > LIMITE_LEITURA)
                return falha(grandeDemais(lidos));
            r.bytes.resize(qMin<qsizetype>(lidos * 2 + 4096, LIMITE_LEITURA + 1));
        }
        const ssize_t n = ::read(fd, r.bytes.data() + lidos, size_t(r.bytes.size() - lidos));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return falha(mensagemDoSistema(errno));
        if (n == 0)
            break;
        lidos += n;
    }
    ::close(fd);
    r.bytes.truncate(lidos);
    return r;
}

int TArquivoRegular::abreParaAcrescentar(const QString& ACaminho, QString* AProblema) {
    const QByteArray nome = QFile::encodeName(ACaminho);
    const auto falha = [&](const QString& problema) {
        if (AProblema)
            *AProblema = problema;
        return -1;
    };
    const QString tipo = problema(ACaminho);
    if (!tipo.isEmpty())
        return falha(tipo);
    // Without O_NONBLOCK a FIFO swapped in meanwhile would hold the open until a reader comes.
    const int fd = abre(nome, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return falha(mensagemDoSistema(errno));
    struct stat info {};
    const QString motivo = ::fstat(fd, &info) != 0 ? mensagemDoSistema(errno) : problemaDoTipo(info.st_mode);
    if (!motivo.isEmpty()) {
        ::close(fd);
        return falha(motivo);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// (QSaveFile is not used: in Qt 6.4 it renames even when its buffered data failed to reach the
// disk, replacing a good file with an empty one on a full disk.)
QString TArquivoRegular::substitui(const QString& ACaminho, const QByteArray& ABytes, bool ASomenteDono) {
    const QFileInfo info(ACaminho);
    QString alvo = ACaminho;
    if (info.isSymLink())
        alvo = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
    const QByteArray nomeAlvo = QFile::encodeName(alvo);
    struct stat antigo {};
    const bool existe = ::stat(nomeAlvo.constData(), &antigo) == 0;
    // A device is never replaced by a file of ours, nor a pipe.
    if (existe && !S_ISREG(antigo.st_mode))
        return problemaDoTipo(antigo.st_mode);
    // A file made read-only is left alone, as the system would for a direct write.
    if (existe && ::access(nomeAlvo.constData(), W_OK) != 0)
        return mensagemDoSistema(errno);

    QByteArray nomeTemporario;
    int fd = -1;
    for (int tentativa = 0; fd < 0 && tentativa < 100; ++tentativa) {
        nomeTemporario = nomeAlvo + ".tmp" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        // 0666 less the umask, as for any new file; adjusted below.
        fd = abre(nomeTemporario, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return mensagemDoSistema(errno);
    }
    if (fd < 0)
        return mensagemDoSistema(EEXIST);

    const auto desiste = [&](int erro) {
        ::close(fd);
        ::unlink(nomeTemporario.constData());
        return mensagemDoSistema(erro);
    };
    if (existe) {
        // Best effort: a copy made by another user (root) keeps the original owner.
        [[maybe_unused]] const int dono = ::fchown(fd, antigo.st_uid, antigo.st_gid);
        if (::fchmod(fd, antigo.st_mode & 07777) != 0)
            return desiste(errno);
    }
    if (ASomenteDono && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return desiste(errno);
    const char* dados = ABytes.constData();
    qsizetype faltam = ABytes.size();
    while (faltam > 0) {
        const ssize_t n = ::write(fd, dados, size_t(faltam));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return desiste(n < 0 ? errno : EIO);
        dados += n;
        faltam -= n;
    }
    if (::fsync(fd) != 0)
        return desiste(errno);
    if (::close(fd) != 0) {
        const int erro = errno;
        ::unlink(nomeTemporario.constData());
        return mensagemDoSistema(erro);
    }
    if (::rename(nomeTemporario.constData(), nomeAlvo.constData()) != 0) {
        const int erro = errno;
        ::unlink(nomeTemporario.constData());
        return mensagemDoSistema(erro);
    }
    // Make the rename itself durable; a failure here no longer risks the content.
    const int pasta =
        abre(QFile::encodeName(QFileInfo(alvo).absolutePath()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pasta >= 0) {
        ::fsync(pasta);
        ::close(pasta);
    }
    return QString();
}

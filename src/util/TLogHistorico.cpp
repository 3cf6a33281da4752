/*
 * Appends timestamped lines to one file per day under a mutex, opening the day's file lazily on
 * the first write of a new date or after a failed write. abreDia creates the folder, removes files
 * past the retention, and opens the file through TArquivoRegular so only a regular file is
 * appended to. notaResultado turns each write's outcome into a notice only when it changes between
 * failing and working. The notice is sent after the lock is released, so the callback may call
 * registra again.
 */
#include "util/TLogHistorico.h"
#include "util/TArquivoRegular.h"
#include "util/THelperSystem.h"
#include "util/Config.h"
#include "util/TPastaEstado.h"
#include <QDir>
#include <QRegularExpression>

#include <unistd.h>

TLogHistorico::TLogHistorico(const QString& APasta, TRelogio ARelogio)
    : fPasta(APasta.isEmpty() ? pastaPadrao() : APasta), fRelogio(std::move(ARelogio)) {
    // An empty clock falls back to the system clock, so fRelogio is never empty when registra
    // calls it.
    if (!fRelogio)
        fRelogio = [] { return QDateTime::currentDateTime(); };
}

QString TLogHistorico::pastaPadrao() {
    return TPastaEstado::caminho(QStringLiteral("logs"));
}

int TLogHistorico::diasRetencao() {
    return Config::inteiro(Config::DiasLog);
}

QString TLogHistorico::arquivo(const QDate& ADia) const {
    return fPasta + QStringLiteral("/norvalis-") + ADia.toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".log");
}

void TLogHistorico::registra(const QString& AValue) {
    QMutexLocker trava(&fMutex);
    const QDateTime agora = fRelogio();
    QString falha;
    // A change of date or a file closed by an earlier failure triggers a new open attempt on every
    // call, so writing resumes as soon as the cause goes away.
    if (agora.date() != fDia || !fArquivo.isOpen())
        falha = abreDia(agora.date());
    if (!fArquivo.isOpen()) {
        // The open failed; the notice is computed under the lock, because fFalhando is shared
        // between threads.
        const QString aviso = notaResultado(falha);
        trava.unlock();
        if (!aviso.isEmpty() && fAviso)
            fAviso(aviso);
        return;
    }
    QString normal = AValue;
    // CRLF must be turned into one break before lone CRs are handled; in the other order "a\r\nb"
    // would give "a", an empty line and "b" instead of two lines.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QString carimbo = agora.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss "));
    QByteArray bytes;
    // Every piece gets the same stamp; a text ending in a break yields a last stamped empty line.
    for (const QString& linha : normal.split(QLatin1Char('\n')))
        bytes += (carimbo + linha + QLatin1Char('\n')).toUtf8();
    // A short write or a failed flush both count as failure.
    if (fArquivo.write(bytes) != bytes.size() || !fArquivo.flush()) {
        falha = fArquivo.errorString();
        // Reopened on the next line, so nothing unwritten piles up in the buffer.
        fArquivo.close();
    }
    const QString aviso = notaResultado(falha);
    trava.unlock();
    if (!aviso.isEmpty() && fAviso)
        fAviso(aviso);
}

// Reports only transitions: the first failure after success, and the first success after failures;
// repeated failures or successes return an empty text.
QString TLogHistorico::notaResultado(const QString& AFalha) {
    if (!AFalha.isEmpty() && !fFalhando) {
        fFalhando = true;
        return QStringLiteral("Histórico de log não gravado em %1: %2 ...").arg(fPasta, AFalha);
    }
    if (AFalha.isEmpty() && fFalhando) {
        fFalhando = false;
        return QStringLiteral("Histórico de log voltou a ser gravado em %1 ...").arg(fPasta);
    }
    return QString();
}

QString TLogHistorico::abreDia(const QDate& ADia) {
    // The previous day's file is closed even if the new open fails; the next call then retries.
    fArquivo.close();
    fDia = ADia;
    TPastaEstado::garante();
    if (!QDir().mkpath(fPasta))
        return QStringLiteral("não foi possível criar a pasta");
    // Only has an effect when run as root, giving the folder its parent's owner.
    TPastaEstado::adotaDono(fPasta);
    // Pruning happens only when a day's file is opened, not on every line.
    removeAntigos(ADia);
    const QString caminho = arquivo(ADia);
    fArquivo.setFileName(caminho);
    // A pipe or a device in the day's place would hold the open or swallow the history.
    QString problema;
    const int fd = TArquivoRegular::abreParaAcrescentar(caminho, &problema);
    if (fd < 0)
        return QStringLiteral("%1: %2").arg(caminho, problema);
    // When the open fails QFile has not taken the descriptor, so it is closed here.
    if (!fArquivo.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fArquivo.errorString();
    }
    TPastaEstado::adotaDono(caminho);
    return QString();
}

void TLogHistorico::removeAntigos(const QDate& AHoje) {
    // Kept: today and the days before it, DIAS_LOG files in all.
    const QDate primeiro = AHoje.addDays(1 - diasRetencao());
    // The glob also matches names like norvalis-old.log; the pattern keeps only exact day names.
    static const QRegularExpression nome(QStringLiteral("^norvalis-(\\d{4}-\\d{2}-\\d{2})\\.log$"));
    const QDir dir(fPasta);
    for (const QString& f : dir.entryList({QStringLiteral("norvalis-*.log")}, QDir::Files)) {
        const QRegularExpressionMatch m = nome.match(f);
        if (!m.hasMatch())
            continue;
        const QDate dia = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
        // A name with an impossible date is left in place.
        if (dia.isValid() && dia < primeiro)
            QFile::remove(dir.filePath(f));
    }
}

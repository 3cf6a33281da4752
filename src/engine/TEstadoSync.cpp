/*
 * Keeps the sync state in an INI file in the state folder, in three sections: EXECUCAO holds the
 * last good run, the wait and the last check; CONFIRMACOES holds each family's last acknowledged
 * record; SEPARADOS holds each family's set-aside records as JSON. Reads go through le, which uses
 * TPastaEstado::caminhoLeitura. Every write goes through grava, which makes sure the folder
 * exists, writes to TPastaEstado::caminho, calls adotaDono on the file and notes success or
 * failure for tomaAvisoGravacao. Moments are stored as UTC ISO text and read back in local time,
 * and unreadable text reads as never. The Retry-After handling, the clock checks and resumo all
 * work on the TEstadoSync that le returns.
 */
#include "engine/TEstadoSync.h"
#include "engine/TFamilias.h"
#include "util/Exception.h"
#include "util/TArquivoRegular.h"
#include "util/THelperSystem.h"
#include "util/TPastaEstado.h"
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace EstadoSync {
namespace {

const QString SECAO_EXECUCAO = QStringLiteral("EXECUCAO");
const QString SECAO_CONFIRMACOES = QStringLiteral("CONFIRMACOES");
const QString CHAVE_ULTIMA_OK = QStringLiteral("ULTIMA_EXECUCAO_OK");
const QString CHAVE_AGUARDAR = QStringLiteral("AGUARDAR_ATE");
const QString CHAVE_CONFERENCIA = QStringLiteral("ULTIMA_CONFERENCIA");
const QString SECAO_SEPARADOS = QStringLiteral("SEPARADOS");
// Both the key and the reason of a set-aside record are cut to this many characters before they
// are stored.
constexpr int LIMITE_MOTIVO = 300;

// A family's records set aside, as one line of the state file: a JSON array of
// [key, reason] pairs.
QList<QPair<QString, QString>> leSeparados(const QString& texto) {
    QList<QPair<QString, QString>> out;
    const QJsonDocument doc = QJsonDocument::fromJson(texto.toUtf8());
    for (const QJsonValue& v : doc.array()) {
        const QJsonArray par = v.toArray();
        // An entry that is not a pair with a string key is skipped. Text that is not a JSON array
        // gives an empty array, so an empty or damaged line reads as no records at all.
        if (par.size() == 2 && par.at(0).isString())
            out.append({par.at(0).toString(), par.at(1).toString()});
    }
    return out;
}

QString textoSeparados(const QList<QPair<QString, QString>>& separados) {
    // No records is stored as empty text, the same text le asks for as the default of a missing
    // key, so registraSeparados sees no change and writes nothing.
    if (separados.isEmpty())
        return QString();
    QJsonArray lista;
    for (const auto& [chave, motivo] : separados)
        lista.append(QJsonArray{chave, motivo});
    return QString::fromUtf8(QJsonDocument(lista).toJson(QJsonDocument::Compact));
}

QString texto(const QDateTime& d) {
    // The moment is stored in UTC, so a change of time zone or of daylight saving does not move
    // it; for example, 10:00 local at UTC-3 is stored as 13:00 with a Z.
    return d.isValid() ? d.toUTC().toString(Qt::ISODate) : QString();
}

QDateTime momento(const QString& s) {
    if (s.isEmpty())
        return {};
    QDateTime d = QDateTime::fromString(s, Qt::ISODate);
    // Text that does not parse reads as an invalid moment, just as a missing key does.
    return d.isValid() ? d.toLocalTime() : QDateTime();
}

QString le(const QString& secao, const QString& chave) {
    return THelperSystem::LeString(TPastaEstado::caminhoLeitura(ARQUIVO), secao, chave, QString());
}

// These are shared by grava and tomaAvisoGravacao under this mutex: gFalhando says whether the
// latest write failed, and gAviso holds the notice not yet taken.
QMutex gMutexGravacao;
bool gFalhando = false;
QString gAviso;

void notaGravacao(const QString& AFalha) {
    QMutexLocker trava(&gMutexGravacao);
    // Only a change of state leaves a notice. For example, fail, fail, ok gives "não gravado" once
    // and then "voltou"; a notice not yet taken is overwritten by the next one.
    if (!AFalha.isEmpty() && !gFalhando) {
        gFalhando = true;
        gAviso = QStringLiteral("Estado da sincronização não gravado: %1 ...").arg(AFalha);
    } else if (AFalha.isEmpty() && gFalhando) {
        gFalhando = false;
        gAviso = QStringLiteral("Estado da sincronização voltou a ser gravado ...");
    }
}

// Every write of the state file goes through here, so its failures are noticed.
void grava(const QString& secao, const QString& chave, const QString& valor) {
    try {
        TPastaEstado::garante();
        THelperSystem::GravaString(TPastaEstado::caminho(ARQUIVO), secao, chave, valor);
        TPastaEstado::adotaDono(TPastaEstado::caminho(ARQUIVO));
    } catch (const std::exception& e) {
        notaGravacao(errorText(e));
        // The failure is noted and then rethrown, so callers still see it. Success is noted only
        // after all three steps have passed.
        throw;
    }
    notaGravacao(QString());
}

} // namespace

const QList<QString>& familias() {
    // Built once, on the first call, so the status table always lists the families in
    // Familias::todas() order.
    static const QList<QString> nomes = [] {
        QList<QString> n;
        for (const TFamilia* f : Familias::todas())
            n << f->nome;
        return n;
    }();
    return nomes;
}

TEstadoSync le() {
    TEstadoSync e;
    e.ultimaExecucaoOk = momento(le(SECAO_EXECUCAO, CHAVE_ULTIMA_OK));
    e.aguardarAte = momento(le(SECAO_EXECUCAO, CHAVE_AGUARDAR));
    e.ultimaConferencia = QDate::fromString(le(SECAO_EXECUCAO, CHAVE_CONFERENCIA), Qt::ISODate);
    // Only the families of Familias::todas() are read; keys of any other family in the file are
    // ignored.
    for (const TFamilia* f : Familias::todas()) {
        const QDateTime d = momento(le(SECAO_CONFIRMACOES, f->chaveTexto()));
        // A family with no valid moment is left out of the map, and resumo then does not print it.
        if (d.isValid())
            e.confirmacoes.insert(f->nome, d);
        for (const auto& [chave, motivo] : leSeparados(le(SECAO_SEPARADOS, f->chaveTexto())))
            e.separados.append({f->chaveTexto(), f->nome, chave, motivo});
    }
    return e;
}

void registraExecucaoOk(const QDateTime& AQuando) {
    grava(SECAO_EXECUCAO, CHAVE_ULTIMA_OK, texto(AQuando));
}

void registraConfirmacao(const TFamilia& AFamilia, const QDateTime& AQuando) {
    // Only the families of the status table are remembered.
    if (Familias::todas().contains(&AFamilia))
        grava(SECAO_CONFIRMACOES, AFamilia.chaveTexto(), texto(AQuando));
}

void registraSeparados(const TFamilia& AFamilia, const QList<QPair<QString, QString>>& ASeparados) {
    if (!Familias::todas().contains(&AFamilia))
        return;
    QList<QPair<QString, QString>> lista;
    for (const auto& [chave, motivo] : ASeparados) {
        // Records after the first LIMITE_SEPARADOS are dropped, and the given order is kept.
        if (lista.size() >= LIMITE_SEPARADOS)
            break;
        lista.append({chave.left(LIMITE_MOTIVO), motivo.left(LIMITE_MOTIVO)});
    }
    const QString texto = textoSeparados(lista);
    // A run at rest writes nothing: only a change reaches the file.
    if (le(SECAO_SEPARADOS, AFamilia.chaveTexto()) == texto)
        return;
    grava(SECAO_SEPARADOS, AFamilia.chaveTexto(), texto);
}

int quantidadeSeparados(const TFamilia& AFamilia) {
    // This counts what is stored, so the result is at most LIMITE_SEPARADOS even when more records
    // were set aside.
    return int(leSeparados(le(SECAO_SEPARADOS, AFamilia.chaveTexto())).size());
}

void registraConferencia(const QDate& ADia) {
    grava(SECAO_EXECUCAO, CHAVE_CONFERENCIA, ADia.toString(Qt::ISODate));
}

void registraAguardarAte(const QDateTime& AAte) {
    grava(SECAO_EXECUCAO, CHAVE_AGUARDAR, texto(AAte));
}

QDateTime interpretaRetryAfter(const QString& AValor, const QDateTime& AAgora) {
    const QString v = AValor.trimmed();
    if (v.isEmpty())
        return {};
    // Both forms are capped at one hour after AAgora; for example, "7200" gives AAgora + 3600 s
    // and "120" gives AAgora + 120 s.
    const QDateTime limite = AAgora.addSecs(LIMITE_ESPERA_SEGUNDOS);
    bool ok = false;
    const qlonglong segundos = v.toLongLong(&ok);
    if (ok) {
        // A negative number of seconds is rejected as invalid rather than read as now.
        if (segundos < 0)
            return {};
        return segundos >= LIMITE_ESPERA_SEGUNDOS ? limite : AAgora.addSecs(segundos);
    }
    // HTTP date: the preferred form "Sun, 06 Nov 1994 08:49:37 GMT"; RFC 850 and
    // asctime forms are obsolete and not accepted.
    QDateTime d = QLocale::c().toDateTime(v, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!d.isValid())
        return {};
    // The pattern ends in GMT, so the parsed fields are taken as UTC before they are compared with
    // AAgora.
    d.setTimeSpec(Qt::UTC);
    // A date already past asks for no wait beyond now.
    if (d <= AAgora)
        return AAgora;
    return d > limite ? limite : d.toLocalTime();
}

bool aguardando(const TEstadoSync& AEstado, const QDateTime& AAgora) {
    // A stored wait more than an hour ahead cannot come from interpretaRetryAfter's cap unless the
    // clock went back, so it is not honoured.
    return AEstado.aguardarAte.isValid() && AAgora < AEstado.aguardarAte &&
           !esperaAlemDoLimite(AEstado, AAgora);
}

bool esperaAlemDoLimite(const TEstadoSync& AEstado, const QDateTime& AAgora) {
    // secsTo is positive while the stored moment is still ahead; for example, a wait 90 minutes
    // ahead gives 5400, which is more than 3600.
    return AEstado.aguardarAte.isValid() && AAgora.secsTo(AEstado.aguardarAte) > LIMITE_ESPERA_SEGUNDOS;
}

bool execucaoOkAFrente(const TEstadoSync& AEstado, const QDateTime& AAgora) {
    return AEstado.ultimaExecucaoOk.isValid() &&
           AAgora.secsTo(AEstado.ultimaExecucaoOk) > TOLERANCIA_RELOGIO_SEGUNDOS;
}

QStringList avisosDeRelogio(const TEstadoSync& AEstado, const QDateTime& AAgora) {
    // These hold, for the whole process, the notices already returned, guarded by this mutex.
    static QMutex mutex;
    static QSet<QString> ditos;
    QStringList avisos;
    const QString arquivo = TPastaEstado::caminhoLeitura(ARQUIVO);
    if (esperaAlemDoLimite(AEstado, AAgora))
        avisos << QStringLiteral("Espera pedida pelo servidor até %1 (%2) ignorada: está mais de 1 hora à "
                                 "frente do relógio, que voltou desde então ...")
                      .arg(formataMomento(AEstado.aguardarAte), arquivo);
    if (execucaoOkAFrente(AEstado, AAgora))
        avisos << QStringLiteral("Última sincronização concluída em %1 (%2) ignorada nos alertas: está à "
                                 "frente do relógio, que voltou desde então ...")
                      .arg(formataMomento(AEstado.ultimaExecucaoOk), arquivo);
    // Each notice names the stored moment and the file, so a different moment makes new text and
    // is told again, while the same one is told once.
    QMutexLocker trava(&mutex);
    QStringList novos;
    for (const QString& aviso : avisos)
        if (!ditos.contains(aviso)) {
            ditos.insert(aviso);
            novos << aviso;
        }
    return novos;
}

QString mensagemAguardando(const QDateTime& AAte) {
    return QStringLiteral("Servidor pediu para aguardar até %1; sincronização agendada não iniciada ...")
        .arg(formataMomento(AAte));
}

QString tomaAvisoGravacao() {
    QMutexLocker trava(&gMutexGravacao);
    QString aviso;
    // Swapping empties gAviso under the lock, so each notice goes to only one caller.
    aviso.swap(gAviso);
    return aviso;
}

QString problemaDeGravacao() {
    const QString caminho = TPastaEstado::caminho(ARQUIVO);
    const QFileInfo info(caminho);
    // A state folder not made yet is made by the first write: what counts then is
    // whether the nearest folder that exists takes a new one.
    QString pasta = info.absolutePath();
    if (!QFileInfo(pasta).isDir()) {
        // This walks up to the nearest existing folder. The root's absolutePath is the root
        // itself, which ends the loop; for example, if /a/b/c is missing and /a exists, /a is the
        // folder checked.
        while (!QFileInfo(pasta).isDir() && QFileInfo(pasta).absolutePath() != pasta) {
            // A file where a folder of the path should be: the folder can never be made.
            if (QFileInfo(pasta).exists())
                return QStringLiteral("%1 não é uma pasta").arg(pasta);
            pasta = QFileInfo(pasta).absolutePath();
        }
        // The nearest existing folder must allow new entries to be made (write) and entered
        // (execute).
        if (::access(QFile::encodeName(pasta).constData(), W_OK | X_OK) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        return QString();
    }
    // The state file is replaced whole on every write: its folder must take a new file
    // of its size, and a file made read-only is left alone.
    if (const QString tipo = TArquivoRegular::problema(caminho); !tipo.isEmpty())
        return tipo;
    if (info.exists() && ::access(QFile::encodeName(caminho).constData(), W_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // A random base-36 suffix together with O_EXCL keeps the scratch file from reusing or
    // overwriting any existing file.
    const QByteArray teste = QFile::encodeName(caminho) + ".teste" +
                             QByteArray::number(QRandomGenerator::global()->generate(), 36);
    const int fd = ::open(teste.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // The scratch file has the current file's size, but at least 512 bytes, so a full disk shows
    // up here. For example, a 2000-byte file is tested with 2000 spaces and a missing file with
    // 512.
    const QByteArray bytes(int(qMax<qint64>(info.exists() ? info.size() : 0, 512)), ' ');
    int erro = 0;
    // errno is cleared first, so a short write that sets no errno is still reported, as EIO.
    errno = 0;
    if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0)
        erro = errno ? errno : EIO;
    // close can report a delayed write error, but an error found earlier is the one reported.
    if (::close(fd) != 0 && !erro)
        erro = errno;
    ::unlink(teste.constData());
    return erro ? QString::fromLocal8Bit(std::strerror(erro)) : QString();
}

QString formataMomento(const QDateTime& AMomento) {
    if (!AMomento.isValid())
        return QStringLiteral("nunca");
    return AMomento.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

} // namespace EstadoSync

#include "engine/TRestClient.h"

namespace EstadoSync {

void registraResposta(const TRestResponse& AResposta) {
    // Only a 429 with a Retry-After header changes the stored wait; any other answer leaves an
    // earlier wait in place.
    if (AResposta.StatusCode != 429 || AResposta.RetryAfter.isEmpty())
        return;
    try {
        const QDateTime ate = interpretaRetryAfter(AResposta.RetryAfter, QDateTime::currentDateTime());
        // Text that does not parse stores nothing, so the previous wait is kept.
        if (ate.isValid())
            registraAguardarAte(ate);
    } catch (...) {
    }
}

} // namespace EstadoSync

namespace EstadoSync {

QString resumo(const TEstadoSync& AEstado, const QDateTime& AAgora,
               const std::function<QString(const QDateTime&, const QDateTime&)>& AIdade) {
    // A valid moment gets AIdade's text in parentheses when AIdade is given and returns text; an
    // invalid moment prints "nunca".
    auto momentoComIdade = [&](const QDateTime& d) {
        if (!d.isValid())
            return formataMomento(d);
        const QString idade = AIdade ? AIdade(d, AAgora) : QString();
        return idade.isEmpty() ? formataMomento(d) : QStringLiteral("%1 (%2)").arg(formataMomento(d), idade);
    };
    QString out = QStringLiteral("\nÚltima sincronização concluída: %1\n")
                      .arg(momentoComIdade(AEstado.ultimaExecucaoOk));
    out += QStringLiteral("Último registro confirmado:\n");
    if (AEstado.confirmacoes.isEmpty())
        out += QStringLiteral("  nenhum\n");
    // Families are printed in familias() order, not in the map's key order.
    for (const QString& f : familias())
        if (AEstado.confirmacoes.contains(f))
            out += QStringLiteral("  %1  %2\n")
                       .arg(f.leftJustified(34), momentoComIdade(AEstado.confirmacoes.value(f)));
    // The wait is printed only while aguardando holds, so a past wait, or one ignored after the
    // clock went back, is left out.
    if (aguardando(AEstado, AAgora))
        out +=
            QStringLiteral("Servidor pediu para aguardar até %1\n").arg(formataMomento(AEstado.aguardarAte));
    if (!AEstado.separados.isEmpty()) {
        out += QStringLiteral("Registros separados na última sincronização (ficam pendentes até serem "
                              "corrigidos no banco):\n");
        for (const TRegistroSeparado& r : AEstado.separados)
            out += QStringLiteral("  %1 %2: %3\n").arg(r.nome, r.chave, r.motivo);
    }
    return out;
}

} // namespace EstadoSync

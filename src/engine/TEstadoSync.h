#pragma once
#include "util/Constantes.h"
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

struct TFamilia;

// What the monitor remembers between runs and restarts, kept in Estado.ini in
// the state folder (TPastaEstado; never in the source database): when a run last ended
// normally, when each document family last had a record acknowledged, and until
// when the cloud service asked us to wait (its last Retry-After). Every write
// replaces the file whole, so a crash leaves the old or the new state.
// A record the last run of its family set aside: left pending because its own
// data could not be read or written.
struct TRegistroSeparado {
    QString familia; // the family's key (NFCE, ...)
    QString nome;    // the family's name (NFC-e, ...)
    QString chave;   // the record's key, its values joined by "_"
    QString motivo;
};

struct TEstadoSync {
    QDateTime ultimaExecucaoOk;            // invalid: never
    QMap<QString, QDateTime> confirmacoes; // family name -> last acknowledged record
    QDateTime aguardarAte;                 // invalid: no wait asked
    QList<TRegistroSeparado> separados;    // in the state file's family order
    QDate ultimaConferencia; // the day the monitor last compared the cloud's sales; invalid: never
};

namespace EstadoSync {

inline const QString ARQUIVO = QStringLiteral("Estado.ini");

// Family names, as the status table prints them, in a fixed order.
const QList<QString>& familias();

TEstadoSync le();
void registraExecucaoOk(const QDateTime& AQuando);
void registraConfirmacao(const TFamilia& AFamilia, const QDateTime& AQuando);
void registraAguardarAte(const QDateTime& AAte);
void registraConferencia(const QDate& ADia);
// The records the family's step set aside in this run (aChaves and their reasons),
// replacing those of its last run; written only when they changed.
void registraSeparados(const TFamilia& AFamilia, const QList<QPair<QString, QString>>& ASeparados);
// How many records of the family its last run set aside.
int quantidadeSeparados(const TFamilia& AFamilia);
// At most this many records of a family are remembered, each reason cut to a line.
inline constexpr int LIMITE_SEPARADOS = 100;

// Retry-After as seconds or as an HTTP date, turned into a moment after AAgora,
// capped at one hour; invalid when the text is neither.
QDateTime interpretaRetryAfter(const QString& AValor, const QDateTime& AAgora);
inline constexpr int LIMITE_ESPERA_SEGUNDOS = 3600;

// Whether timed runs must still wait at AAgora.
bool aguardando(const TEstadoSync& AEstado, const QDateTime& AAgora);

// A stored moment further ahead of the clock than it could ever be was written before the
// clock went back: a wait more than LIMITE_ESPERA_SEGUNDOS ahead, a good run that ended more
// than TOLERANCIA_RELOGIO_SEGUNDOS ahead. It is ignored: aguardando does not wait for such a
// wait, and AlertaSync::motivo counts from the start of monitoring instead of such a run.
inline constexpr int TOLERANCIA_RELOGIO_SEGUNDOS = 300;
bool esperaAlemDoLimite(const TEstadoSync& AEstado, const QDateTime& AAgora);
bool execucaoOkAFrente(const TEstadoSync& AEstado, const QDateTime& AAgora);
// The log lines that say so, each stored moment told once per process; empty when none is new.
QStringList avisosDeRelogio(const TEstadoSync& AEstado, const QDateTime& AAgora);
// The log line of a timed run that was skipped.
QString mensagemAguardando(const QDateTime& AAte);

// Writes of the state file that fail are remembered: the first failure, and the
// first success after failures, leave one notice for the log (empty when there is
// none new); each notice is given once.
QString tomaAvisoGravacao();
// Whether the state file could be written now, found by writing a scratch file of its
// size beside it: empty when it can, else the reason (read-only, full disk, ...).
QString problemaDeGravacao();

// "dd/MM/yyyy HH:mm:ss" in local time, "nunca" for an invalid moment.
QString formataMomento(const QDateTime& AMomento);

} // namespace EstadoSync

class TRestResponse;
namespace EstadoSync {
// Hooks of the response handling; they never raise, so the state file can
// never change how a run ends.
// A 429 answer with Retry-After: remembers until when to wait.
void registraResposta(const TRestResponse& AResposta);
} // namespace EstadoSync

#include <functional>
namespace EstadoSync {
// The lines that norvalis --status prints after the pending table: the last
// good run, the last acknowledged record of each family and a wait in force.
// AIdade formats the age of a moment at AAgora ("há 3 min").
QString resumo(const TEstadoSync& AEstado, const QDateTime& AAgora,
               const std::function<QString(const QDateTime&, const QDateTime&)>& AIdade);
} // namespace EstadoSync

#pragma once
#include "engine/TEstadoSync.h"
#include <QDateTime>
#include <QString>

// The stale-data warning: data is not arriving when no run has ended normally
// for too long, or a pending record has waited too long. Pure decisions with
// the clock passed in, so the tray icon and --headless share them.
struct TLimitesAlerta {
    int semExecucaoMin = 15; // minutes without a run that ended normally
    int pendenteMin = 60;    // minutes the oldest pending record may wait
};

namespace AlertaSync {

// The monitor keys ALERTA_SEM_EXECUCAO (default three intervals, never below 15)
// and ALERTA_PENDENTE (default 60), in minutes.
TLimitesAlerta leLimites();

// The reason to warn at AAgora, or empty. AMaisAntigoPendente is the oldest
// pending record (invalid: none or unknown); ADesde is when monitoring began,
// which counts as the last good run when there has been none.
QString motivo(const TEstadoSync& AEstado, const QDateTime& AMaisAntigoPendente,
               const TLimitesAlerta& ALimites, const QDateTime& ADesde, const QDateTime& AAgora);

} // namespace AlertaSync

// Turns the reasons seen over time into one notification per episode: notify
// once when a reason appears, stay quiet while it lasts, and clear when a run
// ends normally and no reason is left.
class TAlertaSync {
  public:
    enum class TMudanca { Nenhuma, Ativou, Limpou };
    // A new evaluation; AExecucaoOk tells that it follows a run that ended normally.
    TMudanca avalia(const QString& AMotivo, bool AExecucaoOk);
    bool ativo() const { return fAtivo; }
    const QString& motivo() const { return fMotivo; }

  private:
    bool fAtivo = false;
    QString fMotivo;
};

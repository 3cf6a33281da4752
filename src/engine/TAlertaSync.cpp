#include "engine/TAlertaSync.h"
#include "util/Config.h"

namespace AlertaSync {

TLimitesAlerta leLimites() {
    TLimitesAlerta l;
    l.semExecucaoMin = Config::inteiro(Config::AlertaSemExecucao);
    l.pendenteMin = Config::inteiro(Config::AlertaPendente);
    return l;
}

QString motivo(const TEstadoSync& AEstado, const QDateTime& AMaisAntigoPendente,
               const TLimitesAlerta& ALimites, const QDateTime& ADesde, const QDateTime& AAgora) {
    // Before the first good run ever, the clock starts when monitoring began; so it does when
    // the last good run lies ahead of a clock that went back, or no alert would come for as
    // long as the clock went back.
    const QDateTime base =
        AEstado.ultimaExecucaoOk.isValid() && !EstadoSync::execucaoOkAFrente(AEstado, AAgora)
            ? AEstado.ultimaExecucaoOk
            : ADesde;
    if (base.isValid() && base.secsTo(AAgora) > qint64(ALimites.semExecucaoMin) * 60)
        return QStringLiteral("Nenhuma sincronização concluída desde %1")
            .arg(EstadoSync::formataMomento(base));
    if (AMaisAntigoPendente.isValid() &&
        AMaisAntigoPendente.secsTo(AAgora) > qint64(ALimites.pendenteMin) * 60)
        return QStringLiteral("Registro pendente desde %1")
            .arg(EstadoSync::formataMomento(AMaisAntigoPendente));
    return QString();
}

} // namespace AlertaSync

TAlertaSync::TMudanca TAlertaSync::avalia(const QString& AMotivo, bool AExecucaoOk) {
    if (!fAtivo) {
        if (AMotivo.isEmpty())
            return TMudanca::Nenhuma;
        fAtivo = true;
        fMotivo = AMotivo;
        return TMudanca::Ativou;
    }
    if (AExecucaoOk && AMotivo.isEmpty()) {
        fAtivo = false;
        fMotivo.clear();
        return TMudanca::Limpou;
    }
    return TMudanca::Nenhuma;
}

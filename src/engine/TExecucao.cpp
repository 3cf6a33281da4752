#include "engine/TExecucao.h"
#include "engine/TEstadoSync.h"
#include "engine/TFactoryExportacao.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

bool executaSincronizacao(const TEvLog& log, iExportacaoPtr* adapter, const TEvLog& logErro) {
    try {
        const int tipo =
            THelperSystem::LeInteger(QString(), QStringLiteral("MONITORAMENTO_BANCO"), QStringLiteral("TIPO_SOFTWARE"), 0);
        iExportacaoPtr novo = TFactoryExportacao::New(tipo);
        if (!novo)
            throw Exception(QStringLiteral("Tipo de software desconhecido: %1").arg(tipo));
        // The previous run's adapter is released only now, after the new one has connected.
        if (adapter)
            *adapter = novo;
        novo->doSetEventoLog(log);
        novo->doSyncronizaVendas();
        try {
            EstadoSync::registraExecucaoOk(QDateTime::currentDateTime());
        } catch (...) {
            // The run itself went well; a state file that cannot be written changes nothing about it.
        }
        return true;
    } catch (const std::exception& e) {
        if (logErro)
            logErro(errorText(e));
        else if (log)
            log(errorText(e));
        return false;
    }
}

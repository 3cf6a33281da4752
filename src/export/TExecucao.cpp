#include "export/TExecucao.h"
#include "engine/TEstadoSync.h"
#include "engine/TExportacaoBase.h"
#include "export/TFactoryExportacao.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

namespace {

// Settings that the run can go on without but that people must hear about: a settings
// file that cannot be read (every key then takes its default) and a batch size that
// would never send anything.
void avisaConfiguracao(const TEvLog& log) {
    if (!log)
        return;
    const QString problema = THelperSystem::ProblemaLeitura(QString());
    if (!problema.isEmpty())
        log(QStringLiteral(
                "Não foi possível ler o arquivo de configuração %1: %2; usando os valores padrão ...")
                .arg(THelperSystem::settingsPath(QString()), problema));
    const int lote = THelperSystem::LeInteger(QString(), QStringLiteral("MONITORAMENTO_BANCO"),
                                              QStringLiteral("QTDE_LOTE"), 10);
    if (lote < 1)
        log(QStringLiteral("QTDE_LOTE=%1 é menor que 1; usando 1 ...").arg(lote));
}

void avisaGravacaoDoEstado(const TEvLog& log) {
    const QString aviso = EstadoSync::tomaAvisoGravacao();
    if (!aviso.isEmpty() && log)
        log(aviso);
}

} // namespace

bool executaSincronizacao(const TEvLog& log, iExportacaoPtr* adapter, const TEvLog& logErro) {
    try {
        avisaConfiguracao(log);
        const int tipo = THelperSystem::LeInteger(QString(), QStringLiteral("MONITORAMENTO_BANCO"),
                                                  QStringLiteral("TIPO_SOFTWARE"), 0);
        iExportacaoPtr novo = TFactoryExportacao::New(tipo);
        if (!novo)
            throw Exception(QStringLiteral("Tipo de software desconhecido: %1").arg(tipo));
        // The previous run's adapter is released only now, after the new one has connected.
        if (adapter)
            *adapter = novo;
        novo->doSetEventoLog(log);
        novo->doSyncronizaVendas();
        // A run in which the server left some request unacknowledged did not bring the
        // data to the cloud, whatever the status was called: it is not a normal end.
        const auto* base = dynamic_cast<const TExportacaoBase*>(novo.get());
        if (base && base->houveRequisicaoNaoConfirmada()) {
            avisaGravacaoDoEstado(log);
            const TEvLog& erro = logErro ? logErro : log;
            if (erro)
                erro(QStringLiteral("Sincronização com requisição não confirmada pelo servidor (%1) ...")
                         .arg(base->statusNaoConfirmado()));
            return false;
        }
        // Nor is one in which the server acknowledged only part of what it was sent.
        if (base && base->registrosNaoConfirmados() > 0) {
            avisaGravacaoDoEstado(log);
            const TEvLog& erro = logErro ? logErro : log;
            if (erro)
                erro(QStringLiteral(
                         "Sincronização com %1 registros não confirmados pelo servidor; serão reenviados ...")
                         .arg(base->registrosNaoConfirmados()));
            return false;
        }
        try {
            EstadoSync::registraExecucaoOk(QDateTime::currentDateTime());
        } catch (...) {
            // The run itself went well; the failure is logged once below.
        }
        avisaGravacaoDoEstado(log);
        return true;
    } catch (const std::exception& e) {
        avisaGravacaoDoEstado(log);
        if (logErro)
            logErro(errorText(e));
        else if (log)
            log(errorText(e));
        return false;
    }
}

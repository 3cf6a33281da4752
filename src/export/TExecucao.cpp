#include "export/TExecucao.h"
#include "db/TConexaoMantida.h"
#include "engine/TEstadoSync.h"
#include "engine/TExportacaoBase.h"
#include "export/Produtos.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"
#include <QScopeGuard>

namespace {

// A settings file that cannot be read: the run goes on with every key at its default,
// but people must hear about it. (A single value out of its bounds is said by the
// settings table when it is read.)
void avisaConfiguracao(const TEvLog& log) {
    if (!log)
        return;
    const QString problema = THelperSystem::ProblemaLeitura(QString());
    if (!problema.isEmpty())
        log(QStringLiteral(
                "Não foi possível ler o arquivo de configuração %1: %2; usando os valores padrão ...")
                .arg(THelperSystem::settingsPath(QString()), problema));
}

void avisaGravacaoDoEstado(const TEvLog& log) {
    const QString aviso = EstadoSync::tomaAvisoGravacao();
    if (!aviso.isEmpty() && log)
        log(aviso);
}

} // namespace

bool executaSincronizacao(const TEvLog& log, iExportacaoPtr* adapter, const TEvLog& logErro,
                          TConexaoMantida* mantida) {
    try {
        avisaConfiguracao(log);
        const TDescritorProduto& produto = Produtos::exigeConfigurado();
        iExportacaoPtr novo = produto.cria(mantida ? mantida->toma(produto.tipo) : nullptr);
        // The previous run's adapter is released only now, after the new one has connected.
        if (adapter)
            *adapter = novo;
        // Whatever the run's end, its connection may serve the next run; a connection
        // the server dropped meanwhile is found out before that run starts.
        const auto guarda = qScopeGuard([&] {
            const auto* base = dynamic_cast<const TExportacaoBase*>(novo.get());
            if (mantida && base)
                mantida->guarda(produto.tipo, base->conexao());
        });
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

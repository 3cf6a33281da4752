#include "engine/TExecutorPassos.h"
#include "db/TFactoryDataset.h"
#include "db/TVigiaComandos.h"
#include "engine/TComandosPasso.h"
#include "engine/TEstadoSync.h"
#include "engine/TRetornoEnvio.h"
#include "util/Exception.h"
#include "util/TEncerramento.h"
#include "util/THelperSystem.h"
#include "util/TPastaEstado.h"

#include <QDateTime>
#include <QSaveFile>
#include <QSet>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
const QString SECAO = QStringLiteral("MONITORAMENTO_BANCO");

QString agora() {
    return QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
}

// A row another transaction holds or changed meanwhile (Firebird's NO WAIT marking is
// refused with "update conflicts with concurrent update"; PostgreSQL reports a deadlock).
bool conflitoComOutraTransacao(const QString& aErro) {
    const QString e = aErro.toLower();
    return e.contains(QStringLiteral("concurrent update")) || e.contains(QStringLiteral("deadlock")) ||
           e.contains(QStringLiteral("lock time-out")) || e.contains(QStringLiteral("could not serialize"));
}

// Once the process is asked to stop, the step under way may end but no other step and no
// request starts.
void paraSeEncerrando() {
    if (Encerramento::solicitado())
        throw Exception(QStringLiteral("Sincronização interrompida: encerramento solicitado"));
}

// Writes the payload to aTabela + ".json" in the state folder instead of sending it:
// UTF-8 without a byte-order mark, written whole or not at all.
void gravaArquivo(const QByteArray& aUtf8, const QString& aTabela) {
    QByteArray bytes = TEnvioNuvem::corpo(aUtf8);
    bytes.append("\r\n");
    TPastaEstado::garante();
    const QString caminho = TPastaEstado::caminho(aTabela + QStringLiteral(".json"));
    QSaveFile arquivo(caminho);
    if (!arquivo.open(QIODevice::WriteOnly) || arquivo.write(bytes) != bytes.size() || !arquivo.commit())
        throw Exception(QStringLiteral("Não foi possível gravar o arquivo ") + caminho +
                        QStringLiteral(": ") + arquivo.errorString());
}
} // namespace

TExecutorPassos::TExecutorPassos(iConexaoPtr aConexao, TEnvioNuvem& aEnvio, TLog aLog,
                                 std::function<QString()> aCNPJ)
    : fConexao(std::move(aConexao)), fEnvio(aEnvio), fLog(std::move(aLog)), fLeCNPJ(std::move(aCNPJ)) {
    fDSLote = TFactoryDataset::New(fConexao);
    fComandos = TFactoryDataset::New(fConexao);
    fComandos->Limite(TLimiteTempo::Marcacao);
}

TDialetoSQL TExecutorPassos::dialeto() const {
    return TDialetoSQL(fConexao->Banco());
}

void TExecutorPassos::pontoDeFalha(const char* ponto) {
    const char* alvo = std::getenv("NORVALIS_CRASH_AT");
    if (alvo && std::strcmp(alvo, ponto) == 0)
        ::kill(::getpid(), SIGKILL);
}

int TExecutorPassos::lerQtdeLote() {
    // Below 1 no step would ever send anything (0) or the query would fail (-1); the run
    // logs the held value (executaSincronizacao).
    return qMax(1, THelperSystem::LeInteger(QString(), SECAO, QStringLiteral("QTDE_LOTE"), 10));
}

void TExecutorPassos::executaProduto(const TDescritorProduto& aProduto) {
    if (!aProduto.sincroniza)
        throw Exception(MSG_NAO_IMPLEMENTADO);
    if (aProduto.marcaInicioFim)
        log(QStringLiteral("[") + agora() + QStringLiteral("] Iniciando ..."));
    if (!THelperSystem::doTestarComunicacaoInternet(Deployment::urlTesteInternet()))
        throw Exception(QStringLiteral("Esse computador não possui conexão com a internet ..."));
    // The keys are read once per key, as the run reaches the first step each switches on.
    QHash<QString, bool> ligado;
    for (const TEtapa& etapa : aProduto.etapas) {
        const QString& chave = etapa.passo->chaveSync;
        auto it = ligado.constFind(chave);
        if (it == ligado.cend())
            it = ligado.insert(chave, !chave.isEmpty() && aProduto.leSync(chave));
        if (!*it)
            continue;
        paraSeEncerrando();
        log(etapa.titulo);
        executa(*etapa.passo);
        if (!aProduto.separador.isEmpty())
            log(aProduto.separador);
    }
    if (aProduto.marcaInicioFim)
        log(QStringLiteral("[") + agora() + QStringLiteral("] Finalizado !"));
}

// Reading the batch and writing its document is one procedure for the run and
// for norvalis --previa, so that what the preview prints is what a run sends.
std::unique_ptr<TLoteEnvio> TExecutorPassos::montaDocumento(const TPasso& aPasso) {
    if (fCNPJ.isEmpty())
        fCNPJ = fLeCNPJ ? fLeCNPJ() : QString();
    if (fCNPJ.isEmpty())
        throw Exception(QStringLiteral("Não foi possível ler o CNPJ !"));
    TParams params;
    params.AddInteger(QStringLiteral("LIMITE"), lerQtdeLote());
    fDSLote->Open(TComandosPasso(aPasso, dialeto()).lote(), params);
    pontoDeFalha("lido");
    TDataSet& ds = fDSLote->Dataset();
    const bool vazio = ds.RecordCount() < 1;
    fLotesVazios[aPasso.familia->chaveTexto()] = vazio;
    if (vazio)
        return nullptr;

    auto lote = std::make_unique<TLoteEnvio>(aPasso, fConexao, fLog);
    lote->json().beginObject().member(u"cnpj", fCNPJ).key(aPasso.raiz).beginArray();
    aPasso.monta(ds, *lote);
    lote->json().endArray().endObject();
    return lote;
}

std::optional<QByteArray> TExecutorPassos::previa(const TPasso& aPasso) {
    try {
        std::unique_ptr<TLoteEnvio> lote = montaDocumento(aPasso);
        if (!lote)
            return std::nullopt;
        return lote->json().utf8();
    } catch (const std::exception& e) {
        throw wrapError(aPasso.prefixoErro, errorText(e));
    }
}

void TExecutorPassos::somenteLeitura() {
    // PostgreSQL refuses every write of this session from now on. The
    // Firebird layers read outside an explicit transaction in read-only ones.
    if (dialeto().postgreSQL())
        fComandos->ExecSQL(QStringLiteral("SELECT set_config('default_transaction_read_only', 'on', false)"));
}

void TExecutorPassos::executa(const TPasso& aPasso) {
    try {
        std::unique_ptr<TLoteEnvio> lote = montaDocumento(aPasso);
        if (!lote) {
            log(aPasso.nadaPendente);
        } else if (!aPasso.arquivo.isEmpty() &&
                   THelperSystem::LeBoolean(QString(), SECAO, QStringLiteral("GERAR_JSON"), false)) {
            gravaArquivo(lote->json().utf8(), aPasso.arquivo);
        } else {
            paraSeEncerrando();
            log(QStringLiteral("Enviando requisição ..."));
            // The writer's bytes travel as they are: the writer lets go of them
            // so that a large batch is held once while it is sent.
            QByteArray documento = lote->json().utf8();
            lote->json() = TJsonWriter();
            fEnvio.envia(std::move(documento), aPasso.url(), fLog);
            trataResposta(lote.get());
        }
        log(QStringLiteral("Finalizando ..."));
    } catch (const std::exception& e) {
        throw wrapError(aPasso.prefixoErro, errorText(e));
    }
}

void TExecutorPassos::trataResposta(const TLoteEnvio* aLote) {
    const TRestResponse& resposta = fEnvio.resposta();
    EstadoSync::registraResposta(resposta);
    if (resposta.StatusCode != 202)
        return;
    pontoDeFalha("confirmado");

    const TRetornoEnvio retorno = TRetornoEnvio::interpreta(resposta.Content.toUtf8());
    if (retorno.falha == TRetornoEnvio::TFalha::NaoEhObjeto)
        throw Exception(QStringLiteral("Não foi possível processar o retorno ..."));
    log(QStringLiteral("Atualizando status local ..."));
    if (retorno.falha == TRetornoEnvio::TFalha::SemRegistros)
        throw Exception(
            QStringLiteral("Retorno sem a lista \"registros\"; nenhum registro foi atualizado ..."));

    // Ids before a faulty element are marked; the fault then ends the step,
    // leaving everything after it pending.
    const QStringList confirmados = idsConfirmados(retorno, aLote ? aLote->ids() : QSet<QString>(),
                                                   [this](const QString& linha) { log(linha); });
    if (aLote && marcaConfirmados(*aLote, confirmados) > 0) {
        try {
            EstadoSync::registraConfirmacao(*aLote->passo().familia, QDateTime::currentDateTime());
        } catch (...) {
            // The state file never changes how a run ends.
        }
    }
    if (retorno.falha == TRetornoEnvio::TFalha::ElementoSemId)
        throw Exception(QStringLiteral("Value 'id' not found"));
}

int TExecutorPassos::marcaConfirmados(const TLoteEnvio& aLote, const QStringList& aIds) {
    if (aIds.isEmpty())
        return 0;
    const TPasso& passo = aLote.passo();
    // The rows in the answer's order, each once.
    QList<TLinhaEnviada> linhas;
    QSet<QString> vistos;
    QSet<QString> linhasVistas; // key values and version of each row taken, as text
    for (const QString& id : aIds) {
        if (vistos.contains(id))
            continue;
        vistos.insert(id);
        for (const TLinhaEnviada& l : aLote.linhas(id)) {
            QString marca = QString::number(l.versao);
            for (const QVariant& v : l.chave)
                marca += QChar(0x1f) + v.toString();
            if (!linhasVistas.contains(marca)) {
                linhasVistas.insert(marca);
                linhas.append(l);
            }
        }
    }
    pontoDeFalha("marcando");
    const TComandosPasso comandos(passo, dialeto());
    // A few hundred rows per statement, each statement its own commit. A row the till
    // holds is never waited for: PostgreSQL's statement passes over it, Firebird's refuses
    // at once. A refused statement is halved until the row refused stands alone: a row
    // held by another transaction then stays pending (it is being changed and travels
    // again with its new state); any other refusal ends the step after the rows before it
    // are marked, as it would had every row its own statement. A statement cancelled at
    // its bound or by a stop is not tried again: it would wait as long again.
    std::function<void(const QList<TLinhaEnviada>&)> marca = [&](const QList<TLinhaEnviada>& parte) {
        try {
            fComandos->ExecSQL(comandos.marcacao(int(parte.size())), comandos.parametrosMarcacao(parte));
            return;
        } catch (const std::exception& e) {
            const QString erro = errorText(e);
            if (TVigiaComandos::cancelado(erro))
                throw wrapError(passo.prefixoMarcacao, erro);
            if (parte.size() == 1) {
                if (!conflitoComOutraTransacao(erro))
                    throw wrapError(passo.prefixoMarcacao, erro);
                log(QStringLiteral("Registro alterado no banco durante o envio; fica pendente ..."));
                return;
            }
        }
        const qsizetype metade = parte.size() / 2;
        marca(parte.mid(0, metade));
        marca(parte.mid(metade));
    };
    const int porComando = comandos.linhasPorMarcacao();
    for (qsizetype inicio = 0; inicio < linhas.size(); inicio += porComando)
        marca(linhas.mid(inicio, porComando));
    return int(vistos.size());
}

void TExecutorPassos::marcaPorChave(const TPasso& aPasso, const QString& aId, const QString& aExtra,
                                    const TParams& aParametrosExtra) {
    if (fEnvio.status() != 202)
        return;
    // The id's own conversion: a malformed id fails before or behind the tag, as the step says.
    auto chave = [&]() -> QList<QVariant> {
        if (aPasso.chaveDoId)
            return aPasso.chaveDoId(aId);
        if (aPasso.chaves.size() == 1)
            return {aPasso.chaves[0].texto ? QVariant(aId)
                                           : QVariant::fromValue(qint64(inteiroEstrito(aId)))};
        const QStringList partes = aId.split(QLatin1Char('_'));
        if (partes.size() != aPasso.chaves.size())
            throw Exception(
                QStringLiteral("Identificador de %1 inválido: '%2'").arg(aPasso.familia->nome, aId));
        QList<QVariant> valores;
        for (qsizetype i = 0; i < partes.size(); ++i)
            valores << (aPasso.chaves[i].texto ? QVariant(partes[i])
                                               : QVariant::fromValue(qint64(inteiroEstrito(partes[i]))));
        return valores;
    };
    QList<QVariant> valores;
    if (aPasso.idSemPrefixo)
        valores = chave();
    try {
        if (!aPasso.idSemPrefixo)
            valores = chave();
        TParams params;
        for (qsizetype j = 0; j < valores.size(); ++j)
            params.Add(QStringLiteral("K%1").arg(j), valores[j]);
        for (int i = 0; i < aParametrosExtra.Count(); ++i)
            params.Add(aParametrosExtra[i].Name, aParametrosExtra[i].Value);
        fComandos->ExecSQL(TComandosPasso(aPasso, dialeto()).marcacaoPorChave(aExtra), params);
    } catch (const std::exception& e) {
        throw wrapError(aPasso.prefixoMarcacao, errorText(e));
    }
}

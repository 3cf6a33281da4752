#include "engine/TExecutorPassos.h"
#include "db/TFactoryDataset.h"
#include "db/TVigiaComandos.h"
#include "engine/TComandosPasso.h"
#include "engine/TEstadoSync.h"
#include "engine/TRetornoEnvio.h"
#include "util/Config.h"
#include "util/Exception.h"
#include "util/TArquivoRegular.h"
#include "util/TEncerramento.h"
#include "util/THelperSystem.h"
#include "util/TPastaEstado.h"
#include "util/TextoLog.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QSet>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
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

const QString MSG_INTERROMPIDA = QStringLiteral("Sincronização interrompida: encerramento solicitado");

// Once the process is asked to stop, the step under way may end but no other step and no
// request starts.
void paraSeEncerrando() {
    if (Encerramento::solicitado())
        throw Exception(MSG_INTERROMPIDA);
}

// Writes the payload to aTabela + ".json" in the state folder instead of sending it:
// UTF-8 without a byte-order mark, written whole or not at all (a full disk keeps the
// previous file and fails the step with its cause).
void gravaArquivo(const QByteArray& aUtf8, const QString& aTabela) {
    QByteArray bytes = TEnvioNuvem::corpo(aUtf8);
    bytes.append("\r\n");
    TPastaEstado::garante();
    const QString caminho = TPastaEstado::caminho(aTabela + QStringLiteral(".json"));
    const QString falha = TArquivoRegular::substitui(caminho, bytes);
    if (!falha.isEmpty())
        throw Exception(QStringLiteral("Não foi possível gravar o arquivo ") + caminho +
                        QStringLiteral(": ") + falha);
    TPastaEstado::adotaDono(caminho);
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
    // Below 1 no step would ever send anything (0) or the query would fail (-1): the
    // table holds it to 1 and says so.
    return Config::inteiro(Config::QtdeLote);
}

void TExecutorPassos::executaProduto(const TDescritorProduto& aProduto) {
    if (!aProduto.sincroniza)
        throw Exception(MSG_NAO_IMPLEMENTADO);
    if (aProduto.marcaInicioFim)
        log(QStringLiteral("[") + agora() + QStringLiteral("] Iniciando ..."));
    if (!THelperSystem::doTestarComunicacaoInternet(Deployment::urlTesteInternet()))
        throw Exception(QStringLiteral("Esse computador não possui conexão com a internet ..."));
    // What one step carried without an acknowledgement holds back the other steps of
    // this run only; the lines the run's limit left out are counted once, at its end.
    fNaoConfirmadas.clear();
    fEmProduto = true;
    const auto fim = qScopeGuard([this] { fEmProduto = false; });
    // A family that fails does not stop the ones after it: each sends what it can,
    // and the run ends as failed, naming the families that failed.
    QStringList falhas;
    QStringList familias;
    // A stop asked during the run ends it as failed, whatever the steps before did.
    bool interrompida = false;
    // The keys are read once per key, as the run reaches the first step each switches on.
    QHash<QString, bool> ligado;
    for (const TEtapa& etapa : aProduto.etapas) {
        const QString& chave = etapa.passo->chaveSync;
        auto it = ligado.constFind(chave);
        if (it == ligado.cend())
            it = ligado.insert(chave, !chave.isEmpty() && aProduto.leSync(chave));
        if (!*it)
            continue;
        // Asked to stop: no new step, no new request.
        if (Encerramento::solicitado()) {
            interrompida = true;
            break;
        }
        log(etapa.titulo);
        try {
            executa(*etapa.passo);
        } catch (const std::exception& e) {
            falhas << errorText(e);
            familias << etapa.passo->familia->nome;
            if (Encerramento::solicitado()) {
                interrompida = true;
                break;
            }
            log(QStringLiteral("Falha em %1; a sincronização segue com as próximas famílias ...")
                    .arg(etapa.passo->familia->nome));
        }
        if (!aProduto.separador.isEmpty())
            log(aProduto.separador);
    }
    fAvisos.conta(fLog);
    if (interrompida && falhas.isEmpty())
        falhas << MSG_INTERROMPIDA;
    if (falhas.size() == 1)
        throw Exception(falhas.first());
    if (falhas.size() > 1)
        throw Exception(QStringLiteral("Sincronização com falha em %1 famílias (%2):\r\n")
                            .arg(falhas.size())
                            .arg(familias.join(QStringLiteral(", "))) +
                        falhas.join(QStringLiteral("\r\n")));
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
    const TComandosPasso comandos(aPasso, dialeto());
    // The rows the family's last run set aside are still pending and come first
    // in the batch's order: as many more rows are read, so that they never hold
    // back the clean ones behind them.
    const int limite =
        lerQtdeLote() + qMin(EstadoSync::LIMITE_SEPARADOS, EstadoSync::quantidadeSeparados(*aPasso.familia));
    auto lote = std::make_unique<TLoteEnvio>(aPasso, fConexao, fLog, &fAvisos);
    lote->json().beginObject().member(u"cnpj", fCNPJ).key(aPasso.raiz).beginArray();
    TParams params;
    params.AddInteger(QStringLiteral("LIMITE"), limite);
    QString erro;
    try {
        fDSLote->Open(comandos.lote(), params);
    } catch (const std::exception& e) {
        erro = errorText(e);
    }
    bool vazio = false;
    if (erro.isEmpty()) {
        pontoDeFalha("lido");
        TDataSet& ds = fDSLote->Dataset();
        vazio = ds.RecordCount() < 1;
        if (!vazio)
            aPasso.monta(ds, *lote);
    } else {
        montaPorPartes(comandos, *lote, limite, erro);
        pontoDeFalha("lido");
    }
    fLotesVazios[aPasso.familia->chaveTexto()] = vazio;
    if (vazio)
        return nullptr;
    lote->json().endArray().endObject();
    return lote;
}

// The batch query failed on some row's value (a text that does not cast, a byte
// the database cannot convert). The keys alone are read, and the batch is read
// again part by part around the rows that fail: each of those is set aside and
// the rest travels. A query that fails for every row is broken itself: its error
// ends the step, as before. Every pending row failing is not enough to say so (a
// family whose only pending row is bad): the query must fail on a sent row too.
void TExecutorPassos::montaPorPartes(const TComandosPasso& aComandos, TLoteEnvio& aLote, int aLimite,
                                     const QString& aErro) {
    QList<QList<QVariant>> chaves;
    try {
        TParams params;
        params.AddInteger(QStringLiteral("LIMITE"), aLimite);
        TDataSet& ds = fDSLote->Open(aComandos.chavesDoLote(), params).Dataset();
        for (ds.First(); !ds.Eof(); ds.Next()) {
            QList<QVariant> chave;
            for (const TColunaChave& c : aLote.passo().chaves)
                chave << ds.FieldByName(c.lote).Value();
            chaves << chave;
        }
    } catch (const std::exception&) {
        throw Exception(aErro);
    }
    if (chaves.isEmpty())
        throw Exception(aErro);
    qsizetype lidas = 0;
    // The rows that fail alone, named only once the query read some row: one that
    // reads no row at all is broken itself, and names no row.
    QList<QPair<QList<QVariant>, QString>> falhas;
    std::function<void(qsizetype, qsizetype)> parte = [&](qsizetype de, qsizetype ate) {
        // Past a few rows that fail alone it is the query that fails, not a row.
        if (falhas.size() >= LIMITE_SEPARADAS_POR_LOTE)
            throw Exception(aErro);
        const QList<QList<QVariant>> estas = chaves.mid(de, ate - de);
        QString erro;
        TDataSet* ds = nullptr;
        try {
            ds = &fDSLote
                      ->Open(aComandos.loteDasChaves(int(estas.size())), aComandos.parametrosDasChaves(estas))
                      .Dataset();
        } catch (const std::exception& e) {
            erro = errorText(e);
        }
        if (ds) {
            if (ds->RecordCount() > 0) {
                lidas += ds->RecordCount();
                aLote.passo().monta(*ds, aLote);
            }
            return;
        }
        if (estas.size() == 1) {
            falhas.append({estas.first(), erro});
            return;
        }
        const qsizetype meio = de + (ate - de) / 2;
        parte(de, meio);
        parte(meio, ate);
    };
    parte(0, chaves.size());
    if (lidas == 0 && !leLinhaEnviada(aComandos))
        throw Exception(aErro);
    for (const auto& [chave, erro] : falhas)
        aLote.separa(chave, motivoDaFalha(erro));
}

bool TExecutorPassos::leLinhaEnviada(const TComandosPasso& aComandos) {
    try {
        TParams params;
        params.AddInteger(QStringLiteral("LIMITE"), 1);
        return fDSLote->Open(aComandos.loteDeEnviadas(), params).Dataset().RecordCount() > 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<QByteArray> TExecutorPassos::previa(const TPasso& aPasso) {
    try {
        std::unique_ptr<TLoteEnvio> lote = montaDocumento(aPasso);
        fAvisos.conta(fLog);
        if (!lote || lote->linhasEscritas() == 0)
            return std::nullopt;
        return lote->json().utf8();
    } catch (const std::exception& e) {
        fAvisos.conta(fLog);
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
    // A step called on its own is a run of its own.
    if (!fEmProduto)
        fNaoConfirmadas.clear();
    std::unique_ptr<TLoteEnvio> lote;
    try {
        lote = montaDocumento(aPasso);
        if (!lote) {
            log(aPasso.nadaPendente);
        } else if (lote->linhasEscritas() == 0) {
            // Every row of the batch was set aside: there is nothing to send.
        } else if (!aPasso.arquivo.isEmpty() && Config::logico(Config::GerarJson)) {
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
        registraSeparadas(aPasso, lote.get());
        log(QStringLiteral("Finalizando ..."));
    } catch (const std::exception& e) {
        // What this request carried was not acknowledged: no later step of the run
        // may mark those rows for another record of theirs.
        if (lote)
            lembraNaoConfirmadas(*lote, {});
        if (!fEmProduto)
            fAvisos.conta(fLog);
        throw wrapError(aPasso.prefixoErro, errorText(e));
    }
    // A step called on its own is a run of its own.
    if (!fEmProduto)
        fAvisos.conta(fLog);
}

void TExecutorPassos::registraSeparadas(const TPasso& aPasso, const TLoteEnvio* aLote) {
    QList<QPair<QString, QString>> separadas;
    if (aLote)
        for (const TLinhaSeparada& l : aLote->separadas())
            separadas.append({l.chave, l.motivo});
    try {
        EstadoSync::registraSeparados(*aPasso.familia, separadas);
    } catch (...) {
        // The state file never changes how a run ends.
    }
}

void TExecutorPassos::trataResposta(const TLoteEnvio* aLote) {
    const TRestResponse& resposta = fEnvio.resposta();
    EstadoSync::registraResposta(resposta);
    if (resposta.StatusCode != 202) {
        if (aLote)
            lembraNaoConfirmadas(*aLote, {});
        return;
    }
    pontoDeFalha("confirmado");

    const TRetornoEnvio retorno = TRetornoEnvio::interpreta(resposta.Content.toUtf8());
    if (retorno.falha == TRetornoEnvio::TFalha::NaoEhObjeto) {
        if (aLote)
            lembraNaoConfirmadas(*aLote, {});
        throw Exception(QStringLiteral("Não foi possível processar o retorno ..."));
    }
    log(QStringLiteral("Atualizando status local ..."));
    if (retorno.falha == TRetornoEnvio::TFalha::SemRegistros) {
        if (aLote)
            lembraNaoConfirmadas(*aLote, {});
        throw Exception(
            QStringLiteral("Retorno sem a lista \"registros\"; nenhum registro foi atualizado ..."));
    }

    // Ids before a faulty element are marked; the fault then ends the step,
    // leaving everything after it pending.
    const QStringList confirmados = idsConfirmados(retorno, aLote ? aLote->ids() : QSet<QString>(),
                                                   [this](const QString& linha) { log(linha); });
    if (aLote) {
        const int naoConfirmados = contaNaoConfirmados(*aLote, confirmados);
        if (marcaConfirmados(*aLote, confirmados) > 0) {
            try {
                EstadoSync::registraConfirmacao(*aLote->passo().familia, QDateTime::currentDateTime());
            } catch (...) {
                // The state file never changes how a run ends.
            }
        }
        if (naoConfirmados > 0) {
            fRegistrosNaoConfirmados += naoConfirmados;
            log(QStringLiteral("%1 registros não confirmados pelo servidor; serão reenviados ...")
                    .arg(naoConfirmados));
        }
    }
    if (retorno.falha == TRetornoEnvio::TFalha::ElementoSemId)
        throw Exception(QStringLiteral("Value 'id' not found"));
}

// An id stands for every record sent under it: the answer acknowledges each record
// with an element of its own (a cancelled SAT CF-e travels as its sale and as its
// cancellation, under one id, and is acknowledged by two elements).
QHash<QString, int> TExecutorPassos::vezesConfirmadas(const QStringList& aIds) {
    QHash<QString, int> vezes;
    for (const QString& id : aIds)
        ++vezes[id];
    return vezes;
}

int TExecutorPassos::contaNaoConfirmados(const TLoteEnvio& aLote, const QStringList& aIds) {
    const QHash<QString, int> vezes = vezesConfirmadas(aIds);
    int confirmados = 0;
    for (const QString& id : aLote.ids())
        confirmados += qMin(vezes.value(id), aLote.registros(id));
    return aLote.totalRegistros() - confirmados;
}

QString TExecutorPassos::chaveNoBanco(const TPasso& aPasso, const TLinhaEnviada& aLinha) {
    return aPasso.tabela.toUpper() + QChar(0x1f) + textoDaChave(aLinha.chave);
}

void TExecutorPassos::lembraNaoConfirmadas(const TLoteEnvio& aLote, const QSet<QString>& aConfirmadas) {
    for (const QString& id : aLote.ids())
        for (const TLinhaEnviada& l : aLote.linhas(id)) {
            const QString chave = chaveNoBanco(aLote.passo(), l);
            if (!aConfirmadas.contains(chave))
                fNaoConfirmadas.insert(chave);
        }
}

int TExecutorPassos::marcaConfirmados(const TLoteEnvio& aLote, const QStringList& aIds) {
    const TPasso& passo = aLote.passo();
    // A row is marked only when every record it was sent as is acknowledged, within
    // this request (its id listed as many times as it has records) and across the
    // steps of this run (a row another step carried without an acknowledgement
    // waits: MIRDANE's cancelled sale goes to the sales and to the cancellations).
    const QHash<QString, int> vezes = vezesConfirmadas(aIds);
    QHash<QString, bool> linhaConfirmada; // by row key: all of its ids acknowledged
    for (const QString& id : aLote.ids()) {
        const bool completo = vezes.value(id) >= aLote.registros(id);
        for (const TLinhaEnviada& l : aLote.linhas(id)) {
            const QString chave = chaveNoBanco(passo, l);
            linhaConfirmada[chave] = linhaConfirmada.value(chave, true) && completo;
        }
    }
    // The rows in the answer's order, each once.
    QList<TLinhaEnviada> linhas;
    QSet<QString> confirmadas;
    QSet<QString> vistos;
    for (const QString& id : aIds) {
        if (vistos.contains(id))
            continue;
        vistos.insert(id);
        for (const TLinhaEnviada& l : aLote.linhas(id)) {
            const QString chave = chaveNoBanco(passo, l);
            if (confirmadas.contains(chave) || !linhaConfirmada.value(chave) || aLote.separada(l) ||
                fNaoConfirmadas.contains(chave))
                continue;
            confirmadas.insert(chave);
            linhas.append(l);
        }
    }
    lembraNaoConfirmadas(aLote, confirmadas);
    if (linhas.isEmpty())
        return 0;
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
    return int(linhas.size());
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
            throw Exception(QStringLiteral("Identificador de %1 inválido: '%2'")
                                .arg(aPasso.familia->nome, TextoLog::id(aId)));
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

// The procedure every export step follows, and the marking of what an answer
// acknowledged.
#include "db/TParams.h"
#include "engine/TExportacaoBase.h"
#include "util/Exception.h"

// Reading the batch and writing its document is one procedure for the run and
// for norvalis --previa, so that what the preview prints is what a run sends.
bool TExportacaoBase::montaDocumento(const TPasso& aPasso) {
    // The company's CNPJ is read once per run (an adapter lives for one run),
    // not once per step.
    if (fCNPJ.isEmpty())
        fCNPJ = doRetornaCNPJ();
    if (fCNPJ.isEmpty())
        throw Exception(QStringLiteral("Não foi possível ler o CNPJ !"));
    TParams params;
    params.AddInteger(QStringLiteral("LIMITE"), lerQtdeLote());
    fDSLote->Open(aPasso.sql, params);
    pontoDeFalha("lido");
    TDataSet& ds = fDSLote->Dataset();
    const bool vazio = ds.RecordCount() < 1;
    fLotesVazios[aPasso.familia] = vazio;

    // The previous request's records can no longer be acknowledged.
    fPassoEmEnvio = nullptr;
    fLoteEmEnvio =
        std::make_unique<TLoteEnvio>(aPasso, fConexao, [this](const QString& linha) { doEnviaLog(linha); });
    TLoteEnvio& lote = *fLoteEmEnvio;
    lote.json().beginObject().member(u"cnpj", fCNPJ).key(aPasso.raiz).beginArray();
    aPasso.monta(ds, lote);
    lote.json().endArray().endObject();
    return !vazio;
}

std::optional<QByteArray> TExportacaoBase::previa(const TPasso& aPasso) {
    try {
        if (!montaDocumento(aPasso))
            return std::nullopt;
        QByteArray documento = fLoteEmEnvio->json().utf8();
        // Nothing of a preview can ever be acknowledged.
        fLoteEmEnvio.reset();
        return documento;
    } catch (const std::exception& e) {
        throw wrapError(aPasso.prefixoErro, errorText(e));
    }
}

void TExportacaoBase::somenteLeitura() {
    // PostgreSQL refuses every write of this session from now on. The
    // Firebird layers read outside an explicit transaction in read-only ones.
    if (fTipo == tsKAVRO)
        fDataSet->ExecSQL(QStringLiteral("SELECT set_config('default_transaction_read_only', 'on', false)"));
}

void TExportacaoBase::executaPasso(const TPasso& aPasso) {
    try {
        const bool temRegistros = montaDocumento(aPasso);
        TLoteEnvio& lote = *fLoteEmEnvio;

        if (!temRegistros) {
            doEnviaLog(aPasso.nadaPendente);
        } else if (!aPasso.arquivo.isEmpty() && leFlag(QStringLiteral("GERAR_JSON"), false)) {
            doGravaLogJson(lote.json().text(), aPasso.arquivo);
        } else {
            doEnviaLog(QStringLiteral("Enviando requisição ..."));
            // The writer's bytes travel as they are: the writer lets go of them
            // so that a large batch is held once while it is sent.
            QByteArray documento = lote.json().utf8();
            lote.json() = TJsonWriter();
            fPassoEmEnvio = &aPasso;
            doEnviaDocumento(std::move(documento), aPasso.url());
            doTrataRetorno(QString());
        }
        doEnviaLog(QStringLiteral("Finalizando ..."));
    } catch (const std::exception& e) {
        throw wrapError(aPasso.prefixoErro, errorText(e));
    }
}

namespace {
// A row another transaction holds or changed meanwhile (Firebird reports the
// change of a row it waited for as a conflict; PostgreSQL a deadlock).
bool conflitoComOutraTransacao(const QString& aErro) {
    const QString e = aErro.toLower();
    return e.contains(QStringLiteral("concurrent update")) || e.contains(QStringLiteral("deadlock")) ||
           e.contains(QStringLiteral("lock time-out")) || e.contains(QStringLiteral("could not serialize"));
}
} // namespace

int TExportacaoBase::marcaConfirmados(const QStringList& aIds) {
    if (!fPassoEmEnvio || !fLoteEmEnvio || aIds.isEmpty())
        return 0;
    const TMarcacao& m = fPassoEmEnvio->marcacao;
    // The rows in the answer's order, each once.
    QList<TLinhaEnviada> linhas;
    QSet<QString> vistos;
    QSet<QString> linhasVistas; // key values and version of each row taken, as text
    for (const QString& id : aIds) {
        if (vistos.contains(id))
            continue;
        vistos.insert(id);
        for (const TLinhaEnviada& l : fLoteEmEnvio->linhas(id)) {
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
    // A few hundred rows per statement, each statement its own commit. A
    // statement the database refuses is tried again row by row, so that the
    // rows before the one refused are marked and the refusal ends the step, as
    // it would had every row its own statement.
    const int porComando = Marcacao::linhasPorComando(m);
    auto executa = [&](const QList<TLinhaEnviada>& parte) {
        fDataSet->ExecSQL(Marcacao::comando(m, int(parte.size())), Marcacao::parametros(m, parte));
    };
    for (qsizetype inicio = 0; inicio < linhas.size(); inicio += porComando) {
        const QList<TLinhaEnviada> parte = linhas.mid(inicio, porComando);
        try {
            executa(parte);
        } catch (const std::exception&) {
            for (const TLinhaEnviada& l : parte) {
                try {
                    executa({l});
                } catch (const std::exception& e) {
                    const QString erro = errorText(e);
                    if (!conflitoComOutraTransacao(erro))
                        throw wrapError(m.prefixoErro, erro);
                    // The till is changing this row right now: it is not what
                    // was sent any more and travels again with its new state.
                    doEnviaLog(
                        QStringLiteral("Registro alterado no banco durante o envio; fica pendente ..."));
                }
            }
        }
    }
    return int(vistos.size());
}

void TExportacaoBase::marcaPorId(const TPasso& aPasso, const QString& aId) {
    if (!respostaAceita())
        return;
    const TMarcacao& m = aPasso.marcacao;
    try {
        TParams params;
        params.AddInteger(QStringLiteral("ID"), inteiroEstrito(aId));
        QString sql = QStringLiteral("UPDATE ") + m.tabela + QStringLiteral(" SET ") + m.atribuicao +
                      QStringLiteral(" WHERE ");
        if (!m.condicao.isEmpty())
            sql += m.condicao + QStringLiteral(" AND ");
        fDataSet->ExecSQL(sql + m.chaves.value(0) + QStringLiteral(" = :ID"), params);
    } catch (const std::exception& e) {
        throw wrapError(m.prefixoErro, errorText(e));
    }
}

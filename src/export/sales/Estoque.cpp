/*
 * Builds one batch of pending stock rows into a JSON document, sends it, and marks rows as sent,
 * for any adapter that brings its own query, update command and column map. exportaEstoque opens
 * the query capped by the batch size and writes {"cnpj": ..., "estoque": [...]}, one object per
 * row through escreveItem. It registers each row's id, then sends the bytes and hands the reply to
 * doTrataRetorno. marcaEstoque marks one id at once or, while fMarcacaoAdiada is set, queues it
 * with its command; concluiMarcacao then clears the flag and runs the queue as IN lists.
 */
#include "export/sales/Estoque.h"
#include <utility>
#include "db/TDatasetHelper.h"
#include "engine/TExportacaoBase.h"
#include "engine/Urls.h"
#include "util/Exception.h"
#include "util/ValueForms.h"

namespace Estoque {

// Removes every occurrence of the three characters wherever they stand: "Copo d'agua, 300ml"
// becomes "Copo dagua 300ml".
QString limpaDescricao(QString text) {
    text.remove(QChar(0x0027));
    text.remove(QChar(0x00B4));
    text.remove(QLatin1Char(','));
    return text;
}

// Each field is read by the column name the map gives. Text fields default to empty and numeric
// ones to "0" before ValueForms::decimalText formats them. The id is returned so the caller can
// register the row.
QString escreveItem(TJsonWriter& json, const TDataSet& ds, const TMapa& m) {
    auto texto = [&](const QString& col) { return TDatasetHelper::ValueStr(ds, col, QString()); };
    auto decimal = [&](const QString& col) {
        return ValueForms::decimalText(TDatasetHelper::ValueStr(ds, col, QStringLiteral("0")));
    };
    const QString id = texto(m.id);
    QString categoria;
    // With no categoriaVazia the category goes as read, empty when null. Otherwise a null reads as
    // categoriaVazia and commas become dots: with "0", a null group gives "0" and "Frios,
    // laticinios" gives "Frios. laticinios".
    if (m.categoriaVazia.isEmpty())
        categoria = texto(m.categoria);
    else
        categoria = TDatasetHelper::ValueStr(ds, m.categoria, m.categoriaVazia)
                        .replace(QLatin1Char(','), QLatin1Char('.'));

    // Status is "A" only when the stored text equals statusAtivo exactly; any other value, null
    // included, gives "I". With KAVRO's "4", a stored "4" gives "A" and "1" gives "I".
    json.beginObject()
        .member(u"id", id)
        .member(u"codigo", texto(m.codigo))
        .member(u"gtin", texto(m.gtin))
        .member(u"descricao", limpaDescricao(texto(m.descricao)))
        .member(u"und", texto(m.und))
        .member(u"qtde_atual", decimal(m.qtdeAtual))
        .member(u"qtde_minima", decimal(m.qtdeMinima))
        .member(u"valor_custo", decimal(m.valorCusto))
        .member(u"valor_varejo", decimal(m.valorVarejo))
        .member(u"valor_atacado", decimal(m.valorAtacado))
        .member(u"categoria", categoria)
        .member(u"status", texto(m.status) == m.statusAtivo ? QStringLiteral("A") : QStringLiteral("I"))
        .endObject();
    return id;
}

} // namespace Estoque

void TExportacaoBase::exportaEstoque(const QString& aSQL, const Estoque::TMapa& aMapa) {
    try {
        TParams params;
        // The CNPJ is kept in fCNPJ for the document header; an empty one stops the run before the
        // query opens, and the catch below adds the stock prefix.
        fCNPJ = doRetornaCNPJ();
        if (fCNPJ.isEmpty())
            throw Exception(QStringLiteral("Não foi possível ler o CNPJ !"));
        params.AddInteger(QStringLiteral("LIMITE"), lerQtdeLote());
        fDSVenda->Open(aSQL, params);
        pontoDeFalha("lido");
        TDataSet& ds = fDSVenda->Dataset();

        iniciaLote();
        TJsonWriter json;
        json.beginObject().member(u"cnpj", fCNPJ).key(u"estoque").beginArray();
        for (ds.First(); !ds.Eof(); ds.Next()) {
            const QString id = Estoque::escreveItem(json, ds, aMapa);
            registraIdEnviado(id);
        }
        json.endArray().endObject();

        // With no rows the empty document is still built but never sent; only the log line goes
        // out.
        if (ds.RecordCount() < 1) {
            doEnviaLog(QStringLiteral("Não existem itens de ESTOQUE pendente ..."));
        } else {
            doEnviaLog(QStringLiteral("Enviando requisição ..."));
            // The writer's bytes travel as they are: the writer lets go of them
            // so that a large batch is held once while it is sent.
            QByteArray documento = json.utf8();
            json = TJsonWriter();
            doEnviaDocumento(std::move(documento), URL_ESTOQUE());
            doTrataRetorno(QString());
        }
        doEnviaLog(QStringLiteral("Finalizando ..."));
    } catch (const std::exception& e) {
        throw wrapError(QStringLiteral("[CONSULTAR ESTOQUE OFFLINE]"), errorText(e));
    }
}

void TExportacaoBase::marcaEstoque(const QString& aSQL, const QString& aIdEstoque) {
    if (!respostaAceita())
        return;
    try {
        const qint64 id = toIntStrict(aIdEstoque);
        // While marking is deferred the id is only queued. The last command given is the one
        // concluiMarcacao runs for every queued id.
        if (fMarcacaoAdiada) {
            fSqlMarcaEstoque = aSQL;
            fEstoqueAMarcar.append(id);
            return;
        }
        TParams params;
        params.AddInteger(QStringLiteral("ID"), id);
        fDataSet->ExecSQL(aSQL, params);
    } catch (const std::exception& e) {
        throw wrapError(QStringLiteral("[UPDATE ESTOQUE PARA ONLINE]"), errorText(e));
    }
}

void TExportacaoBase::concluiMarcacao() {
    // The flag is cleared first, so later marcaEstoque calls run at once even if this call throws.
    fMarcacaoAdiada = false;
    // Taking the queue empties it, so a second call finds nothing and returns.
    const QList<qint64> ids = std::exchange(fEstoqueAMarcar, {});
    if (ids.isEmpty())
        return;
    // "... WHERE key = :ID" becomes "... WHERE key IN (:ID, :ID, ...)"; Firebird
    // takes at most 1500 values in a list, so chunks stay well below that.
    constexpr qsizetype PEDACO = 500;
    const QString marcador = QStringLiteral("= :ID");
    if (!fSqlMarcaEstoque.endsWith(marcador))
        throw Exception(QStringLiteral("[UPDATE ESTOQUE PARA ONLINE]\r\nComando de marcação inesperado: ") +
                        fSqlMarcaEstoque);
    // Chopping "= :ID" from KAVRO's command leaves "UPDATE materiais SET online = true WHERE
    // mat_001 " with its space kept, and "IN (" follows.
    const QString base = fSqlMarcaEstoque.chopped(marcador.size());
    try {
        // 1200 queued ids run as three commands of 500, 500 and 200 values.
        for (qsizetype inicio = 0; inicio < ids.size(); inicio += PEDACO) {
            const qsizetype n = qMin(PEDACO, ids.size() - inicio);
            QString sql = base + QStringLiteral("IN (");
            TParams params;
            for (qsizetype i = 0; i < n; ++i) {
                // One name per marker: a name used twice is one parameter.
                const QString nome = QStringLiteral("ID%1").arg(i);
                // With n = 3 the list reads "IN (:ID0, :ID1, :ID2)"; names restart at ID0 in each
                // chunk, which has its own params.
                sql += (i ? QStringLiteral(", :") : QStringLiteral(":")) + nome;
                params.AddInteger(nome, ids[inicio + i]);
            }
            sql += QLatin1Char(')');
            // Each chunk runs as its own command, so if a later one throws the earlier ones have
            // already run.
            fDataSet->ExecSQL(sql, params);
        }
    } catch (const std::exception& e) {
        throw wrapError(QStringLiteral("[UPDATE ESTOQUE PARA ONLINE]"), errorText(e));
    }
}

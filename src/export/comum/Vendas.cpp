/*
 * Writes the items and payments of a batch's sales without two queries per sale. porVenda takes
 * the sale rows in chunks of up to a hundred and runs one items query and one payments query per
 * chunk. It then walks the sales and both detail results side by side and hands the positioned
 * cursors to the product's writer. That writer is expected to call escreveDetalhes, which consumes
 * rows while estaNaVenda holds and logs rows flagged incompleto. The merge only lines up when the
 * sales and both detail results ascend by sale number.
 */
#include "export/comum/Vendas.h"
#include "db/TDatasetHelper.h"
#include "util/ValueForms.h"

namespace Vendas {

namespace {
const QString COLUNA_DETALHE = QStringLiteral("VENDA_DETALHE");

qint64 vendaDoDetalhe(const TDataSet& ds) {
    return ds.FieldByName(COLUNA_DETALHE).Value().toLongLong();
}

// Moves a detail result past the rows of sales before aVenda.
void avancaAte(TDataSet& ds, qint64 aVenda) {
    // This relies on the detail rows ascending by sale. It skips the rows of earlier sales and
    // stops on the first row of aVenda or of a later sale, so a sale without details leaves the
    // cursor on the next sale's rows.
    while (!ds.Eof() && vendaDoDetalhe(ds) < aVenda)
        ds.Next();
}
} // namespace

QString decimal(const TDataSet& ds, const QString& campo, const QString& padrao) {
    return ValueForms::decimalText(TDatasetHelper::ValueStr(ds, campo, padrao));
}

void escrevePagamento(TJsonWriter& json, const TDataSet& ds, const QString& venda) {
    json.beginObject()
        .member(u"id_sistema", TDatasetHelper::ValueStr(ds, QStringLiteral("item")))
        .member(u"id_venda", venda)
        .member(u"forma_pagamento", TDatasetHelper::ValueStr(ds, QStringLiteral("descricao")))
        .member(u"valor", decimal(ds, QStringLiteral("valor"), QStringLiteral("0")))
        .endObject();
}

bool estaNaVenda(const TDataSet& aDetalhe, qint64 aVenda) {
    // This is false at the end of the result, so a sale whose rows are exhausted reads as having
    // none.
    return !aDetalhe.Eof() && vendaDoDetalhe(aDetalhe) == aVenda;
}

void avisaIncompleto(const TLoteEnvio& aLote, const TDataSet& aDetalhe, const QString& aVenda,
                     const QString& aTipo) {
    if (TDatasetHelper::ValueInt(aDetalhe, QStringLiteral("incompleto")) == 0)
        return;
    // One line per row: a large sale whose products were all removed would fill the log.
    aLote.logLimitado(
        QStringLiteral("Mais %1 itens ou pagamentos sem cadastro correspondente nesta execução; enviados com "
                       "\"N/C\" ..."),
        QStringLiteral("Venda %1: %2 %3 sem cadastro correspondente (produto, categoria ou forma de "
                       "pagamento); enviado com \"N/C\" ...")
            .arg(aVenda, aTipo, TDatasetHelper::ValueStr(aDetalhe, QStringLiteral("item"))));
}

void escreveDetalhes(TLoteEnvio& aLote, TDataSet& aItens, TDataSet& aPagamentos, qint64 aNumero,
                     const QString& aVenda,
                     void (*aEscreveItem)(TJsonWriter& json, const TDataSet& ds, const QString& venda)) {
    TJsonWriter& json = aLote.json();
    json.key(u"itens").beginArray();
    // The loop advances aItens itself, so on return the cursor is already past this sale's rows.
    for (; estaNaVenda(aItens, aNumero); aItens.Next()) {
        avisaIncompleto(aLote, aItens, aVenda, QStringLiteral("item"));
        aEscreveItem(json, aItens, aVenda);
    }
    json.endArray();

    json.key(u"pagamentos").beginArray();
    for (; estaNaVenda(aPagamentos, aNumero); aPagamentos.Next()) {
        avisaIncompleto(aLote, aPagamentos, aVenda, QStringLiteral("pagamento"));
        escrevePagamento(json, aPagamentos, aVenda);
    }
    json.endArray();
}

void porVenda(
    TDataSet& aVendas, const QString& aColunaVenda, TLoteEnvio& aLote, const TDetalhes& aDetalhes,
    const std::function<void(const TDataSet& venda, TDataSet& itens, TDataSet& pagamentos)>& aEscreve) {
    // A hundred sales at a time: few round trips, and the detail rows held at
    // once stay small beside the document.
    constexpr int PEDACO = 100;
    aVendas.First();
    while (!aVendas.Eof()) {
        // inicio is the record number of the chunk's first sale, used to return to it once the
        // parameters are collected.
        const int inicio = aVendas.RecNo();
        TParams params;
        QString lista;
        // Each sale number of the chunk becomes a parameter :V0, :V1, and so on. With three sales,
        // lista is ":V0, :V1, :V2", and it replaces the %1 of both detail queries.
        for (int i = 0; i < PEDACO && !aVendas.Eof(); ++i, aVendas.Next()) {
            const QString nome = QStringLiteral("V%1").arg(i);
            lista += (i ? QStringLiteral(", :") : QStringLiteral(":")) + nome;
            params.AddInteger(nome, TDatasetHelper::ValueInt(aVendas, aColunaVenda));
        }
        // fim is the record number just past the chunk; when the sales ran out, the Eof test below
        // ends the walk instead.
        const int fim = aVendas.RecNo();
        TDataSet& itens = aLote.consulta(0, aDetalhes.sqlItens.arg(lista), params);
        TDataSet& pagamentos = aLote.consulta(1, aDetalhes.sqlPagamentos.arg(lista), params);
        itens.First();
        pagamentos.First();
        // The cursor rewinds and steps forward until it reaches inicio, returning to the chunk's
        // first sale.
        aVendas.First();
        while (aVendas.RecNo() < inicio)
            aVendas.Next();
        // Each sale of the chunk gets both detail cursors moved onto its rows before its writer
        // runs inside escreveLinha.
        for (; aVendas.RecNo() < fim && !aVendas.Eof(); aVendas.Next()) {
            const qint64 venda = TDatasetHelper::ValueInt(aVendas, aColunaVenda);
            avancaAte(itens, venda);
            avancaAte(pagamentos, venda);
            aLote.escreveLinha(aVendas, [&] { aEscreve(aVendas, itens, pagamentos); });
        }
    }
}

} // namespace Vendas

/*
 * Writes fiscal documents, purchase entries, events and number voids as JSON objects into a batch.
 * Each writer first registers the record's id with its dataset row, then writes one object. The
 * column readers at the end turn dataset fields into text, decimals or flattened text.
 * montaEntradas joins a per-row reader to entrada through porLinha.
 */
#include "export/comum/DocumentosFiscais.h"
#include "db/TDatasetHelper.h"
#include "util/ValueForms.h"

namespace Fiscal {

// The order value only moves data_emissao: A puts it right after id_venda, C puts it after valor,
// and B puts it last. Every other member keeps the same order, so the products differ only in the
// written JSON text.
void documento(TLoteEnvio& lote, const TDataSet& ds, const TDocumento& d, TOrdemDocumento ordem) {
    lote.registra(d.idRegistro, ds);
    TJsonWriter& json = lote.json();
    json.beginObject().member(u"id_registro", d.idRegistro).member(u"id_venda", d.idVenda);
    switch (ordem) {
    case TOrdemDocumento::A:
        json.member(u"data_emissao", d.dataEmissao).member(u"valor", d.valor);
        break;
    case TOrdemDocumento::B:
        json.member(u"valor", d.valor);
        break;
    case TOrdemDocumento::C:
        json.member(u"valor", d.valor).member(u"data_emissao", d.dataEmissao);
        break;
    }
    json.member(u"modelo_documento", d.modelo)
        .member(u"numero_documento", d.numero)
        .member(u"numero_serie", d.serie)
        .member(u"chave_documento", d.chave)
        .member(u"xml", d.xml)
        .member(u"tipo_documento", d.tipo);
    if (ordem == TOrdemDocumento::B)
        json.member(u"data_emissao", d.dataEmissao);
    json.endObject();
}

// Entries use their own id name, id_entrada, and one fixed member order with no variants.
void entrada(TLoteEnvio& lote, const TDataSet& ds, const TEntrada& e) {
    lote.registra(e.idEntrada, ds);
    lote.json()
        .beginObject()
        .member(u"id_entrada", e.idEntrada)
        .member(u"numero", e.numero)
        .member(u"serie", e.serie)
        .member(u"data_emissao", e.dataEmissao)
        .member(u"valor", e.valor)
        .member(u"chave", e.chave)
        .member(u"xml", e.xml)
        .member(u"fornecedor", e.fornecedor)
        .endObject();
}

void evento(TLoteEnvio& lote, const TDataSet& ds, const TEvento& e) {
    lote.registra(e.idRegistro, ds);
    lote.json()
        .beginObject()
        .member(u"id_registro", e.idRegistro)
        .member(u"numero_documento", e.numeroDocumento)
        .member(u"tipo", e.tipo)
        .member(u"modelo_documento", e.modelo)
        .member(u"descricao", e.descricao)
        .member(u"sequencia", e.sequencia)
        .member(u"protocolo", e.protocolo)
        .member(u"data_emissao", e.dataEmissao)
        .member(u"status", e.status)
        .member(u"mensagem", e.mensagem)
        .member(u"justificativa", e.justificativa)
        .member(u"xml", e.xml)
        .endObject();
}

// NFCe writes modelo_documento before ano; every other order value writes ano first.
void inutilizacao(TLoteEnvio& lote, const TDataSet& ds, const TInutilizacao& i, TOrdemInutilizacao ordem) {
    lote.registra(i.idRegistro, ds);
    TJsonWriter& json = lote.json();
    json.beginObject().member(u"id_registro", i.idRegistro);
    if (ordem == TOrdemInutilizacao::NFCe)
        json.member(u"modelo_documento", i.modelo).member(u"ano", i.ano);
    else
        json.member(u"ano", i.ano).member(u"modelo_documento", i.modelo);
    json.member(u"numero_inicial", i.numeroInicial)
        .member(u"numero_final", i.numeroFinal)
        .member(u"serie", i.serie)
        .member(u"protocolo", i.protocolo)
        .member(u"data_emissao", i.dataEmissao)
        .member(u"justificativa", i.justificativa)
        .member(u"xml", i.xml)
        .endObject();
}

// The braced list fills TEntrada by position, so the column order must match the order of
// TEntrada's fields. VALOR_TOTAL goes through valor and XML through plano before reaching the
// JSON.
TMontagem montaEntradas() {
    return porLinha([](const TDataSet& ds, TLoteEnvio& lote) {
        entrada(lote, ds,
                {
                    texto(ds, QStringLiteral("ID")),
                    texto(ds, QStringLiteral("NUMERO")),
                    texto(ds, QStringLiteral("SERIE")),
                    texto(ds, QStringLiteral("DATA_EMISSAO")),
                    valor(ds, QStringLiteral("VALOR_TOTAL")),
                    texto(ds, QStringLiteral("CHAVE")),
                    plano(ds, QStringLiteral("XML")),
                    texto(ds, QStringLiteral("FORNECEDOR")),
                });
    });
}

// Passes an empty default to ValueStr, so an absent value comes out as empty text rather than
// failing.
QString texto(const TDataSet& ds, const QString& coluna) {
    return TDatasetHelper::ValueStr(ds, coluna, QString());
}

// Passes the default "0" to ValueStr, so an absent amount still goes through decimalText as a
// number.
QString valor(const TDataSet& ds, const QString& coluna) {
    return ValueForms::decimalText(TDatasetHelper::ValueStr(ds, coluna, QStringLiteral("0")));
}

// The column is read as text first and then flattened; this is used here for XML content.
QString plano(const TDataSet& ds, const QString& coluna) {
    return ValueForms::flatten(texto(ds, coluna));
}

// Joins two columns with an underscore, for example "12" and "3" give "12_3". Two empty columns
// give "_".
QString juntos(const TDataSet& ds, const QString& primeira, const QString& segunda) {
    return texto(ds, primeira) + QLatin1Char('_') + texto(ds, segunda);
}

} // namespace Fiscal

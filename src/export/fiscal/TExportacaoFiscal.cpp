/*
 * Carries out the shared fiscal procedure. TLote writes one JSON envelope, an object holding cnpj
 * and a documento array, record by record, and announces each non-empty identifier to the adapter;
 * porLinha feeds it one mapped record per row. exporta reads the CNPJ, opens the batch query and
 * lets the montagem fill a TLote. It then logs that nothing is pending, writes the JSON to a file,
 * or sends it and handles the answer. marca and marcaPorId run a marking statement only after an
 * accepted answer.
 */
#include "export/fiscal/TExportacaoFiscal.h"
#include "db/TDatasetHelper.h"
#include "util/Exception.h"
#include "util/ValueForms.h"

namespace Fiscal {

TLote::TLote(const QString& aCNPJ, std::function<void(const QString&)> aRegistraId)
    : fRegistraId(std::move(aRegistraId)) {
    fJson.beginObject().member(u"cnpj", aCNPJ).key(u"documento").beginArray();
}

// Every record is counted, announced or not. Three records of which one has an empty identifier
// give quantidade 3 but only two calls to the adapter; with no callback set, nothing is announced.
void TLote::registra(const QString& aId) {
    ++fQuantidade;
    if (!aId.isEmpty() && fRegistraId)
        fRegistraId(aId);
}

// The order only moves data_emissao and valor. A writes data_emissao then valor right after
// id_venda, and C writes valor then data_emissao. B writes valor there and data_emissao last,
// after tipo_documento; every other member keeps its place.
void TLote::documento(const TDocumento& d, TOrdemDocumento ordem) {
    registra(d.idRegistro);
    fJson.beginObject().member(u"id_registro", d.idRegistro).member(u"id_venda", d.idVenda);
    switch (ordem) {
    case TOrdemDocumento::A:
        fJson.member(u"data_emissao", d.dataEmissao).member(u"valor", d.valor);
        break;
    case TOrdemDocumento::B:
        fJson.member(u"valor", d.valor);
        break;
    case TOrdemDocumento::C:
        fJson.member(u"valor", d.valor).member(u"data_emissao", d.dataEmissao);
        break;
    }
    fJson.member(u"modelo_documento", d.modelo)
        .member(u"numero_documento", d.numero)
        .member(u"numero_serie", d.serie)
        .member(u"chave_documento", d.chave)
        .member(u"xml", d.xml)
        .member(u"tipo_documento", d.tipo);
    if (ordem == TOrdemDocumento::B)
        fJson.member(u"data_emissao", d.dataEmissao);
    fJson.endObject();
}

void TLote::entrada(const TEntrada& e) {
    registra(e.idEntrada);
    fJson.beginObject()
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

void TLote::evento(const TEvento& e) {
    registra(e.idRegistro);
    fJson.beginObject()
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

void TLote::inutilizacao(const TInutilizacao& i, TOrdemInutilizacao ordem) {
    registra(i.idRegistro);
    fJson.beginObject().member(u"id_registro", i.idRegistro);
    if (ordem == TOrdemInutilizacao::NFCe)
        fJson.member(u"modelo_documento", i.modelo).member(u"ano", i.ano);
    else
        fJson.member(u"ano", i.ano).member(u"modelo_documento", i.modelo);
    fJson.member(u"numero_inicial", i.numeroInicial)
        .member(u"numero_final", i.numeroFinal)
        .member(u"serie", i.serie)
        .member(u"protocolo", i.protocolo)
        .member(u"data_emissao", i.dataEmissao)
        .member(u"justificativa", i.justificativa)
        .member(u"xml", i.xml)
        .endObject();
}

// Closing only once means a second call does not end the array and object again, and it returns
// the same text.
QString TLote::json() {
    if (!fFechado) {
        fJson.endArray().endObject();
        fFechado = true;
    }
    return fJson.text();
}

TMontagem porLinha(std::function<void(const TDataSet& ds, TLote& lote)> mapeia) {
    return [mapeia = std::move(mapeia)](TDataSet& ds, TLote& lote) {
        for (ds.First(); !ds.Eof(); ds.Next())
            mapeia(ds, lote);
    };
}

void exporta(const TAdaptador& a, const TExportacao& e) {
    try {
        a.cnpj = a.exportacao.doRetornaCNPJ();
        if (a.cnpj.isEmpty())
            throw Exception(QStringLiteral("Não foi possível ler o CNPJ !"));

        TParams params;
        params.AddInteger(QStringLiteral("LIMITE"), a.qtdeLote());
        a.lote.Open(e.sql, params);
        TDataSet& ds = a.lote.Dataset();

        // iniciaLote runs before the TLote exists, so it comes before any identifier of this batch
        // is announced.
        a.iniciaLote();
        TLote lote(a.cnpj, a.registraIdEnviado);
        e.monta(ds, lote);

        // The count is checked after the montagem ran. An empty result has built an empty
        // envelope, which is dropped, and only the nadaPendente line is logged.
        if (ds.RecordCount() < 1) {
            a.exportacao.doEnviaLog(e.nadaPendente);
        } else if (!e.arquivo.isEmpty() && a.leFlag(QStringLiteral("GERAR_JSON"), false)) {
            a.exportacao.doGravaLogJson(lote.json(), e.arquivo);
        } else {
            a.exportacao.doEnviaLog(QStringLiteral("Enviando requisição ..."));
            a.exportacao.doEnviaJSONServidor(lote.json(), e.url());
            // doTrataRetorno is reached only on this path. When the file branch above is taken
            // (non-empty arquivo and GERAR_JSON true, default false), nothing is sent and no
            // answer is handled.
            a.exportacao.doTrataRetorno(QString());
        }
        a.exportacao.doEnviaLog(QStringLiteral("Finalizando ..."));
    } catch (const std::exception& ex) {
        // Only std::exception failures get the export's prefix; anything else thrown passes
        // through unwrapped.
        throw wrapError(e.prefixoErro, errorText(ex));
    }
}

void marca(bool aAceita, iDataset& aComandos, const QString& aSQL, const QString& aPrefixo,
           const std::function<TParams()>& aParametros) {
    // A rejected answer returns before aParametros runs, so a malformed identifier raises nothing
    // then. With an accepted answer, a failure while building the parameters carries aPrefixo just
    // like a failing statement.
    if (!aAceita)
        return;
    try {
        const TParams params = aParametros();
        aComandos.ExecSQL(aSQL, params);
    } catch (const std::exception& ex) {
        throw wrapError(aPrefixo, errorText(ex));
    }
}

void marcaPorId(bool aAceita, iDataset& aComandos, const QString& aSQL, const QString& aPrefixo,
                const QString& aId, int (*toInt)(const QString&)) {
    // toInt runs inside marca's try block, so an identifier it cannot convert fails with aPrefixo,
    // and only when the answer was accepted.
    marca(aAceita, aComandos, aSQL, aPrefixo, [&] {
        TParams params;
        params.AddInteger(QStringLiteral("ID"), toInt(aId));
        return params;
    });
}

QString texto(const TDataSet& ds, const QString& coluna) {
    return TDatasetHelper::ValueStr(ds, coluna, QString());
}

QString valor(const TDataSet& ds, const QString& coluna) {
    return ValueForms::decimalText(TDatasetHelper::ValueStr(ds, coluna, QStringLiteral("0")));
}

QString plano(const TDataSet& ds, const QString& coluna) {
    return ValueForms::flatten(texto(ds, coluna));
}

QString juntos(const TDataSet& ds, const QString& primeira, const QString& segunda) {
    // Example: NUMERO 123 and SERIE 1 give "123_1"; a null SERIE gives "123_", since texto's
    // default is empty text.
    return texto(ds, primeira) + QLatin1Char('_') + texto(ds, segunda);
}

} // namespace Fiscal

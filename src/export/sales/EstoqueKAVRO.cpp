// Stock export of KAVRO: table materiais, marked by product number.
#include "db/TDatasetHelper.h"
#include "engine/TExportacaoKAVRO.h"
#include "engine/Urls.h"
#include "export/sales/Estoque.h"
#include "util/Exception.h"
#include "util/TJsonWriter.h"

namespace {
const QString SQL_CONSULTA_ESTOQUE = QStringLiteral(
    "SELECT M.MAT_001, M.MAT_004, M.GTIN, M.MAT_003, U.UNI_003, M.MAT_016, M.MAT_014, M.MAT_012, M.MAT_008, "
    "0 AS VALOR_ATACADO, C.CAT_002, M.SIT_001 FROM MATERIAIS M LEFT JOIN categoria C ON M.CAT_001 = C.CAT_001 "
    "LEFT JOIN unidades U ON M.UNI_001 = U.UNI_001 WHERE not online ORDER BY mat_001 LIMIT (:LIMITE)");
const QString SQL_UPDATE = QStringLiteral("UPDATE materiais SET online = true WHERE mat_001 = :ID");

const Estoque::TMapa MAPA = {
    QStringLiteral("MAT_001"), QStringLiteral("MAT_004"), QStringLiteral("GTIN"),    QStringLiteral("MAT_003"),
    QStringLiteral("UNI_003"), QStringLiteral("MAT_016"), QStringLiteral("MAT_014"), QStringLiteral("MAT_012"),
    QStringLiteral("MAT_008"), QStringLiteral("VALOR_ATACADO"), QStringLiteral("CAT_002"),
    QStringLiteral("SIT_001"),
    QString(),            // category sent as read
    QStringLiteral("4"),  // active state
};
} // namespace

iExportacao& TExportacaoKAVRO::doSyncronizaEstoqueOFFLINE() {
    try {
        TParams params;
        fCNPJ = doRetornaCNPJ();
        if (fCNPJ.isEmpty())
            throw Exception(QStringLiteral("Não foi possível ler o CNPJ !"));
        params.AddInteger(QStringLiteral("LIMITE"), lerQtdeLote());
        fDSVenda->Open(SQL_CONSULTA_ESTOQUE, params);
        pontoDeFalha("lido");
        TDataSet& ds = fDSVenda->Dataset();

        iniciaLote();
        TJsonWriter json;
        json.beginObject().member(u"cnpj", fCNPJ).key(u"estoque").beginArray();
        for (ds.First(); !ds.Eof(); ds.Next()) {
            const QString id = Estoque::escreveItem(json, ds, MAPA);
            registraIdEnviado(id);
        }
        json.endArray().endObject();

        if (ds.RecordCount() < 1) {
            doEnviaLog(QStringLiteral("Não existem itens de ESTOQUE pendente ..."));
        } else {
            doEnviaLog(QStringLiteral("Enviando requisição ..."));
            doEnviaJSONServidor(json.text(), URL_ESTOQUE());
            doTrataRetorno(QString());
        }
        doEnviaLog(QStringLiteral("Finalizando ..."));
    } catch (const std::exception& e) {
        throw wrapError(QStringLiteral("[CONSULTAR ESTOQUE OFFLINE]"), errorText(e));
    }
    return *this;
}

iExportacao& TExportacaoKAVRO::doAlterarEstoqueParaOnline(const QString& aIdEstoque) {
    if (!respostaAceita())
        return *this;
    try {
        TParams params;
        params.AddInteger(QStringLiteral("ID"), toIntStrict(aIdEstoque));
        fDataSet->ExecSQL(SQL_UPDATE, params);
    } catch (const std::exception& e) {
        throw wrapError(QStringLiteral("[UPDATE ESTOQUE PARA ONLINE]"), errorText(e));
    }
    return *this;
}

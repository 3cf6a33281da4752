// Stock export of KAVRO: table materiais, marked by product number.
#include "engine/TExportacaoKAVRO.h"
#include "export/sales/Estoque.h"

namespace {
// Reads unsent materials in mat_001 order, at most :LIMITE of them. The wholesale value is always
// 0, and the column names match MAPA below.
const QString SQL_CONSULTA_ESTOQUE = QStringLiteral(
    "SELECT M.MAT_001, M.MAT_004, M.GTIN, M.MAT_003, U.UNI_003, M.MAT_016, M.MAT_014, M.MAT_012, M.MAT_008, "
    "0 AS VALOR_ATACADO, C.CAT_002, M.SIT_001 FROM MATERIAIS M LEFT JOIN categoria C ON M.CAT_001 = C.CAT_001 "
    "LEFT JOIN unidades U ON M.UNI_001 = U.UNI_001 WHERE not online ORDER BY mat_001 LIMIT (:LIMITE)");
// Ends in "= :ID", the shape concluiMarcacao needs to turn it into an IN list.
const QString SQL_UPDATE = QStringLiteral("UPDATE materiais SET online = true WHERE mat_001 = :ID");

// Fields follow TMapa's order: id through status, then categoriaVazia and statusAtivo.
const Estoque::TMapa MAPA = {
    QStringLiteral("MAT_001"), QStringLiteral("MAT_004"), QStringLiteral("GTIN"),    QStringLiteral("MAT_003"),
    QStringLiteral("UNI_003"), QStringLiteral("MAT_016"), QStringLiteral("MAT_014"), QStringLiteral("MAT_012"),
    QStringLiteral("MAT_008"), QStringLiteral("VALOR_ATACADO"), QStringLiteral("CAT_002"),
    QStringLiteral("SIT_001"),
    QString(),            // category sent as read
    QStringLiteral("4"),  // active state
};
} // namespace

// Delegates to the shared stock export with this table's query and map.
iExportacao& TExportacaoKAVRO::doSyncronizaEstoqueOFFLINE() {
    exportaEstoque(SQL_CONSULTA_ESTOQUE, MAPA);
    return *this;
}

iExportacao& TExportacaoKAVRO::doAlterarEstoqueParaOnline(const QString& aIdEstoque) {
    marcaEstoque(SQL_UPDATE, aIdEstoque);
    return *this;
}

// Stock export of MIRDANE: table ESTOQUE, marked by stock row number.
#include "engine/TExportacaoMIRDANE.h"
#include "export/sales/Estoque.h"

namespace {
// Reads at most :LIMITE unsent stock rows whose product has type 'PRODUTO', in product-code order;
// FIRST (:LIMITE) is Firebird's row cap.
const QString SQL_CONSULTA_ESTOQUE = QStringLiteral(
    "SELECT FIRST (:LIMITE) E.ID, E.COD_PROD, E.EAN13, P.DESC_PROD, E.UND_VENDA, E.QTDE, P.ESTOQUE_MINIMO, "
    "E.VAL_CUSTO, E.VAL_VENDA, E.VALOR_ATACADO, G.DESC_GRUPO, P.ATIVO FROM ESTOQUE E "
    "LEFT JOIN PRODUTO P ON E.COD_PROD = P.COD_PROD LEFT JOIN GRUPO G ON P.COD_GRUPO = G.COD_GRUPO "
    "WHERE online = 0 AND P.TIPO_PROD = 'PRODUTO' ORDER BY E.COD_PROD");
// Marks by the ESTOQUE row ID, which is the "id" MAPA sends; it ends in "= :ID" so deferred
// marking can use it.
const QString SQL_UPDATE = QStringLiteral("UPDATE ESTOQUE SET online = 1 WHERE ID = :ID");

// A non-empty categoriaVazia makes group names lose their commas and sends a null group as "0";
// only ATIVO "1" gives status "A".
const Estoque::TMapa MAPA = {
    QStringLiteral("ID"),        QStringLiteral("COD_PROD"),      QStringLiteral("EAN13"),
    QStringLiteral("DESC_PROD"), QStringLiteral("UND_VENDA"),     QStringLiteral("QTDE"),
    QStringLiteral("ESTOQUE_MINIMO"), QStringLiteral("VAL_CUSTO"), QStringLiteral("VAL_VENDA"),
    QStringLiteral("VALOR_ATACADO"),  QStringLiteral("DESC_GRUPO"), QStringLiteral("ATIVO"),
    QStringLiteral("0"), // group names lose their commas; no group is "0"
    QStringLiteral("1"), // active state
};
} // namespace

iExportacao& TExportacaoMIRDANE::doSyncronizaEstoqueOFFLINE() {
    exportaEstoque(SQL_CONSULTA_ESTOQUE, MAPA);
    return *this;
}

iExportacao& TExportacaoMIRDANE::doAlterarEstoqueParaOnline(const QString& aIdEstoque) {
    marcaEstoque(SQL_UPDATE, aIdEstoque);
    return *this;
}

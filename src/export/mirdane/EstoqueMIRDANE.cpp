// Stock step of MIRDANE: table ESTOQUE, marked by stock row number.
#include "export/comum/Estoque.h"
#include "export/mirdane/PassosMIRDANE.h"

namespace PassosMIRDANE {

const TPasso& estoque() {
    static const TPasso p = Estoque::passo(
        QStringLiteral("SELECT FIRST (:LIMITE) E.ID, E.COD_PROD, E.EAN13, P.DESC_PROD, E.UND_VENDA, E.QTDE, "
                       "P.ESTOQUE_MINIMO, E.VAL_CUSTO, E.VAL_VENDA, E.VALOR_ATACADO, G.DESC_GRUPO, P.ATIVO, "
                       "E.RDB$RECORD_VERSION AS VERSAO_LINHA FROM ESTOQUE E "
                       "LEFT JOIN PRODUTO P ON E.COD_PROD = P.COD_PROD LEFT JOIN GRUPO G ON P.COD_GRUPO = "
                       "G.COD_GRUPO WHERE online = 0 AND P.TIPO_PROD = 'PRODUTO' ORDER BY E.COD_PROD"),
        {
            QStringLiteral("ID"), QStringLiteral("COD_PROD"), QStringLiteral("EAN13"),
            QStringLiteral("DESC_PROD"), QStringLiteral("UND_VENDA"), QStringLiteral("QTDE"),
            QStringLiteral("ESTOQUE_MINIMO"), QStringLiteral("VAL_CUSTO"), QStringLiteral("VAL_VENDA"),
            QStringLiteral("VALOR_ATACADO"), QStringLiteral("DESC_GRUPO"), QStringLiteral("ATIVO"),
            QStringLiteral("0"), // group names lose their commas; no group is "0"
            QStringLiteral("1"), // active state
        },
        {QStringLiteral("ESTOQUE"),
         QStringLiteral("online = 1"),
         {QStringLiteral("ID")},
         VERSAO_FIREBIRD,
         QString(),
         QStringLiteral("[UPDATE ESTOQUE PARA ONLINE]")},
        QStringLiteral(
            "SELECT COUNT(*) AS QTDE FROM ESTOQUE E LEFT JOIN PRODUTO P ON E.COD_PROD = P.COD_PROD "
            "WHERE E.online = 0 AND P.TIPO_PROD = 'PRODUTO'"),
        {QStringLiteral("online = 1 AND EXISTS (SELECT 1 FROM PRODUTO P WHERE P.COD_PROD = ESTOQUE.COD_PROD "
                        "AND P.TIPO_PROD = 'PRODUTO')"),
         QStringLiteral("online = 0"), QString()});
    return p;
}

} // namespace PassosMIRDANE

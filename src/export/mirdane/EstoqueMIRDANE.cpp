// Stock step of MIRDANE: table ESTOQUE, marked by stock row number.
#include "export/comum/Estoque.h"
#include "export/mirdane/PassosMIRDANE.h"

namespace PassosMIRDANE {

// The step and its column map are statics built on first call and shared by the sync and mark
// operations.
const TPasso& estoque() {
    // The names follow the order of the columns in .colunas, with the table aliases stripped,
    // since that is how the result names them. The last two entries are literals with their own
    // notes.
    static const Estoque::TMapa mapa{
        QStringLiteral("ID"),
        QStringLiteral("COD_PROD"),
        QStringLiteral("EAN13"),
        QStringLiteral("DESC_PROD"),
        QStringLiteral("UND_VENDA"),
        QStringLiteral("QTDE"),
        QStringLiteral("ESTOQUE_MINIMO"),
        QStringLiteral("VAL_CUSTO"),
        QStringLiteral("VAL_VENDA"),
        QStringLiteral("VALOR_ATACADO"),
        QStringLiteral("DESC_GRUPO"),
        QStringLiteral("ATIVO"),
        QStringLiteral("0"), // group names lose their commas; no group is "0"
        QStringLiteral("1"), // active state
    };
    // Description, minimum stock and active flag come from PRODUTO, and the group name from GRUPO,
    // both by LEFT JOIN, so a product without a group still travels with an empty group. The
    // EXISTS filter uses its own alias PR so it does not collide with the joined P. Rows are
    // ordered by product code.
    static const TPasso p{
        .familia = &Familias::ESTOQUE,
        .chaveSync = Estoque::CHAVE_SYNC,
        .tabela = QStringLiteral("ESTOQUE"),
        .apelido = QStringLiteral("E"),
        .chaves = {{QStringLiteral("ID"), QStringLiteral("ID")}},
        .flag = FLAG,
        // Only stock of products (not of services) travels.
        .condicao = QStringLiteral(
            "EXISTS (SELECT 1 FROM PRODUTO PR WHERE PR.COD_PROD = E.COD_PROD AND PR.TIPO_PROD = 'PRODUTO')"),
        .colunas =
            QStringLiteral("E.ID, E.COD_PROD, E.EAN13, P.DESC_PROD, E.UND_VENDA, E.QTDE, P.ESTOQUE_MINIMO, "
                           "E.VAL_CUSTO, E.VAL_VENDA, E.VALOR_ATACADO, G.DESC_GRUPO, P.ATIVO"),
        .juncoes = QStringLiteral("LEFT JOIN PRODUTO P ON E.COD_PROD = P.COD_PROD "
                                  "LEFT JOIN GRUPO G ON P.COD_GRUPO = G.COD_GRUPO"),
        .ordem = QStringLiteral("E.COD_PROD"),
        .raiz = Estoque::RAIZ,
        .monta = Estoque::monta(mapa),
        .url = &URL_ESTOQUE,
        .nadaPendente = Estoque::NADA_PENDENTE,
        .prefixoErro = Estoque::PREFIXO_ERRO,
        .prefixoMarcacao = Estoque::PREFIXO_MARCACAO,
    };
    return p;
}

} // namespace PassosMIRDANE

// Stock step of KAVRO: table materiais, marked by product number.
#include "export/comum/Estoque.h"
#include "export/kavro/PassosKAVRO.h"

namespace PassosKAVRO {

// Both objects are built on the first call and shared by reference afterwards.
const TPasso& estoque() {
    // Entries are positional: each names a column of the result built from .colunas below, in the
    // order Estoque::TMapa declares its fields. A column renamed there must be renamed here too.
    // VALOR_ATACADO is the query's constant 0, so every product sends 0 for it.
    static const Estoque::TMapa mapa{
        QStringLiteral("MAT_001"),
        QStringLiteral("MAT_004"),
        QStringLiteral("GTIN"),
        QStringLiteral("MAT_003"),
        QStringLiteral("UNI_003"),
        QStringLiteral("MAT_016"),
        QStringLiteral("MAT_014"),
        QStringLiteral("MAT_012"),
        QStringLiteral("MAT_008"),
        QStringLiteral("VALOR_ATACADO"),
        QStringLiteral("CAT_002"),
        QStringLiteral("SIT_001"),
        QString(),           // category sent as read
        QStringLiteral("4"), // active state
    };
    // The key pair links the table column mat_001 to the result column MAT_001, by which a product
    // is marked. Both joins are LEFT, so a product with no category or unit is still sent, with
    // CAT_002 or UNI_003 null.
    static const TPasso p{
        .familia = &Familias::ESTOQUE,
        .chaveSync = Estoque::CHAVE_SYNC,
        .tabela = QStringLiteral("materiais"),
        .apelido = QStringLiteral("M"),
        .chaves = {{QStringLiteral("mat_001"), QStringLiteral("MAT_001")}},
        // A product has no date: every product sent travels again on a resend.
        .colunas = QStringLiteral("M.MAT_001, M.MAT_004, M.GTIN, M.MAT_003, U.UNI_003, M.MAT_016, M.MAT_014, "
                                  "M.MAT_012, M.MAT_008, 0 AS VALOR_ATACADO, C.CAT_002, M.SIT_001"),
        .juncoes = QStringLiteral("LEFT JOIN categoria C ON M.CAT_001 = C.CAT_001 "
                                  "LEFT JOIN unidades U ON M.UNI_001 = U.UNI_001"),
        .ordem = QStringLiteral("M.mat_001"),
        .raiz = Estoque::RAIZ,
        .monta = Estoque::monta(mapa),
        .url = &URL_ESTOQUE,
        .nadaPendente = Estoque::NADA_PENDENTE,
        .prefixoErro = Estoque::PREFIXO_ERRO,
        .prefixoMarcacao = Estoque::PREFIXO_MARCACAO,
    };
    return p;
}

} // namespace PassosKAVRO

/*
 * Defines the document families, each with a stable key and a readable name, and the fixed list of
 * them. It also provides two lookups: from a readable name to a family, and from a command-line
 * family name to its SYNC_ key name.
 */
#include "engine/TFamilias.h"
#include <QStringList>

namespace Familias {

const TFamilia VENDAS{"VENDAS", QStringLiteral("Vendas (finalizadas e canceladas)")};
const TFamilia VENDAS_FINALIZADAS{"VENDAS_FINALIZADAS", QStringLiteral("Vendas finalizadas")};
const TFamilia VENDAS_CANCELADAS{"VENDAS_CANCELADAS", QStringLiteral("Vendas canceladas")};
const TFamilia ESTOQUE{"ESTOQUE", QStringLiteral("Estoque")};
const TFamilia SAT{"SAT", QStringLiteral("SAT CF-e")};
const TFamilia NFE{"NFE", QStringLiteral("NF-e de venda")};
// TEZLO issues NF-e of every kind: its family is the NF-e itself, under the same key.
const TFamilia NFE_TEZLO{"NFE", QStringLiteral("NF-e")};
const TFamilia EVENTOS_NFE{"NFE_EVENTOS", QStringLiteral("Eventos de NF-e")};
const TFamilia INUTILIZACOES_NFE{"NFE_INUTILIZACOES", QStringLiteral("Inutilizações de NF-e")};
const TFamilia NFE_COMPRA{"NFE_COMPRA", QStringLiteral("NF-e de compra")};
const TFamilia NFCE{"NFCE", QStringLiteral("NFC-e")};
const TFamilia EVENTOS_NFCE{"NFCE_EVENTOS", QStringLiteral("Eventos de NFC-e")};
const TFamilia INUTILIZACOES_NFCE{"NFCE_INUTILIZACOES", QStringLiteral("Inutilizações de NFC-e")};

const QList<const TFamilia*>& todas() {
    // Built once, on the first call. This order is the state file's order, so reordering the list
    // changes that file.
    static const QList<const TFamilia*> t = {
        &VENDAS,      &VENDAS_FINALIZADAS, &VENDAS_CANCELADAS, &ESTOQUE, &SAT,          &NFE,
        &EVENTOS_NFE, &INUTILIZACOES_NFE,  &NFE_COMPRA,        &NFCE,    &EVENTOS_NFCE, &INUTILIZACOES_NFCE,
    };
    return t;
}

// Matches readable names, not keys. "NF-e de venda" returns NFE from the list; "NF-e" is absent
// from the list, so it reaches the check below and returns NFE_TEZLO.
const TFamilia* porNome(const QString& aNome) {
    for (const TFamilia* f : todas())
        if (f->nome == aNome)
            return f;
    if (aNome == NFE_TEZLO.nome)
        return &NFE_TEZLO;
    return nullptr;
}

} // namespace Familias

namespace ChavesSync {

namespace {
// A string_view need not end in a terminator, so its size is passed explicitly.
QString texto(std::string_view v) {
    return QString::fromLatin1(v.data(), qsizetype(v.size()));
}
} // namespace

// Follows TABELA's order: "vendas, canceladas, estoque, sat, nfe, nfe-compra, nfce".
QString listaFamilias() {
    QStringList out;
    for (const TChaveSync& c : TABELA)
        out << texto(c.familia);
    return out.join(QStringLiteral(", "));
}

// An exact, case-sensitive match, first row wins; an unknown family gives an empty string, which
// callers use to detect bad input.
QString daFamilia(const QString& aFamilia) {
    for (const TChaveSync& c : TABELA)
        if (texto(c.familia) == aFamilia)
            return Config::nome(c.chave);
    return QString();
}

} // namespace ChavesSync

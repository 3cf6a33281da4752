#pragma once
#include "util/Constantes.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <string_view>

// The document families, as the status table and the state file name them,
// and the MONITORAMENTO_BANCO keys that switch their steps on, with their
// defaults: the window's (what its settings page shows for an absent key) and
// the run's, per product (what a run, --headless and --status read for an
// absent key). The steps of each product (src/export/<product>) name their
// family and key from here.
namespace Familias {

inline const QString VENDAS = QStringLiteral("Vendas (finalizadas e canceladas)"); // KAVRO: one step for both
inline const QString VENDAS_FINALIZADAS = QStringLiteral("Vendas finalizadas");
inline const QString VENDAS_CANCELADAS = QStringLiteral("Vendas canceladas");
inline const QString ESTOQUE = QStringLiteral("Estoque");
inline const QString SAT = QStringLiteral("SAT CF-e");
inline const QString NFE = QStringLiteral("NF-e de venda");
inline const QString NFE_TEZLO = QStringLiteral("NF-e");
inline const QString EVENTOS_NFE = QStringLiteral("Eventos de NF-e");
inline const QString INUTILIZACOES_NFE = QStringLiteral("Inutilizações de NF-e");
inline const QString NFE_COMPRA = QStringLiteral("NF-e de compra");
inline const QString NFCE = QStringLiteral("NFC-e");
inline const QString EVENTOS_NFCE = QStringLiteral("Eventos de NFC-e");
inline const QString INUTILIZACOES_NFCE = QStringLiteral("Inutilizações de NFC-e");

struct TChaveSync {
    std::string_view nome;
    int padraoJanela;
    bool padraoKAVRO, padraoMIRDANE, padraoTEZLO;
};

inline constexpr TChaveSync CHAVES_SYNC[] = {
    {"SYNC_VENDAS_FINALIZADAS", 1, true, false, false},
    {"SYNC_VENDAS_CANCELADAS", 1, false, false, false},
    {"SYNC_ESTOQUE", 1, true, false, false},
    {"SYNC_XML_SAT", 1, true, false, false},
    {"SYNC_XML_NFE", 1, true, false, false},
    {"SYNC_XML_NFE_COMPRA", 0, true, false, false},
    {"SYNC_XML_NFCE", 1, true, false, false},
};

constexpr const TChaveSync& chaveSync(std::string_view nome) {
    for (const TChaveSync& c : CHAVES_SYNC)
        if (c.nome == nome)
            return c;
    throw "unknown SYNC_ key";
}
constexpr int padraoJanela(std::string_view nome) {
    return chaveSync(nome).padraoJanela;
}
constexpr bool padraoExecucao(std::string_view nome, TTipoSoftware produto) {
    const TChaveSync& c = chaveSync(nome);
    return produto == tsKAVRO ? c.padraoKAVRO : produto == tsMIRDANE ? c.padraoMIRDANE : c.padraoTEZLO;
}

// The key as a run reads it: MONITORAMENTO_BANCO, with the product's default.
bool leSync(const QString& nome, TTipoSoftware produto);

// The families as support names them on the command line (norvalis --previa,
// --reenviar): each is the steps its SYNC_ key switches on, in run order, so
// KAVRO's events and voidings go with nfe and nfce.
struct TChaveFamilia {
    std::string_view chave;
    std::string_view sync;
};
inline constexpr TChaveFamilia CHAVES_FAMILIA[] = {
    {"vendas", "SYNC_VENDAS_FINALIZADAS"},
    {"canceladas", "SYNC_VENDAS_CANCELADAS"},
    {"estoque", "SYNC_ESTOQUE"},
    {"sat", "SYNC_XML_SAT"},
    {"nfe", "SYNC_XML_NFE"},
    {"nfe-compra", "SYNC_XML_NFE_COMPRA"},
    {"nfce", "SYNC_XML_NFCE"},
};
// "vendas, canceladas, ..." for messages.
QString listaChaves();
// The SYNC_ key of a family key; empty for an unknown one.
QString syncDaChave(const QString& chave);

} // namespace Familias

struct TPasso;
namespace Familias {
// The product's steps in run order (src/export/<product>).
const QList<const TPasso*>& passos(TTipoSoftware produto);
// The product's steps of the family switched on by aSync, in run order; empty when it has none.
QList<const TPasso*> passosDaFamilia(TTipoSoftware produto, const QString& aSync);

} // namespace Familias

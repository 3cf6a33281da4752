#pragma once
#include <QList>
#include <QString>
#include <string_view>

// A family of documents: a stable key (the state file's and the JSON of
// norvalis --status) and the name people read in the status table and the log.
struct TFamilia {
    const char* chave;
    QString nome;
    QString chaveTexto() const { return QString::fromLatin1(chave); }
};

namespace Familias {

extern const TFamilia VENDAS; // KAVRO: one step for finished and cancelled sales
extern const TFamilia VENDAS_FINALIZADAS;
extern const TFamilia VENDAS_CANCELADAS;
extern const TFamilia ESTOQUE;
extern const TFamilia SAT;
extern const TFamilia NFE;
extern const TFamilia NFE_TEZLO;
extern const TFamilia EVENTOS_NFE;
extern const TFamilia INUTILIZACOES_NFE;
extern const TFamilia NFE_COMPRA;
extern const TFamilia NFCE;
extern const TFamilia EVENTOS_NFCE;
extern const TFamilia INUTILIZACOES_NFCE;

// Every family, in the state file's fixed order.
const QList<const TFamilia*>& todas();
// The family of a name people read; null when there is none.
const TFamilia* porNome(const QString& aNome);

} // namespace Familias

// The MONITORAMENTO_BANCO keys that switch steps on: the name of each on the
// command line (norvalis --previa, --reenviar: the steps it switches on, so
// KAVRO's events and voidings go with nfe and nfce) and the window's default.
// What a run takes for an absent key is the product's (TDescritorProduto).
struct TChaveSync {
    std::string_view nome;
    std::string_view familia;
    int padraoJanela;
};

namespace ChavesSync {

inline constexpr TChaveSync TABELA[] = {
    {"SYNC_VENDAS_FINALIZADAS", "vendas", 1},
    {"SYNC_VENDAS_CANCELADAS", "canceladas", 1},
    {"SYNC_ESTOQUE", "estoque", 1},
    {"SYNC_XML_SAT", "sat", 1},
    {"SYNC_XML_NFE", "nfe", 1},
    {"SYNC_XML_NFE_COMPRA", "nfe-compra", 0},
    {"SYNC_XML_NFCE", "nfce", 1},
};

constexpr const TChaveSync& chave(std::string_view nome) {
    for (const TChaveSync& c : TABELA)
        if (c.nome == nome)
            return c;
    throw "unknown SYNC_ key";
}
constexpr int padraoJanela(std::string_view nome) {
    return chave(nome).padraoJanela;
}

// "vendas, canceladas, ..." for messages.
QString listaFamilias();
// The SYNC_ key of a command line family; empty for an unknown one.
QString daFamilia(const QString& aFamilia);

} // namespace ChavesSync

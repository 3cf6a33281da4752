#pragma once
#include "util/Config.h"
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

// The SYNC_ keys that switch steps on, by the name each has on the command line
// (norvalis --previa, --reenviar: the steps it switches on, so KAVRO's events and
// voidings go with nfe and nfce). The keys themselves, with the window's default,
// are rows of the settings table; what a run takes for an absent key is the
// product's (TDescritorProduto).
struct TChaveSync {
    Config::Chave chave;
    std::string_view familia;
};

namespace ChavesSync {

inline constexpr TChaveSync TABELA[] = {
    {Config::SyncVendasFinalizadas, "vendas"},
    {Config::SyncVendasCanceladas, "canceladas"},
    {Config::SyncEstoque, "estoque"},
    {Config::SyncXmlSat, "sat"},
    {Config::SyncXmlNfe, "nfe"},
    {Config::SyncXmlNfeCompra, "nfe-compra"},
    {Config::SyncXmlNfce, "nfce"},
};

// "vendas, canceladas, ..." for messages.
QString listaFamilias();
// The SYNC_ key of a command line family; empty for an unknown one.
QString daFamilia(const QString& aFamilia);

} // namespace ChavesSync

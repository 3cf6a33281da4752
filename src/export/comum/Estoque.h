#pragma once
#include "engine/TPasso.h"
#include "engine/Urls.h"
#include <QString>

// The stock object is the same for KAVRO and MIRDANE; only the columns it is
// read from and two conversions differ.
namespace Estoque {

struct TMapa {
    QString id, codigo, gtin, descricao, und, qtdeAtual, qtdeMinima, valorCusto, valorVarejo, valorAtacado,
        categoria, status;
    // Empty: category sent as read with "" when null. Otherwise: commas become
    // dots and a null category is sent as this text.
    QString categoriaVazia;
    // The stored text that means an active product.
    QString statusAtivo;
};

// Writes one stock object of the current row and registers it by its "id".
void escreveItem(TLoteEnvio& lote, const TDataSet& ds, const TMapa& mapa);

// Description without apostrophes, acute accents and commas.
QString limpaDescricao(QString text);

// What the stock steps of every product share: the document, its texts and how
// one record is written from the product's columns.
inline const QString CHAVE_SYNC = QStringLiteral("SYNC_ESTOQUE");
inline const QString RAIZ = QStringLiteral("estoque");
inline const QString NADA_PENDENTE = QStringLiteral("Não existem itens de ESTOQUE pendente ...");
inline const QString PREFIXO_ERRO = QStringLiteral("[CONSULTAR ESTOQUE OFFLINE]");
inline const QString PREFIXO_MARCACAO = QStringLiteral("[UPDATE ESTOQUE PARA ONLINE]");
TMontagem monta(const TMapa& aMapa);

} // namespace Estoque

#pragma once
#include "db/TDataSet.h"
#include "engine/TPasso.h"
#include <QString>

// The records of the fiscal documents, shared by the fiscal steps of every
// product, and the column readers their mappings use.
namespace Fiscal {

// Issued document record (NFC-e, NF-e de venda, SAT CF-e).
struct TDocumento {
    QString idRegistro, idVenda, dataEmissao, valor, modelo, numero, serie, chave, xml, tipo;
};
// The three member orders of the issued document record.
enum class TOrdemDocumento {
    A, // KAVRO NFC-e, KAVRO / MIRDANE / TEZLO NF-e de venda
    B, // KAVRO SAT CF-e: "data_emissao" last
    C, // MIRDANE NFC-e and SAT CF-e: "valor" before "data_emissao"
};

// Purchase invoice record (NF-e de compra).
struct TEntrada {
    QString idEntrada, numero, serie, dataEmissao, valor, chave, xml, fornecedor;
};

// Fiscal event record.
struct TEvento {
    QString idRegistro, numeroDocumento, tipo, modelo, descricao, sequencia, protocolo, dataEmissao, status,
        mensagem, justificativa, xml;
};

// Number voiding record.
struct TInutilizacao {
    QString idRegistro, modelo, ano, numeroInicial, numeroFinal, serie, protocolo, dataEmissao, justificativa,
        xml;
};
enum class TOrdemInutilizacao {
    NFCe, // "modelo_documento" second
    NFe,  // "modelo_documento" after "ano"
};

// Each writes one record into the batch's document and registers it, under its
// identifier, as coming from the current row of ds.
void documento(TLoteEnvio& lote, const TDataSet& ds, const TDocumento& d, TOrdemDocumento ordem);
void entrada(TLoteEnvio& lote, const TDataSet& ds, const TEntrada& e);
void evento(TLoteEnvio& lote, const TDataSet& ds, const TEvento& e);
void inutilizacao(TLoteEnvio& lote, const TDataSet& ds, const TInutilizacao& i, TOrdemInutilizacao ordem);

// The mapping of the purchase invoice steps, whose batches name their columns
// alike: ID, NUMERO, SERIE, DATA_EMISSAO, VALOR_TOTAL, CHAVE, XML, FORNECEDOR.
TMontagem montaEntradas();

// Column readers of the mappings (null-safe, trimmed).
QString texto(const TDataSet& ds, const QString& coluna);
// Amount text: "," becomes "."; "0" for a null column.
QString valor(const TDataSet& ds, const QString& coluna);
// Line breaks become blanks.
QString plano(const TDataSet& ds, const QString& coluna);
// The two columns' texts joined by "_".
QString juntos(const TDataSet& ds, const QString& primeira, const QString& segunda);

} // namespace Fiscal

#pragma once
#include "db/TDataSet.h"
#include "db/TParams.h"
#include "db/iDataset.h"
#include "engine/TExportacaoBase.h"
#include "util/TJsonWriter.h"
#include <QString>
#include <functional>

// The procedure that every fiscal export follows (read one batch, build the
// fiscal envelope, send it or write it to its file, mark what was accepted)
// and the procedure of every fiscal marking operation. Each export only
// supplies its query, its record mapping, its endpoint and its texts.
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

// The fiscal envelope of one batch. Every record written is announced to the
// adapter by its identifier, so that an acknowledgement can only mark a record
// that this request carried. An empty identifier names no row and is not
// announced: such a record is sent but can never be marked.
class TLote {
  public:
    TLote(const QString& aCNPJ, std::function<void(const QString&)> aRegistraId);

    void documento(const TDocumento& d, TOrdemDocumento ordem);
    void entrada(const TEntrada& e);
    void evento(const TEvento& e);
    void inutilizacao(const TInutilizacao& i, TOrdemInutilizacao ordem);

    int quantidade() const { return fQuantidade; }
    // Closes the envelope; the JSON text of the whole request.
    QString json();

  private:
    void registra(const QString& aId);

    TJsonWriter fJson;
    std::function<void(const QString&)> fRegistraId;
    int fQuantidade = 0;
    bool fFechado = false;
};

// Builds the records of one batch from the result of its query.
using TMontagem = std::function<void(TDataSet& ds, TLote& lote)>;
// The usual montagem: one record per row, in query order.
TMontagem porLinha(std::function<void(const TDataSet& ds, TLote& lote)> mapeia);

// One fiscal export: what the export procedure needs to know of it.
struct TExportacao {
    QString sql;          // batch query; its only placeholder is the row limit LIMITE
    QString (*url)();     // endpoint constant
    QString arquivo;      // file tag under GERAR_JSON; empty for exports that always send
    QString nadaPendente; // logged when no row is pending
    QString prefixoErro;  // tag of every failure of the export
    TMontagem monta;
};

// The adapter's parts the procedures work with. The adapter's own operation
// binds them, since they are not public.
struct TAdaptador {
    TExportacaoBase& exportacao;
    QString& cnpj;  // fCNPJ
    iDataset& lote; // fDSVenda
    std::function<void()> iniciaLote;
    std::function<void(const QString&)> registraIdEnviado;
    int (*qtdeLote)();
    bool (*leFlag)(const QString& key, bool aPadrao);
};

// The TAdaptador of the adapter whose operation this expands in.
#define ADAPTADOR_FISCAL                                                                                     \
    ::Fiscal::TAdaptador {                                                                                   \
        *this, fCNPJ, *fDSVenda, [this] { iniciaLote(); },                                                   \
            [this](const QString& aId) { registraIdEnviado(aId); }, &lerQtdeLote, &leFlag                    \
    }

// Runs one export; every failure leaves with the export's prefix.
void exporta(const TAdaptador& a, const TExportacao& e);

// Marking: only after an accepted answer, runs aSQL with the parameters that
// aParametros builds; a failure there or in the statement carries aPrefixo.
void marca(bool aAceita, iDataset& aComandos, const QString& aSQL, const QString& aPrefixo,
           const std::function<TParams()>& aParametros);
// The usual marking: one integer parameter ID, the acknowledged id.
void marcaPorId(bool aAceita, iDataset& aComandos, const QString& aSQL, const QString& aPrefixo,
                const QString& aId, int (*toInt)(const QString&));

// Column readers of the mappings (null-safe, trimmed).
QString texto(const TDataSet& ds, const QString& coluna);
// Amount text: "," becomes "."; "0" for a null column.
QString valor(const TDataSet& ds, const QString& coluna);
// Line breaks become blanks.
QString plano(const TDataSet& ds, const QString& coluna);
// The two columns' texts joined by "_".
QString juntos(const TDataSet& ds, const QString& primeira, const QString& segunda);

} // namespace Fiscal

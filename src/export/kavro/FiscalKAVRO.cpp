// Fiscal exports of KAVRO (PostgreSQL): NFC-e, NF-e de venda, SAT CF-e,
// purchase invoices, and the events and number voidings of NF-e and NFC-e.
#include "db/TDatasetHelper.h"
#include "engine/TFamilias.h"
#include "engine/Urls.h"
#include "export/comum/DocumentosFiscais.h"
#include "export/kavro/PassosKAVRO.h"
#include "util/Exception.h"
#include "util/ValueForms.h"

using namespace Fiscal;

namespace {

// The issued document record of an NFC-e or NF-e row (order A).
TDocumento documentoNota(const TDataSet& ds, const QString& colunaTotal, const QString& modelo) {
    // id_registro is the row ID, the key column of the nfe and nfce steps, while id_venda joins
    // number and series: NUMERO 57 and SERIE 1 give "57_1". tipo is VENDA only for the exact text
    // "Autorizada". Every other situacao, which the steps' conditions limit to "Cancelada", gives
    // CANCELAMENTO.
    return {
        texto(ds, QStringLiteral("ID")),
        juntos(ds, QStringLiteral("NUMERO"), QStringLiteral("SERIE")),
        texto(ds, QStringLiteral("DATA_EMISSAO")),
        valor(ds, colunaTotal),
        modelo,
        texto(ds, QStringLiteral("NUMERO")),
        texto(ds, QStringLiteral("SERIE")),
        texto(ds, QStringLiteral("CHAVE_ACESSO")),
        texto(ds, QStringLiteral("XML")),
        texto(ds, QStringLiteral("SITUACAO")) == QLatin1String("Autorizada") ? QStringLiteral("VENDA")
                                                                             : QStringLiteral("CANCELAMENTO"),
    };
}

// The CF-e number inside a CF-e access key: the six characters from position 32.
int numeroDaChave(const QString& chave) {
    // mid(31, 6) is zero-based, so the six characters are positions 32 to 37. A key of 37
    // characters or more yields all six; a shorter one yields fewer and is refused. Base 10
    // applies, so "000123" gives 123, while a letter among the six fails.
    const QString parte = chave.mid(31, 6);
    // A short key would give a partial, wrong number.
    if (parte.size() < 6)
        throw Exception(QStringLiteral("Chave de CF-e inválida, sem o número do cupom: '%1'").arg(chave));
    bool ok = false;
    const int numero = parte.toInt(&ok, 10);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(parte));
    return numero;
}

// Blanks around the text are trimmed first, so " 42 " gives 42; an empty or non-numeric
// cupom_venda throws, which stops the record being built.
int numeroDoCupom(const QString& cupom) {
    bool ok = false;
    const int numero = cupom.trimmed().toInt(&ok, 10);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(cupom));
    return numero;
}

// Makes two passes over the same rows. The cupom number, key and XML live outside the per-row
// lambdas, so each value stays until overwritten; a standing sale sets all three, and a
// cancellation sets key and number by its own rules. Example, with no row skipped and a
// cancellation date present: sale 10 (tipo 1) then sale 11 (tipo 2) produce 11 VENDA, 10 VENDA, 11
// CANCELAMENTO.
void montaSAT(TDataSet& ds, TLoteEnvio& lote) {
    // Number, key and XML of the record being built.
    int vNumeroCupom = 0;
    QString vChave;
    QString vXML;

    // Every SAT record uses the sale id as both id_registro and id_venda, series "0", the number
    // as decimal text, and order B. The caller picks the date column, so a cancellation carries
    // its cancellation date.
    auto registro = [&](const QString& tipoDocumento, const QString& colunaData) {
        const QString venda = texto(ds, QStringLiteral("venda"));
        documento(lote, ds,
                  {
                      venda,
                      venda,
                      ValueForms::formattedDateTime(TDatasetHelper::ValueDateTime(ds, colunaData)),
                      valor(ds, QStringLiteral("valor")),
                      QStringLiteral("SAT"),
                      QString::number(vNumeroCupom),
                      QStringLiteral("0"),
                      vChave,
                      vXML,
                      tipoDocumento,
                  },
                  TOrdemDocumento::B);
    };
    // Loads the sale's own number, key and flattened XML. The number comes first, so a bad
    // cupom_venda throws before key and XML change.
    auto carregaVenda = [&] {
        vNumeroCupom = numeroDoCupom(texto(ds, QStringLiteral("cupom_venda")));
        vChave = texto(ds, QStringLiteral("chave_venda"));
        vXML = plano(ds, QStringLiteral("xml_venda"));
    };
    // The step's condition admits only sit_001 1 and 2, so any row whose tipo is not "2" is
    // treated as a standing sale.
    auto cancelada = [&] { return texto(ds, QStringLiteral("tipo")) == QLatin1String("2"); };

    // First the sales that were cancelled afterwards, as sales.
    for (ds.First(); !ds.Eof(); ds.Next()) {
        // This pass writes only the cancelled sales. Each goes out as a VENDA record with the
        // sale's number, key, XML and data_emissao, ahead of all rows of the second pass.
        if (!cancelada())
            continue;
        lote.escreveLinha(ds, [&] {
            carregaVenda();
            registro(QStringLiteral("VENDA"), QStringLiteral("data_emissao"));
        });
    }

    // Then every sale in query order: standing sales as sales, cancelled ones
    // as their cancellation CF-e. A cancelled sale whose sale record could not be
    // written is not sent as its cancellation either: it waits whole.
    for (ds.First(); !ds.Eof(); ds.Next()) {
        if (lote.separada(ds))
            continue;
        lote.escreveLinha(ds, [&] {
            // A standing sale is written as VENDA, and the lambda returns before any cancellation
            // column is read.
            if (!cancelada()) {
                carregaVenda();
                registro(QStringLiteral("VENDA"), QStringLiteral("data_emissao"));
                return;
            }
            if (TDatasetHelper::ValueIsNull(ds, QStringLiteral("chave_cancelamento"))) {
                // Without the cancellation key its number is unknown; "0" rather
                // than the number of the record before, which is another CF-e.
                vChave.clear();
                vNumeroCupom = 0;
            } else {
                vChave = texto(ds, QStringLiteral("chave_cancelamento"));
                // The number comes from the cancellation key, not from cupom_venda. A key shorter
                // than 37 characters, or with a non-digit in that range, throws out of this
                // lambda.
                vNumeroCupom = numeroDaChave(vChave);
            }
            vXML = plano(ds, QStringLiteral("xml_cancelamento"));
            // A cancellation without its date is not sent.
            if (!TDatasetHelper::ValueIsNull(ds, QStringLiteral("data_cancelamento")))
                registro(QStringLiteral("CANCELAMENTO"), QStringLiteral("data_cancelamento"));
        });
    }
}

// Events and voidings: the same record for both models, only the model differs.
const QString COLUNAS_EVENTO =
    QStringLiteral("E.ID, N.NUMERO, E.SEQUENCIA, E.TIPO, E.DESCRICAO, E.PROTOCOLO, "
                   "E.DTHRRECBTO, E.CSTAT, E.XMOTIVO, E.OBSERVACAO, E.XML");
// Both column lists are shared by the NF-e and NFC-e steps. The event list qualifies its columns
// and takes NUMERO from the document alias N, so an event step needs a join that names N. The
// voiding list is unqualified and fits steps that read one table without joins.
const QString COLUNAS_INUTILIZACAO =
    QStringLiteral("ID, ANO, NUM_INICIAL, NUM_FINAL, SERIE, PROTOCOLO, DTHRRECBTO, JUSTIFICATIVA, XML");

// The modelo is captured by copy, so one montagem serves each event step. id_registro is the
// event's ID, numero_documento is the joined document's NUMERO, and status is CSTAT. Message,
// observation and XML are flattened to one line.
TMontagem montaEventos(const QString& modelo) {
    return porLinha([modelo](const TDataSet& ds, TLoteEnvio& lote) {
        evento(lote, ds,
               {
                   texto(ds, QStringLiteral("ID")),
                   texto(ds, QStringLiteral("NUMERO")),
                   texto(ds, QStringLiteral("TIPO")),
                   modelo,
                   texto(ds, QStringLiteral("DESCRICAO")),
                   texto(ds, QStringLiteral("SEQUENCIA")),
                   texto(ds, QStringLiteral("PROTOCOLO")),
                   texto(ds, QStringLiteral("DTHRRECBTO")),
                   texto(ds, QStringLiteral("CSTAT")),
                   plano(ds, QStringLiteral("XMOTIVO")),
                   plano(ds, QStringLiteral("OBSERVACAO")),
                   plano(ds, QStringLiteral("XML")),
               });
    });
}

// With TOrdemInutilizacao::NFCe the record writes modelo_documento before ano, and with NFe after
// it; justification and XML are flattened.
TMontagem montaInutilizacoes(const QString& modelo, TOrdemInutilizacao ordem) {
    return porLinha([modelo, ordem](const TDataSet& ds, TLoteEnvio& lote) {
        inutilizacao(lote, ds,
                     {
                         texto(ds, QStringLiteral("ID")),
                         modelo,
                         texto(ds, QStringLiteral("ANO")),
                         texto(ds, QStringLiteral("NUM_INICIAL")),
                         texto(ds, QStringLiteral("NUM_FINAL")),
                         texto(ds, QStringLiteral("SERIE")),
                         texto(ds, QStringLiteral("PROTOCOLO")),
                         texto(ds, QStringLiteral("DTHRRECBTO")),
                         plano(ds, QStringLiteral("JUSTIFICATIVA")),
                         plano(ds, QStringLiteral("XML")),
                     },
                     ordem);
    });
}

} // namespace

namespace PassosKAVRO {

// In the NFC-e step, ID is the key in both the table and the result. The receipt text is cut to
// its first ten characters for the day and cast for the moment. Rows of ambiente 0 and 1 qualify,
// unlike the NF-e step, which takes only 0.
const TPasso& nfce() {
    static const TPasso p{
        .familia = &Familias::NFCE,
        .chaveSync = QStringLiteral("SYNC_XML_NFCE"),
        .tabela = QStringLiteral("nfce"),
        .apelido = QStringLiteral("n"),
        .chaves = {{QStringLiteral("id"), QStringLiteral("ID")}},
        .condicao = QStringLiteral("n.situacao IN ('Autorizada', 'Cancelada') AND n.ambiente IN (0, 1)"),
        // The receipt time is text as the till writes it.
        .dia = QStringLiteral("LEFT(n.dhrecbto, 10)"),
        .momento = QStringLiteral("CAST(n.dhrecbto AS TIMESTAMP)"),
        .colunas =
            QStringLiteral("ID, NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, CAST(DHRECBTO AS TIMESTAMP) as "
                           "DATA_EMISSAO, VL_TOTAL_NFCE"),
        .ordem = QStringLiteral("n.numero"),
        .raiz = QStringLiteral("documento"),
        .monta = porLinha([](const TDataSet& ds, TLoteEnvio& lote) {
            documento(lote, ds, documentoNota(ds, QStringLiteral("VL_TOTAL_NFCE"), QStringLiteral("NFC-E")),
                      TOrdemDocumento::A);
        }),
        .url = &URL_DOCUMENTO,
        .arquivo = QStringLiteral("nfce"),
        .nadaPendente = QStringLiteral("Não existe NFC-E pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NFC-E OFFLINE]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE NFC-E PARA ONLINE]"),
    };
    return p;
}

// NF-e de venda builds the same record as the NFC-e step, with VL_TOTAL_NF as the amount; its day
// comes from to_char on dthr_emissao.
const TPasso& nfe() {
    static const TPasso p{
        .familia = &Familias::NFE,
        .chaveSync = QStringLiteral("SYNC_XML_NFE"),
        .tabela = QStringLiteral("nfe"),
        .apelido = QStringLiteral("n"),
        .chaves = {{QStringLiteral("id"), QStringLiteral("ID")}},
        .condicao = QStringLiteral("n.situacao IN ('Autorizada', 'Cancelada') AND n.ambiente = 0"),
        .dia = QStringLiteral("to_char(n.dthr_emissao, 'YYYY-MM-DD')"),
        .momento = QStringLiteral("n.dthr_emissao"),
        .colunas =
            QStringLiteral("ID, NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, CAST(DTHR_EMISSAO AS TIMESTAMP) "
                           "as DATA_EMISSAO, VL_TOTAL_NF"),
        .ordem = QStringLiteral("n.numero"),
        .raiz = QStringLiteral("documento"),
        .monta = porLinha([](const TDataSet& ds, TLoteEnvio& lote) {
            documento(lote, ds, documentoNota(ds, QStringLiteral("VL_TOTAL_NF"), QStringLiteral("NF-E")),
                      TOrdemDocumento::A);
        }),
        .url = &URL_DOCUMENTO,
        .arquivo = QStringLiteral("nfe"),
        .nadaPendente = QStringLiteral("Não existe NF-E pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NF-E OFFLINE]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE NF-E PARA ONLINE]"),
    };
    return p;
}

// One row per sale; a cancelled sale (tipo 2) is sent as its sale and as its
// cancellation, and either record marks the sale's XML flag.
const TPasso& sat() {
    // Rows are sales with tipofiscal SAT, sit_001 1 or 2 and a non-null ven_037, so data_emissao
    // is never null here, while data_cancelamento may be. The flag names xml_online with the
    // values FALSE and TRUE. The key pairs ven_001 with the result column venda, and rows go in
    // cupom_sat order.
    static const TPasso p{
        .familia = &Familias::SAT,
        .chaveSync = QStringLiteral("SYNC_XML_SAT"),
        .tabela = QStringLiteral("venda"),
        .apelido = QStringLiteral("v"),
        .chaves = {{QStringLiteral("ven_001"), QStringLiteral("venda")}},
        .flag = {QStringLiteral("xml_online"), QStringLiteral("FALSE"), QStringLiteral("TRUE")},
        .condicao = QStringLiteral("v.tipofiscal = 'SAT' AND v.sit_001 IN (1, 2) AND v.ven_037 IS NOT NULL"),
        .dia = QStringLiteral("to_char(v.ven_037, 'YYYY-MM-DD')"),
        .momento = QStringLiteral("v.ven_037"),
        .colunas = QStringLiteral("ven_001 as venda, cupom_sat as cupom_venda, ven_038 AS chave_venda, "
                                  "ven_034 as chave_cancelamento, "
                                  "ven_009 as valor, xml as xml_venda, xml_cancelamento, sit_001 as tipo, "
                                  "CAST(ven_037 AS TIMESTAMP) as "
                                  "data_emissao, CAST(dat_001_2 AS TIMESTAMP) as data_cancelamento"),
        .ordem = QStringLiteral("v.cupom_sat"),
        .raiz = QStringLiteral("documento"),
        .monta = montaSAT,
        .url = &URL_DOCUMENTO,
        .arquivo = QString(), // always sent
        .nadaPendente = QStringLiteral("Não existe SAT FISCAL pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR SAT OFFLINE]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE SAT FISCAL PARA ONLINE]"),
    };
    return p;
}

// Purchase invoices are keyed by ID and read in ID order. The amount column is VALOR_TOTAL, and
// the supplier's trade name comes as FORNECEDOR for montaEntradas to map; no file tag is set.
const TPasso& nfeCompra() {
    static const TPasso p{
        .familia = &Familias::NFE_COMPRA,
        .chaveSync = QStringLiteral("SYNC_XML_NFE_COMPRA"),
        .tabela = QStringLiteral("entrada_nf"),
        .apelido = QStringLiteral("E"),
        .chaves = {{QStringLiteral("ID"), QStringLiteral("ID")}},
        // An invoice travels with its supplier's name: one without a supplier waits.
        .condicao =
            QStringLiteral("EXISTS (SELECT 1 FROM fornecedor fo WHERE fo.id_fornecedor = E.id_fornecedor)"),
        .dia = QStringLiteral("to_char(E.data_emissao, 'YYYY-MM-DD')"),
        .momento = QStringLiteral("E.data_emissao"),
        .colunas = QStringLiteral("E.ID, E.NUMERO, E.CHAVE, E.SERIE, E.XML, E.DATA_EMISSAO, E.VALOR_TOTAL, "
                                  "F.NOME_FANTASIA AS FORNECEDOR"),
        .juncoes = QStringLiteral("INNER JOIN FORNECEDOR F ON E.ID_FORNECEDOR = F.ID_FORNECEDOR"),
        .ordem = QStringLiteral("E.ID ASC"),
        .raiz = QStringLiteral("documento"),
        .monta = montaEntradas(),
        .url = &URL_DOCUMENTO_ENTRADA,
        .arquivo = QString(),
        .nadaPendente = QStringLiteral("Não existe NF-E de Compra pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NF-E DE COMPRA OFFLINE]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE NF-E COMPRA PARA ONLINE]"),
    };
    return p;
}

// NFC-e events share the sync key SYNC_XML_NFCE with the NFC-e and NFC-e voiding steps. The EXISTS
// condition matches the INNER JOIN on id_nfce, and rows go in event ID order.
const TPasso& eventosNFCe() {
    static const TPasso p{
        .familia = &Familias::EVENTOS_NFCE,
        .chaveSync = QStringLiteral("SYNC_XML_NFCE"),
        .tabela = QStringLiteral("nfce_evento"),
        .apelido = QStringLiteral("E"),
        .chaves = {{QStringLiteral("id"), QStringLiteral("ID")}},
        .condicao = QStringLiteral("EXISTS (SELECT 1 FROM nfce d WHERE d.id = E.id_nfce)"),
        .dia = QStringLiteral("to_char(E.dthrrecbto, 'YYYY-MM-DD')"),
        .momento = QStringLiteral("E.dthrrecbto"),
        .colunas = COLUNAS_EVENTO,
        .juncoes = QStringLiteral("INNER JOIN NFCE N ON E.ID_NFCE = N.ID"),
        .ordem = QStringLiteral("E.ID"),
        .raiz = QStringLiteral("documento"),
        .monta = montaEventos(QStringLiteral("NFC-E")),
        .url = &URL_EVENTO_SAIDA,
        .arquivo = QStringLiteral("evento_nfce"),
        .nadaPendente = QStringLiteral("Não existem eventos para NFC-e pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR EVENTOS NFC-E]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE NFC-E EVENTO PARA ONLINE]"),
    };
    return p;
}

// NF-e events join their note by id_nota, where NFC-e events use id_nfce. They share SYNC_XML_NFE
// with the NF-e and NF-e voiding steps.
const TPasso& eventosNFe() {
    static const TPasso p{
        .familia = &Familias::EVENTOS_NFE,
        .chaveSync = QStringLiteral("SYNC_XML_NFE"),
        .tabela = QStringLiteral("nfe_evento"),
        .apelido = QStringLiteral("E"),
        .chaves = {{QStringLiteral("id"), QStringLiteral("ID")}},
        .condicao = QStringLiteral("EXISTS (SELECT 1 FROM nfe d WHERE d.id = E.id_nota)"),
        .dia = QStringLiteral("to_char(E.dthrrecbto, 'YYYY-MM-DD')"),
        .momento = QStringLiteral("E.dthrrecbto"),
        .colunas = COLUNAS_EVENTO,
        .juncoes = QStringLiteral("INNER JOIN NFE N ON E.ID_NOTA = N.ID"),
        .ordem = QStringLiteral("E.ID"),
        .raiz = QStringLiteral("documento"),
        .monta = montaEventos(QStringLiteral("NF-E")),
        .url = &URL_EVENTO_SAIDA,
        .arquivo = QStringLiteral("evento_nfe"),
        .nadaPendente = QStringLiteral("Não existem eventos para NF-e pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR EVENTOS NF-E]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE NF-E EVENTO PARA ONLINE]"),
    };
    return p;
}

// No condicao and no juncoes are set, so the unqualified voiding columns read nfce_inutilizacao
// alone; day and moment come from dthrrecbto.
const TPasso& inutilizacoesNFCe() {
    static const TPasso p{
        .familia = &Familias::INUTILIZACOES_NFCE,
        .chaveSync = QStringLiteral("SYNC_XML_NFCE"),
        .tabela = QStringLiteral("nfce_inutilizacao"),
        .apelido = QStringLiteral("i"),
        .chaves = {{QStringLiteral("id"), QStringLiteral("ID")}},
        .dia = QStringLiteral("to_char(i.dthrrecbto, 'YYYY-MM-DD')"),
        .momento = QStringLiteral("i.dthrrecbto"),
        .colunas = COLUNAS_INUTILIZACAO,
        .ordem = QStringLiteral("i.id"),
        .raiz = QStringLiteral("documento"),
        .monta = montaInutilizacoes(QStringLiteral("NFC-E"), TOrdemInutilizacao::NFCe),
        .url = &URL_INUTILIZACAO_SAIDA,
        .arquivo = QStringLiteral("inutilizacao_nfce"),
        .nadaPendente = QStringLiteral("Não existe NFC-e Inutilizada pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NFC-E INUTILIZADAS]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE NFC-E INUTILIZADA PARA ONLINE]"),
    };
    return p;
}

// Works like the NFC-e voiding step but reads nfe_inutilizacao with model NF-E and order NFe,
// which puts ano before modelo_documento.
const TPasso& inutilizacoesNFe() {
    static const TPasso p{
        .familia = &Familias::INUTILIZACOES_NFE,
        .chaveSync = QStringLiteral("SYNC_XML_NFE"),
        .tabela = QStringLiteral("nfe_inutilizacao"),
        .apelido = QStringLiteral("i"),
        .chaves = {{QStringLiteral("id"), QStringLiteral("ID")}},
        .dia = QStringLiteral("to_char(i.dthrrecbto, 'YYYY-MM-DD')"),
        .momento = QStringLiteral("i.dthrrecbto"),
        .colunas = COLUNAS_INUTILIZACAO,
        .ordem = QStringLiteral("i.id"),
        .raiz = QStringLiteral("documento"),
        .monta = montaInutilizacoes(QStringLiteral("NF-E"), TOrdemInutilizacao::NFe),
        .url = &URL_INUTILIZACAO_SAIDA,
        .arquivo = QStringLiteral("inutilizacao_nfe"),
        .nadaPendente = QStringLiteral("Não existe NF-e Inutilizada pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NF-E INUTILIZADAS]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE NF-E INUTILIZADA PARA ONLINE]"),
    };
    return p;
}

} // namespace PassosKAVRO

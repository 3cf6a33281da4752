// Fiscal exports of MIRDANE (Firebird): NFC-e and SAT CF-e (both kept in
// NFC_E), NF-e de venda and purchase invoices.
#include "db/TDatasetHelper.h"
#include <QHash>
#include "engine/TFamilias.h"
#include "engine/Urls.h"
#include "export/comum/DocumentosFiscais.h"
#include "export/mirdane/PassosMIRDANE.h"
#include "util/Exception.h"
#include "util/ValueForms.h"

using namespace Fiscal;

namespace {

// NFC_E rows (NFC-e and SAT CF-e) carry no amount of their own: the total
// comes from their sale, read for the whole batch a few hundred sales per query.
QString chaveVenda(const QString& aTexto) {
    // The text is normalised so that keys from NFC_E rows and from VENDA rows match: " 0042 "
    // becomes "42". Text that is not an integer comes back unchanged, untrimmed included.
    bool ok = false;
    const qint64 numero = aTexto.trimmed().toLongLong(&ok);
    return ok ? QString::number(numero) : aTexto;
}

// A first pass collects each distinct sale number, with a null one taken as "0". It leaves ds at
// Eof, so callers must rewind it with First before reading it again.
QHash<QString, double> valoresDasVendas(TDataSet& ds, TLoteEnvio& lote) {
    QStringList vendas;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        const QString venda = TDatasetHelper::ValueStr(ds, QStringLiteral("N_VENDA"), QStringLiteral("0"));
        // Duplicates are dropped so a sale appears once in the IN lists. For example, three NFC_E
        // rows of sale 42 give one parameter.
        if (!vendas.contains(venda))
            vendas << venda;
    }
    QHash<QString, double> valores;
    // Chunks of 500 keep each IN list well under the server's limit. For example, 1200 sales run
    // three queries of 500, 500 and 200 values.
    constexpr qsizetype PEDACO = 500; // Firebird takes at most 1500 values in a list
    try {
        for (qsizetype inicio = 0; inicio < vendas.size(); inicio += PEDACO) {
            TParams params;
            QString lista;
            // Parameter names restart at V0 in each chunk because every chunk gets a fresh
            // TParams. The list reads ":V0, :V1, …".
            for (qsizetype i = inicio; i < qMin(inicio + PEDACO, vendas.size()); ++i) {
                const QString nome = QStringLiteral("V%1").arg(i - inicio);
                lista += (i > inicio ? QStringLiteral(", :") : QStringLiteral(":")) + nome;
                params.AddString(nome, vendas[i]);
            }
            // Every chunk queries through the same first argument of consulta, so its result is
            // read in full before the next chunk runs.
            TDataSet& r = lote.consulta(
                0, QStringLiteral("SELECT N_VENDA, VAL_TOTAL FROM VENDA WHERE N_VENDA IN (%1)").arg(lista),
                params);
            // Keys go through chaveVenda so that they match the lookups done while the documents
            // are written.
            for (r.First(); !r.Eof(); r.Next())
                valores.insert(chaveVenda(TDatasetHelper::ValueStr(r, QStringLiteral("N_VENDA"))),
                               TDatasetHelper::ValueFloat(r, QStringLiteral("VAL_TOTAL")));
        }
    } catch (const std::exception& e) {
        // Any failure in any chunk aborts the whole batch under this tag.
        throw Exception(QStringLiteral("[CAPTURAR VALOR DA VENDA] ") + errorText(e) + QStringLiteral("\r\n"));
    }
    return valores;
}

// The totals for the whole batch are fetched before any row is written. ehVenda tells a sale from
// a cancellation because NFC-e and SAT record that in different columns.
TMontagem montaNFC_E(std::function<bool(const TDataSet&)> ehVenda) {
    return [ehVenda = std::move(ehVenda)](TDataSet& ds, TLoteEnvio& lote) {
        const QHash<QString, double> valores = valoresDasVendas(ds, lote);
        for (ds.First(); !ds.Eof(); ds.Next()) {
            lote.escreveLinha(ds, [&] {
                // A sale that is not there counts 0.
                const double total = valores.value(
                    chaveVenda(TDatasetHelper::ValueStr(ds, QStringLiteral("N_VENDA"), QStringLiteral("0"))),
                    0.0);
                // The total goes through floatText and then decimalText. The ten fields are
                // written in document order C, and XML is read with plano instead of texto.
                documento(lote, ds,
                          {
                              texto(ds, QStringLiteral("ID")),
                              texto(ds, QStringLiteral("N_VENDA")),
                              ValueForms::joinedDateTime(texto(ds, QStringLiteral("DATA_EMISSAO"))),
                              ValueForms::decimalText(ValueForms::floatText(total)),
                              texto(ds, QStringLiteral("DOCUMENTO")),
                              texto(ds, QStringLiteral("NUMERO_NFC_E")),
                              texto(ds, QStringLiteral("SERIE")),
                              texto(ds, QStringLiteral("CHAVE")),
                              plano(ds, QStringLiteral("XML")),
                              ehVenda(ds) ? QStringLiteral("VENDA") : QStringLiteral("CANCELAMENTO"),
                          },
                          TOrdemDocumento::C);
            });
        }
    };
}

// The prefix ends in ", " so each step can append its own DATA_EMISSAO expression and extra
// columns.
const QString COLUNAS_NFC_E = QStringLiteral("ID, N_VENDA, NUMERO_NFC_E, CHAVE, XML, TIPO, ");

} // namespace

namespace PassosMIRDANE {

// NFC-e and SAT CF-e share the table NFC_E, told apart by DOCUMENTO.
const TPasso& nfce() {
    // Only rows with status '6000' or '7000' and DOCUMENTO 'NFC-E' are taken. The dia expression
    // keeps the first ten characters, so "2024-03-05 14:22:10.0000" gives "2024-03-05".
    static const TPasso p{
        .familia = &Familias::NFCE,
        .chaveSync = QStringLiteral("SYNC_XML_NFCE"),
        .tabela = QStringLiteral("NFC_E"),
        .apelido = QStringLiteral("n"),
        .chaves = {{QStringLiteral("ID"), QStringLiteral("ID")}},
        .flag = FLAG,
        .condicao = QStringLiteral("n.STATUS IN ('6000', '7000') AND n.DOCUMENTO = 'NFC-E'"),
        // The issue time of an NFC-e is text as the till writes it (2024-03-05 14:22:10.0000).
        .dia = QStringLiteral("SUBSTRING(n.DTH_EMISSAO FROM 1 FOR 10)"),
        .momento = QStringLiteral("n.DTH_EMISSAO"),
        .colunas =
            COLUNAS_NFC_E + QStringLiteral("DTH_EMISSAO as DATA_EMISSAO, DOCUMENTO, SERIE, SITUACAO_ENVIO"),
        .ordem = QStringLiteral("n.ID"),
        .raiz = QStringLiteral("documento"),
        .monta = montaNFC_E([](const TDataSet& ds) {
            // Only the exact text "ENVIADA" counts as a sale. Any other value, empty included, is
            // sent as CANCELAMENTO.
            return texto(ds, QStringLiteral("SITUACAO_ENVIO")) == QLatin1String("ENVIADA");
        }),
        .url = &URL_DOCUMENTO,
        .arquivo = QString(), // always sent
        .nadaPendente = QStringLiteral("Não existe NFC-E pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NFC-E OFFLINE]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE NFC-E PARA ONLINE]"),
    };
    return p;
}

const TPasso& sat() {
    // SAT rows keep the date and time in separate columns. A null HORA counts as midnight for
    // momento, and TIPO 'V' marks a sale.
    static const TPasso p{
        .familia = &Familias::SAT,
        .chaveSync = QStringLiteral("SYNC_XML_SAT"),
        .tabela = QStringLiteral("NFC_E"),
        .apelido = QStringLiteral("n"),
        .chaves = {{QStringLiteral("ID"), QStringLiteral("ID")}},
        .flag = FLAG,
        .condicao = QStringLiteral("n.STATUS IN ('6000', '7000') AND n.DOCUMENTO = 'SAT'"),
        .dia = QStringLiteral("CAST(n.DATA AS VARCHAR(10))"),
        .momento = QStringLiteral("n.DATA + COALESCE(n.HORA, CAST('00:00:00' AS TIME))"),
        .colunas = COLUNAS_NFC_E + QStringLiteral("(DATA || ' ' || HORA) as DATA_EMISSAO, DOCUMENTO, SERIE"),
        .ordem = QStringLiteral("n.ID"),
        .raiz = QStringLiteral("documento"),
        .monta = montaNFC_E(
            [](const TDataSet& ds) { return texto(ds, QStringLiteral("TIPO")) == QLatin1String("V"); }),
        .url = &URL_DOCUMENTO,
        .arquivo = QString(), // always sent
        .nadaPendente = QStringLiteral("Não existe SAT FISCAL pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR SAT OFFLINE]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE SAT FISCAL PARA ONLINE]"),
    };
    return p;
}

const TPasso& nfe() {
    // Only rows whose SITUACAO is 'Enviada' or 'Cancelada' and whose AMBIENTE is 0 are read. The
    // document type is always "NF-E", the total comes from VL_TOTAL_NF, and the fields go in
    // document order A.
    static const TPasso p{
        .familia = &Familias::NFE,
        .chaveSync = QStringLiteral("SYNC_XML_NFE"),
        .tabela = QStringLiteral("NFE"),
        .apelido = QStringLiteral("n"),
        // The NF-e table has no identifier column of its own: number and series name the row.
        .chaves = {{QStringLiteral("NUMERO"), QStringLiteral("NUMERO")},
                   {QStringLiteral("SERIE"), QStringLiteral("SERIE")}},
        .flag = FLAG,
        .condicao = QStringLiteral("n.SITUACAO IN ('Enviada', 'Cancelada') AND n.AMBIENTE = 0"),
        .dia = QStringLiteral("CAST(CAST(n.DTHR_EMISSAO AS DATE) AS VARCHAR(10))"),
        .momento = QStringLiteral("n.DTHR_EMISSAO"),
        .colunas =
            QStringLiteral("CODIGO_NUMERICO, NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, DTHR_EMISSAO as "
                           "DATA_EMISSAO, VL_TOTAL_NF"),
        .ordem = QStringLiteral("n.NUMERO"),
        .raiz = QStringLiteral("documento"),
        .monta = porLinha([](const TDataSet& ds, TLoteEnvio& lote) {
            // The number and series, joined, fill both of the first two fields, since the row has
            // no separate identifier.
            const QString id = juntos(ds, QStringLiteral("NUMERO"), QStringLiteral("SERIE"));
            documento(lote, ds,
                      {
                          id,
                          id,
                          texto(ds, QStringLiteral("DATA_EMISSAO")),
                          valor(ds, QStringLiteral("VL_TOTAL_NF")),
                          QStringLiteral("NF-E"),
                          texto(ds, QStringLiteral("NUMERO")),
                          texto(ds, QStringLiteral("SERIE")),
                          texto(ds, QStringLiteral("CHAVE_ACESSO")),
                          texto(ds, QStringLiteral("XML")),
                          texto(ds, QStringLiteral("SITUACAO")) == QLatin1String("Enviada")
                              ? QStringLiteral("VENDA")
                              : QStringLiteral("CANCELAMENTO"),
                      },
                      TOrdemDocumento::A);
        }),
        .url = &URL_DOCUMENTO,
        .arquivo = QString(), // always sent
        .nadaPendente = QStringLiteral("Não existe NF-E pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NF-E OFFLINE]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE NF-E PARA ONLINE]"),
        // The id is number "_" series; parts after the series are ignored, and a
        // malformed id fails with the conversion's own message.
        .chaveDoId =
            [](const QString& aId) {
                // The values come back in the order of .chaves, number then series: "150_2" gives
                // {150, 2}, and "150_2_x" gives the same. value() returns an empty string past the
                // end instead of going out of range.
                const QStringList partes = aId.split(QLatin1Char('_'));
                return QList<QVariant>{QVariant::fromValue(qint64(inteiroEstrito(partes.value(0)))),
                                       QVariant::fromValue(qint64(inteiroEstrito(partes.value(1))))};
            },
        .idSemPrefixo = true,
    };
    return p;
}

const TPasso& nfeCompra() {
    // Purchase invoices come from ENTRADA_NF with the supplier name joined in. The number, key and
    // series columns are renamed for montaEntradas, and the emission date drives both dia and
    // momento.
    static const TPasso p{
        .familia = &Familias::NFE_COMPRA,
        .chaveSync = QStringLiteral("SYNC_XML_NFE_COMPRA"),
        .tabela = QStringLiteral("ENTRADA_NF"),
        .apelido = QStringLiteral("E"),
        .chaves = {{QStringLiteral("ID"), QStringLiteral("ID")}},
        .flag = FLAG,
        // An invoice travels with its supplier's name: one without a supplier waits.
        .condicao = QStringLiteral("EXISTS (SELECT 1 FROM FORNECEDOR FO WHERE FO.COD_FORN = E.COD_FORN)"),
        .dia = QStringLiteral("CAST(E.DATA_EMISSAO AS VARCHAR(10))"),
        .momento = QStringLiteral("E.DATA_EMISSAO"),
        .colunas =
            QStringLiteral("E.ID, E.N_NOTA AS NUMERO, E.CHAVE_NFE AS CHAVE, E.SERIE_NFE AS SERIE,E.XML, "
                           "E.DATA_EMISSAO, E.VALOR_TOTAL, F.DESC_FORN AS FORNECEDOR"),
        .juncoes = QStringLiteral("INNER JOIN FORNECEDOR F ON E.COD_FORN = F.COD_FORN"),
        .ordem = QStringLiteral("E.ID"),
        .raiz = QStringLiteral("documento"),
        .monta = montaEntradas(),
        .url = &URL_DOCUMENTO_ENTRADA,
        .arquivo = QString(), // always sent
        .nadaPendente = QStringLiteral("Não existe NF-E de Compra pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NF-E DE COMPRA OFFLINE]"),
        .prefixoMarcacao = QStringLiteral("[UPDATE NF-E COMPRA PARA ONLINE]"),
    };
    return p;
}

} // namespace PassosMIRDANE

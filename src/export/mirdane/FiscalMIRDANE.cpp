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
    bool ok = false;
    const qint64 numero = aTexto.trimmed().toLongLong(&ok);
    return ok ? QString::number(numero) : aTexto;
}

QHash<QString, double> valoresDasVendas(TDataSet& ds, TLoteEnvio& lote) {
    QStringList vendas;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        const QString venda = TDatasetHelper::ValueStr(ds, QStringLiteral("N_VENDA"), QStringLiteral("0"));
        if (!vendas.contains(venda))
            vendas << venda;
    }
    QHash<QString, double> valores;
    constexpr qsizetype PEDACO = 500; // Firebird takes at most 1500 values in a list
    try {
        for (qsizetype inicio = 0; inicio < vendas.size(); inicio += PEDACO) {
            TParams params;
            QString lista;
            for (qsizetype i = inicio; i < qMin(inicio + PEDACO, vendas.size()); ++i) {
                const QString nome = QStringLiteral("V%1").arg(i - inicio);
                lista += (i > inicio ? QStringLiteral(", :") : QStringLiteral(":")) + nome;
                params.AddString(nome, vendas[i]);
            }
            TDataSet& r = lote.consulta(
                0, QStringLiteral("SELECT N_VENDA, VAL_TOTAL FROM VENDA WHERE N_VENDA IN (%1)").arg(lista),
                params);
            for (r.First(); !r.Eof(); r.Next())
                valores.insert(chaveVenda(TDatasetHelper::ValueStr(r, QStringLiteral("N_VENDA"))),
                               TDatasetHelper::ValueFloat(r, QStringLiteral("VAL_TOTAL")));
        }
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("[CAPTURAR VALOR DA VENDA] ") + errorText(e) + QStringLiteral("\r\n"));
    }
    return valores;
}

TMontagem montaNFC_E(std::function<bool(const TDataSet&)> ehVenda) {
    return [ehVenda = std::move(ehVenda)](TDataSet& ds, TLoteEnvio& lote) {
        const QHash<QString, double> valores = valoresDasVendas(ds, lote);
        for (ds.First(); !ds.Eof(); ds.Next()) {
            // A sale that is not there counts 0.
            const double total = valores.value(
                chaveVenda(TDatasetHelper::ValueStr(ds, QStringLiteral("N_VENDA"), QStringLiteral("0"))),
                0.0);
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
        }
    };
}

const QString PREFIXO_NFC_E = QStringLiteral("[UPDATE NFC-E PARA ONLINE]");

TPasso passoNFC_E(const QString& aDocumento) {
    const bool sat = aDocumento == QLatin1String("SAT");
    TPasso p;
    p.familia = sat ? Familias::SAT : Familias::NFCE;
    p.chaveSync = sat ? QStringLiteral("SYNC_XML_SAT") : QStringLiteral("SYNC_XML_NFCE");
    p.sql = sat ? QStringLiteral(
                      "SELECT FIRST (:LIMITE) ID, N_VENDA, NUMERO_NFC_E, CHAVE, XML, TIPO, (DATA || ' ' "
                      "|| HORA) as DATA_EMISSAO, DOCUMENTO, SERIE, RDB$RECORD_VERSION AS VERSAO_LINHA  "
                      "FROM NFC_E WHERE online = 0 AND STATUS IN ('6000', '7000') AND DOCUMENTO = "
                      "'SAT' ORDER BY ID")
                : QStringLiteral(
                      "SELECT FIRST (:LIMITE) ID, N_VENDA, NUMERO_NFC_E, CHAVE, XML, TIPO, DTH_EMISSAO as "
                      "DATA_EMISSAO, DOCUMENTO, SERIE, SITUACAO_ENVIO, RDB$RECORD_VERSION AS "
                      "VERSAO_LINHA  FROM NFC_E WHERE online = 0 AND STATUS IN ('6000', '7000') AND "
                      "DOCUMENTO = 'NFC-E' ORDER BY ID");
    p.colunasChave = {QStringLiteral("ID")};
    p.raiz = QStringLiteral("documento");
    if (sat)
        p.monta = montaNFC_E(
            [](const TDataSet& ds) { return texto(ds, QStringLiteral("TIPO")) == QLatin1String("V"); });
    else
        p.monta = montaNFC_E([](const TDataSet& ds) {
            return texto(ds, QStringLiteral("SITUACAO_ENVIO")) == QLatin1String("ENVIADA");
        });
    p.url = &URL_DOCUMENTO;
    p.nadaPendente = sat ? QStringLiteral("Não existe SAT FISCAL pendente ...")
                         : QStringLiteral("Não existe NFC-E pendente ...");
    p.prefixoErro =
        sat ? QStringLiteral("[CONSULTAR SAT OFFLINE]") : QStringLiteral("[CONSULTAR NFC-E OFFLINE]");
    p.marcacao = {QStringLiteral("NFC_E"),
                  QStringLiteral("online = 1"),
                  {QStringLiteral("ID")},
                  VERSAO_FIREBIRD,
                  QString(),
                  sat ? QStringLiteral("[UPDATE SAT FISCAL PARA ONLINE]") : PREFIXO_NFC_E};
    // The issue time of an NFC-e is text as the till writes it (2024-03-05 14:22:10.0000).
    p.sqlPendentes =
        sat ? QStringLiteral("SELECT COUNT(*) AS QTDE, MIN(DATA + COALESCE(HORA, CAST('00:00:00' AS "
                             "TIME))) AS MAIS_ANTIGO FROM NFC_E WHERE online = 0 AND STATUS IN "
                             "('6000', '7000') AND DOCUMENTO = 'SAT'")
            : QStringLiteral("SELECT COUNT(*) AS QTDE, MIN(DTH_EMISSAO) AS MAIS_ANTIGO FROM NFC_E "
                             "WHERE online = 0 AND STATUS IN ('6000', '7000') AND DOCUMENTO = 'NFC-E'");
    p.reenvio = {sat ? QStringLiteral("online = 1 AND STATUS IN ('6000', '7000') AND DOCUMENTO = 'SAT'")
                     : QStringLiteral("online = 1 AND STATUS IN ('6000', '7000') AND DOCUMENTO = 'NFC-E'"),
                 QStringLiteral("online = 0"),
                 sat ? QStringLiteral("CAST(DATA AS VARCHAR(10))")
                     : QStringLiteral("SUBSTRING(DTH_EMISSAO FROM 1 FOR 10)")};
    return p;
}

} // namespace

namespace PassosMIRDANE {

const TPasso& nfce() {
    static const TPasso p = passoNFC_E(QStringLiteral("NFC-E"));
    return p;
}

const TPasso& sat() {
    static const TPasso p = passoNFC_E(QStringLiteral("SAT"));
    return p;
}

const TPasso& nfe() {
    static const TPasso p{
        .familia = Familias::NFE,
        .chaveSync = QStringLiteral("SYNC_XML_NFE"),
        .sql = QStringLiteral(
            "SELECT FIRST (:LIMITE) CODIGO_NUMERICO, NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, "
            "DTHR_EMISSAO as DATA_EMISSAO, VL_TOTAL_NF, RDB$RECORD_VERSION AS VERSAO_LINHA  FROM "
            "NFE WHERE online = 0 AND SITUACAO IN ('Enviada', 'Cancelada') AND AMBIENTE = 0 "
            "ORDER BY NUMERO"),
        // The NF-e table has no identifier column of its own: number and series name the row.
        .colunasChave = {QStringLiteral("NUMERO"), QStringLiteral("SERIE")},
        .raiz = QStringLiteral("documento"),
        .monta = porLinha([](const TDataSet& ds, TLoteEnvio& lote) {
            // The NF-e table has no identifier column of its own: number and series name the row.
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
        .marcacao = {QStringLiteral("NFE"),
                     QStringLiteral("online = 1"),
                     {QStringLiteral("NUMERO"), QStringLiteral("SERIE")},
                     VERSAO_FIREBIRD,
                     QString(),
                     QStringLiteral("[UPDATE NF-E PARA ONLINE]")},
        .sqlPendentes =
            QStringLiteral("SELECT COUNT(*) AS QTDE, MIN(DTHR_EMISSAO) AS MAIS_ANTIGO FROM NFE "
                           "WHERE online = 0 AND SITUACAO IN ('Enviada', 'Cancelada') AND AMBIENTE = 0"),
        .reenvio = {QStringLiteral("online = 1 AND SITUACAO IN ('Enviada', 'Cancelada') AND AMBIENTE = 0"),
                    QStringLiteral("online = 0"),
                    QStringLiteral("CAST(CAST(DTHR_EMISSAO AS DATE) AS VARCHAR(10))")},
    };
    return p;
}

const TPasso& nfeCompra() {
    static const TPasso p{
        .familia = Familias::NFE_COMPRA,
        .chaveSync = QStringLiteral("SYNC_XML_NFE_COMPRA"),
        .sql = QStringLiteral(
            "SELECT FIRST (:LIMITE) E.ID, E.N_NOTA AS NUMERO, E.CHAVE_NFE AS CHAVE, E.SERIE_NFE AS "
            "SERIE,E.XML, E.DATA_EMISSAO, E.VALOR_TOTAL, F.DESC_FORN AS FORNECEDOR, "
            "E.RDB$RECORD_VERSION AS VERSAO_LINHA  FROM ENTRADA_NF E INNER JOIN FORNECEDOR F "
            "ON E.COD_FORN = F.COD_FORN WHERE online = 0 ORDER BY E.ID"),
        .colunasChave = {QStringLiteral("ID")},
        .raiz = QStringLiteral("documento"),
        .monta = montaEntradas(),
        .url = &URL_DOCUMENTO_ENTRADA,
        .arquivo = QString(), // always sent
        .nadaPendente = QStringLiteral("Não existe NF-E de Compra pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NF-E DE COMPRA OFFLINE]"),
        .marcacao = {QStringLiteral("ENTRADA_NF"),
                     QStringLiteral("online = 1"),
                     {QStringLiteral("ID")},
                     VERSAO_FIREBIRD,
                     QString(),
                     QStringLiteral("[UPDATE NF-E COMPRA PARA ONLINE]")},
        .sqlPendentes =
            QStringLiteral("SELECT COUNT(*) AS QTDE, MIN(E.DATA_EMISSAO) AS MAIS_ANTIGO FROM ENTRADA_NF E "
                           "INNER JOIN FORNECEDOR F ON E.COD_FORN = F.COD_FORN WHERE E.online = 0"),
        .reenvio = {QStringLiteral("online = 1 AND EXISTS (SELECT 1 FROM FORNECEDOR F WHERE F.COD_FORN = "
                                   "ENTRADA_NF.COD_FORN)"),
                    QStringLiteral("online = 0"), QStringLiteral("CAST(DATA_EMISSAO AS VARCHAR(10))")},
    };
    return p;
}

const QList<const TPasso*>& todos() {
    static const QList<const TPasso*> passos = {
        &vendasFinalizadas(), &vendasCanceladas(), &estoque(), &sat(), &nfe(), &nfeCompra(), &nfce()};
    return passos;
}

// The id is number "_" series. Its conversion comes before the guarded part,
// so a malformed id fails with the conversion's own message.
void marcaNFe(iDataset& aComandos, const QString& aId) {
    static const QString SQL_UPDATE =
        QStringLiteral("UPDATE NFE SET online = 1 WHERE NUMERO = :NUMERO AND SERIE = :SERIE");
    const QStringList partes = aId.split(QLatin1Char('_'));
    TParams params;
    params.AddInteger(QStringLiteral("NUMERO"), inteiroEstrito(partes.value(0)));
    params.AddInteger(QStringLiteral("SERIE"), inteiroEstrito(partes.value(1)));
    try {
        aComandos.ExecSQL(SQL_UPDATE, params);
    } catch (const std::exception& e) {
        throw wrapError(QStringLiteral("[UPDATE NF-E PARA ONLINE]"), errorText(e));
    }
}

} // namespace PassosMIRDANE

// MIRDANE sales and cancellations: the queries over VENDA, ITEM_VENDA and
// PAGAMENTO_VENDA, the sale and cancellation documents, the marking, and the
// two lookups on the sales tables.
#include "db/TDatasetHelper.h"
#include "db/TFactoryDataset.h"
#include "db/TParams.h"
#include "engine/TExportacaoMIRDANE.h"
#include "engine/Urls.h"
#include "export/sales/Vendas.h"
#include "util/Exception.h"
#include "util/TJsonWriter.h"
#include "util/ValueForms.h"

namespace {

using H = TDatasetHelper;

const QString MSG_SEM_CNPJ = QStringLiteral("Não foi possível ler o CNPJ !");

using Vendas::decimal;
using Vendas::escrevePagamento;

// Code of the sale's origin. An origin without a code of its own is sent
// empty rather than as some other sale's type.
QStringView tipoVenda(const QString& origem) {
    // Compared exactly, case included: "PEDIDO" gives "B", while "pedido" or "BALCAO" give an
    // empty view. The views point at string literals, so they outlive the call.
    if (origem == u"PDV")
        return u"P";
    if (origem == u"PEDIDO")
        return u"B";
    if (origem == u"DELIVERY")
        return u"D";
    return {};
}

// Items of one sale, finished and cancelled.
const QString SQL_CONSULTA_ITEM = QStringLiteral(
    "SELECT ID_ITEM as item, COALESCE(QTDE, 0) as qtde, COALESCE(VAL_PROD, 0.0) as valor_unitario, "
    "COALESCE(TOTAL_PROD, 0.0) as valor_total, p.COD_PROD as codigo, p.DESC_PROD as descricao, "
    "COALESCE(i.EAN13, 'N/C') as gtin, g.DESC_GRUPO as categoria, '' AS origem_pedido, "
    "COALESCE(ACRESCIMO, 0.0) as acrescimo, COALESCE(DESCONTO, 0.0) as desconto, '' as observacao, "
    "UND as unidade, 'N/C' as atendente, i.STATUS as status "
    "FROM ITEM_VENDA i "
    "INNER JOIN PRODUTO p ON i.COD_PROD = p.COD_PROD "
    "INNER JOIN GRUPO g ON p.COD_GRUPO = g.COD_GRUPO "
    "WHERE i.STATUS IN ('F','C') AND i.N_VENDA = :VENDA");

// Writes one item of a sale. The item id fills both id_sistema and item, and sub_total is always
// "0". qtde and valor_unitario get an empty default, while the money fields get "0".
void escreveItem(TJsonWriter& json, const TDataSet& ds, const QString& venda) {
    json.beginObject()
        .member(u"id_sistema", H::ValueStr(ds, QStringLiteral("item")))
        .member(u"id_venda", venda)
        .member(u"item", H::ValueStr(ds, QStringLiteral("item")))
        .member(u"codigo", H::ValueStr(ds, QStringLiteral("codigo")))
        .member(u"gtin", H::ValueStr(ds, QStringLiteral("gtin")))
        .member(u"descricao", H::ValueStr(ds, QStringLiteral("descricao")))
        .member(u"qtde", decimal(ds, QStringLiteral("qtde"), QString()))
        .member(u"und", H::ValueStr(ds, QStringLiteral("unidade")))
        .member(u"valor_unitario", decimal(ds, QStringLiteral("valor_unitario"), QString()))
        .member(u"sub_total", u"0")
        .member(u"acrescimo", decimal(ds, QStringLiteral("acrescimo"), QStringLiteral("0")))
        .member(u"desconto", decimal(ds, QStringLiteral("desconto"), QStringLiteral("0")))
        .member(u"valor_total", decimal(ds, QStringLiteral("valor_total"), QStringLiteral("0")))
        .member(u"status", H::ValueStr(ds, QStringLiteral("status")))
        .member(u"responsavel", H::ValueStr(ds, QStringLiteral("atendente")))
        .member(u"categoria", H::ValueStr(ds, QStringLiteral("categoria")))
        .endObject();
}

// Payments of one sale. Older databases name the method by its SAT index in
// FORMA_PAGAMENTO; newer ones have FORMA_PAGAMENTO_DISPONIVEL and keep
// withdrawn payments with another status.
const QString SQL_CONSULTA_PAGAMENTO =
    QStringLiteral("SELECT p.ID as item, p.VALOR_PAGO as valor, f.DESCRICAO as descricao "
                   "FROM PAGAMENTO_VENDA p "
                   "INNER JOIN VENDA v ON p.N_VENDA = v.N_VENDA "
                   "INNER JOIN FORMA_PAGAMENTO f ON f.INDICE_SAT = p.FORMA_PAGAMENTO "
                   "WHERE p.N_VENDA = :VENDA");
// Joins the payment method by ID rather than by SAT index. It drops payments whose status is not
// 'F', so withdrawn ones are not sent.
const QString SQL_CONSULTA_PAGAMENTO_NOVO =
    QStringLiteral("SELECT p.ID as item, p.VALOR_PAGO as valor, f.DESCRICAO as descricao "
                   "FROM PAGAMENTO_VENDA p "
                   "INNER JOIN VENDA v ON p.N_VENDA = v.N_VENDA "
                   "INNER JOIN FORMA_PAGAMENTO_DISPONIVEL f ON f.ID = p.FORMA_PAGAMENTO "
                   "WHERE p.N_VENDA = :VENDA AND P.STATUS = 'F'");

} // namespace

// Sends one batch of sale headers, finished and cancelled, each with its items and payments
// nested. For each sale, the item and payment queries open before the header object is written;
// their rows are written inside that object after its members. The sale is registered only once
// its object is closed.
iExportacao& TExportacaoMIRDANE::doSyncronizaVendasFinalizadasOFFLINE() {
    // Sale headers of one batch, finished ("F") and cancelled ("C") alike.
    static const QString SQL_CONSULTA_VENDA = QStringLiteral(
        "SELECT FIRST (:LIMITE) v.N_VENDA as VENDA, v.STATUS AS STATUS, ORIGEM as TIPO, "
        "COALESCE(DESCONTO, 0) AS DESCONTO, COALESCE(VAL_TOTAL, 0) AS TOTAL, 1 AS QTDE_PESSOAS, "
        "0 AS COUVERT_MULHER, 0 AS COUVERT_HOMEM, OBSERVACAO, 'NENHUMA' as integracao, "
        "COALESCE(uv.NOME, 'N/I') as responsavel_recebimento, COALESCE(uc.NOME, 'N/I') as "
        "responsavel_cancelamento, "
        "(DATA_VENDA || ' ' || HORA_VENDA) as data_venda, "
        "(DATA_CANCELAMENTO || ' ' || HORA_CANCELAMENTO) as data_cancelamento, "
        "COALESCE(ACRESCIMO, 0) AS ACRESCIMO "
        "FROM VENDA v "
        "LEFT JOIN USUARIO uv ON v.COD_FUNC = uv.COD_USER "
        "LEFT JOIN USUARIO uc ON v.COD_ADMIN = uc.COD_USER "
        "WHERE online = 0 AND v.STATUS IN ('F','C') ORDER BY N_VENDA");
    // One params object serves every query: LIMITE for the headers, then cleared before each VENDA
    // so the item and payment queries get only the sale number.
    TParams params;
    try {
        fCNPJ = doRetornaCNPJ();
        if (fCNPJ.isEmpty())
            throw Exception(MSG_SEM_CNPJ);
        params.AddInteger(QStringLiteral("LIMITE"), lerQtdeLote());
        fDSVenda->Open(SQL_CONSULTA_VENDA, params);
        TDataSet& vendas = fDSVenda->Dataset();

        iniciaLote();
        TJsonWriter json;
        json.beginObject().member(u"cnpj", fCNPJ).key(u"vendas").beginArray();
        for (vendas.First(); !vendas.Eof(); vendas.Next()) {
            // The sale number is read as text for the JSON and the registration, and as an int for
            // the query parameters.
            const QString venda = H::ValueStr(vendas, QStringLiteral("venda"));
            const int numero = H::ValueInt(vendas, QStringLiteral("venda"));

            // Each of the two queries gets a freshly cleared params that holds only VENDA.
            params.Clear();
            params.AddInteger(QStringLiteral("VENDA"), numero);
            fDSItem->Open(SQL_CONSULTA_ITEM, params);
            params.Clear();
            params.AddInteger(QStringLiteral("VENDA"), numero);
            // isSistemaNovo runs its table check once per sale to pick that sale's payment query.
            fDSPagamento->Open(isSistemaNovo() ? SQL_CONSULTA_PAGAMENTO_NOVO : SQL_CONSULTA_PAGAMENTO,
                               params);

            // Read once because it decides two members: "F" sends an empty data_cancelamento, and
            // any other status (here "C") sends the joined cancellation date and time.
            const QString status = H::ValueStr(vendas, QStringLiteral("status"));
            // The header object stays open here; itens and pagamentos become its keys and it
            // closes after them. qtde_pessoas, qtde_homem and qtde_mulher come from the query's
            // constant columns 1, 0 and 0.
            json.beginObject()
                .member(u"id", venda)
                .member(u"tipo", tipoVenda(H::ValueStr(vendas, QStringLiteral("tipo"))))
                .member(u"responsavel_recebimento",
                        H::ValueStr(vendas, QStringLiteral("responsavel_recebimento")))
                .member(u"sub_total", u"0")
                .member(u"acrescimo", decimal(vendas, QStringLiteral("acrescimo"), QStringLiteral("0")))
                .member(u"desconto", decimal(vendas, QStringLiteral("desconto"), QStringLiteral("0")))
                .member(u"total", decimal(vendas, QStringLiteral("total"), QStringLiteral("0")))
                .member(u"data_venda",
                        ValueForms::joinedDateTime(H::ValueStr(vendas, QStringLiteral("data_venda"))))
                .member(u"status", status)
                .member(u"data_cancelamento",
                        status == u"F" ? QString()
                                       : ValueForms::joinedDateTime(
                                             H::ValueStr(vendas, QStringLiteral("data_cancelamento"))))
                .member(u"responsavel_cancelamento",
                        H::ValueStr(vendas, QStringLiteral("responsavel_cancelamento")))
                .member(u"observacao", H::ValueStr(vendas, QStringLiteral("observacao")))
                .member(u"qtde_pessoas",
                        H::ValueStr(vendas, QStringLiteral("qtde_pessoas"), QStringLiteral("0")))
                .member(u"qtde_homem",
                        H::ValueStr(vendas, QStringLiteral("couvert_homem"), QStringLiteral("0")))
                .member(u"qtde_mulher",
                        H::ValueStr(vendas, QStringLiteral("couvert_mulher"), QStringLiteral("0")))
                .member(u"integracao", H::ValueStr(vendas, QStringLiteral("integracao")));

            json.key(u"itens").beginArray();
            TDataSet& itens = fDSItem->Dataset();
            // A sale with no item rows still writes "itens": [].
            for (itens.First(); !itens.Eof(); itens.Next())
                escreveItem(json, itens, venda);
            json.endArray();

            json.key(u"pagamentos").beginArray();
            TDataSet& pagamentos = fDSPagamento->Dataset();
            for (pagamentos.First(); !pagamentos.Eof(); pagamentos.Next())
                escrevePagamento(json, pagamentos, venda);
            json.endArray();

            json.endObject();
            // Registered after its object closes, so every registered sale is complete in the
            // document.
            registraIdEnviado(venda);
        }
        json.endArray().endObject();

        // An empty batch only logs; nothing is sent and no reply is handled.
        if (vendas.RecordCount() < 1) {
            doEnviaLog(QStringLiteral("Não existem vendas FINALIZADAS ..."));
        } else {
            doEnviaLog(QStringLiteral("Enviando requisição ..."));
            // The writer's bytes travel as they are: the writer lets go of them
            // so that a large batch is held once while it is sent.
            QByteArray documento = json.utf8();
            json = TJsonWriter();
            // Cancelled sales of this batch also travel here, to the finished-sales URL.
            doEnviaDocumento(std::move(documento), URL_VENDA_FINALIZADA());
            // Only finished sales are marked here; a cancelled one stays pending
            // until the cancellations step has sent it too.
            doTrataRetorno(QStringLiteral("F"));
        }
        doEnviaLog(QStringLiteral("Finalizando ..."));
    } catch (const std::exception& e) {
        throw wrapError(QStringLiteral("[CONSULTAR VENDA OFFLINE]"), errorText(e));
    }
    return *this;
}

// Sends pending cancellations as flat objects (id, observation, who cancelled, when) without items
// or payments, then hands the reply to doTrataRetorno with "C".
iExportacao& TExportacaoMIRDANE::doSyncronizaVendasCanceladasOFFLINE() {
    // Pending cancellations; the system keeps no observation for them.
    static const QString SQL_CONSULTA_VENDA =
        QStringLiteral("SELECT FIRST (:LIMITE) N_VENDA, (DATA_CANCELAMENTO || ' ' || HORA_CANCELAMENTO) as "
                       "data_cancelamento, "
                       "'' as observacao, COALESCE(u.DESC_USUARIO, '') AS responsavel "
                       "FROM venda v LEFT JOIN USUARIO u ON v.COD_ADMIN = u.COD_USER "
                       "WHERE STATUS = 'C' AND online = 0 ORDER BY N_VENDA");
    TParams params;
    try {
        fCNPJ = doRetornaCNPJ();
        if (fCNPJ.isEmpty())
            throw Exception(MSG_SEM_CNPJ);
        params.AddInteger(QStringLiteral("LIMITE"), lerQtdeLote());
        fDSVenda->Open(SQL_CONSULTA_VENDA, params);
        TDataSet& vendas = fDSVenda->Dataset();

        iniciaLote();
        TJsonWriter json;
        json.beginObject().member(u"cnpj", fCNPJ).key(u"vendas").beginArray();
        for (vendas.First(); !vendas.Eof(); vendas.Next()) {
            // This query does not alias N_VENDA, so it is read by that name.
            const QString venda = H::ValueStr(vendas, QStringLiteral("N_VENDA"));
            // A concatenation with NULL is NULL in SQL, so a missing date or hour makes the whole
            // value null and data_cancelamento goes out empty.
            const QString cancelamento =
                H::ValueIsNull(vendas, QStringLiteral("data_cancelamento"))
                    ? QString()
                    : ValueForms::joinedDateTime(H::ValueStr(vendas, QStringLiteral("data_cancelamento")));
            json.beginObject()
                .member(u"id", venda)
                .member(u"observacao", H::ValueStr(vendas, QStringLiteral("observacao")))
                .member(u"responsavel_cancelamento", H::ValueStr(vendas, QStringLiteral("responsavel")))
                .member(u"data_cancelamento", cancelamento)
                .endObject();
            registraIdEnviado(venda);
        }
        json.endArray().endObject();

        if (vendas.RecordCount() < 1) {
            doEnviaLog(QStringLiteral("Não existem vendas CANCELADAS ..."));
        } else {
            doEnviaLog(QStringLiteral("Enviando requisição ..."));
            // Sends the writer's text through doEnviaJSONServidor, without the byte hand-over the
            // finished-sales step uses.
            doEnviaJSONServidor(json.text(), URL_VENDA_CANCELADA());
            doTrataRetorno(QStringLiteral("C"));
        }
        doEnviaLog(QStringLiteral("Finalizando ..."));
    } catch (const std::exception& e) {
        throw wrapError(QStringLiteral("[CONSULTAR VENDA CANCELADAS OFFLINE]"), errorText(e));
    }
    return *this;
}

// Marks a sale only while its status still equals aStatus. Sale 120 was sent as "F" and has since
// been cancelled, so its status is now "C". The update matches no row, and the sale stays pending
// for the cancellations step.
iExportacao& TExportacaoMIRDANE::doAlterarParaOnline(const QString& aIdVenda, const QString& aStatus) {
    // The status must still be the one the sale was sent with; an empty one
    // matches no sale.
    static const QString SQL_UPDATE =
        QStringLiteral("UPDATE VENDA SET online = 1 WHERE N_VENDA = :VENDA AND STATUS = :STATUS");
    // Nothing is marked unless respostaAceita() holds.
    if (!respostaAceita())
        return *this;
    try {
        TParams params;
        // The sale number must pass toIntStrict; whatever that throws comes back with the update
        // prefix.
        params.AddInteger(QStringLiteral("VENDA"), toIntStrict(aIdVenda));
        params.AddString(QStringLiteral("STATUS"), aStatus);
        fDataSet->ExecSQL(SQL_UPDATE, params);
    } catch (const std::exception& e) {
        throw wrapError(QStringLiteral("[UPDATE VENDA PARA ONLINE]"), errorText(e));
    }
    return *this;
}

// True when RDB$RELATIONS counts more than zero rows named FORMA_PAGAMENTO_DISPONIVEL under the
// query's flag condition.
bool TExportacaoMIRDANE::isSistemaNovo() {
    static const QString SQL_VERIFICA_TABELA =
        QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$FLAGS=1 AND RDB$RELATION_NAME= "
                       "'FORMA_PAGAMENTO_DISPONIVEL'");
    try {
        // The dataset is made on the first call and reused after it.
        if (!fDSTabela)
            fDSTabela = TFactoryDataset::New(fConexao);
        TDataSet& ds = fDSTabela->Open(SQL_VERIFICA_TABELA).Dataset();
        // COUNT(*) has no alias, so the first field is read by whatever name its definition
        // carries.
        return H::ValueInt(ds, ds.FieldDef(0).Name) > 0;
    } catch (const std::exception& e) {
        // The error carries the content of the last REST response when there is one.
        throw Exception(QStringLiteral("[LER VERIFICAR TABELA] ") + errorText(e) + QStringLiteral("\r\n") +
                        (fRestResponse ? fRestResponse->Content : QString()));
    }
}

// Reads VAL_TOTAL of one sale. A sale that is not found gives 0.0, the same as a sale whose total
// is zero.
double TExportacaoMIRDANE::doCapturaValorVenda(const QString& aIdVenda) {
    static const QString SQL_CONSULTA = QStringLiteral("SELECT VAL_TOTAL FROM VENDA WHERE N_VENDA = :VENDA");
    try {
        TParams params;
        // The number is bound as text here, while the other sales queries bind it as an integer.
        params.AddString(QStringLiteral("VENDA"), aIdVenda);
        TDataSet& ds = fDataSet->Open(SQL_CONSULTA, params).Dataset();
        if (ds.RecordCount() < 1)
            return 0.0;
        return H::ValueFloat(ds, QStringLiteral("VAL_TOTAL"));
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("[CAPTURAR VALOR DA VENDA] ") + errorText(e) + QStringLiteral("\r\n") +
                        (fRestResponse ? fRestResponse->Content : QString()));
    }
}

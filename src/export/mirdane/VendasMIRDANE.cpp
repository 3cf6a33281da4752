// MIRDANE sales and cancellations: the queries over VENDA, ITEM_VENDA and
// PAGAMENTO_VENDA, the sale and cancellation documents, the marking, and the
// two lookups on the sales tables.
#include "db/TDatasetHelper.h"
#include "db/TParams.h"
#include "engine/TFamilias.h"
#include "engine/Urls.h"
#include "export/comum/Vendas.h"
#include "export/mirdane/PassosMIRDANE.h"
#include "util/Exception.h"
#include "util/TJsonWriter.h"
#include "util/ValueForms.h"

namespace {

using H = TDatasetHelper;

using Vendas::decimal;

// Code of the sale's origin. An origin without a code of its own is sent
// empty rather than as some other sale's type.
QStringView tipoVenda(const QString& origem) {
    if (origem == u"PDV")
        return u"P";
    if (origem == u"PEDIDO")
        return u"B";
    if (origem == u"DELIVERY")
        return u"D";
    return {};
}

// Items of a batch's sales, finished and cancelled. Every one of them
// travels: an item whose product or group is no longer in the catalogue goes
// with "N/C" in their place, so the sale keeps its total. Text columns are read
// as they are stored and the placeholders put in here: a CASE or COALESCE with
// a text literal makes the server convert a column declared without a
// character set, and one legacy byte then fails the whole batch.
const QString SQL_CONSULTA_ITEM = QStringLiteral(
    "SELECT i.N_VENDA AS VENDA_DETALHE, ID_ITEM as item, COALESCE(QTDE, 0) as qtde, "
    "COALESCE(VAL_PROD, 0.0) as valor_unitario, COALESCE(TOTAL_PROD, 0.0) as valor_total, "
    "i.COD_PROD as codigo, p.DESC_PROD as descricao, CASE WHEN p.COD_PROD IS NULL THEN 1 ELSE 0 END AS "
    "sem_produto, i.EAN13 as gtin, g.DESC_GRUPO as categoria, CASE WHEN g.COD_GRUPO IS NULL THEN 1 ELSE 0 "
    "END AS sem_categoria, '' AS origem_pedido, COALESCE(ACRESCIMO, 0.0) as acrescimo, COALESCE(DESCONTO, "
    "0.0) as desconto, '' as observacao, UND as unidade, 'N/C' as atendente, i.STATUS as status, "
    "CASE WHEN p.COD_PROD IS NULL OR g.COD_GRUPO IS NULL THEN 1 ELSE 0 END AS incompleto "
    "FROM ITEM_VENDA i "
    "LEFT JOIN PRODUTO p ON i.COD_PROD = p.COD_PROD "
    "LEFT JOIN GRUPO g ON p.COD_GRUPO = g.COD_GRUPO "
    "WHERE i.STATUS IN ('F','C') AND i.N_VENDA IN (%1) ORDER BY i.N_VENDA, i.ID_ITEM");

void escreveItem(TJsonWriter& json, const TDataSet& ds, const QString& venda) {
    json.beginObject()
        .member(u"id_sistema", H::ValueStr(ds, QStringLiteral("item")))
        .member(u"id_venda", venda)
        .member(u"item", H::ValueStr(ds, QStringLiteral("item")))
        .member(u"codigo", H::ValueStr(ds, QStringLiteral("codigo")))
        .member(u"gtin", H::ValueStr(ds, QStringLiteral("gtin"), Vendas::SEM_CADASTRO))
        .member(u"descricao",
                Vendas::cadastrado(ds, QStringLiteral("descricao"), QStringLiteral("sem_produto")))
        .member(u"qtde", decimal(ds, QStringLiteral("qtde"), QString()))
        .member(u"und", H::ValueStr(ds, QStringLiteral("unidade")))
        .member(u"valor_unitario", decimal(ds, QStringLiteral("valor_unitario"), QString()))
        .member(u"sub_total", u"0")
        .member(u"acrescimo", decimal(ds, QStringLiteral("acrescimo"), QStringLiteral("0")))
        .member(u"desconto", decimal(ds, QStringLiteral("desconto"), QStringLiteral("0")))
        .member(u"valor_total", decimal(ds, QStringLiteral("valor_total"), QStringLiteral("0")))
        .member(u"status", H::ValueStr(ds, QStringLiteral("status")))
        .member(u"responsavel", H::ValueStr(ds, QStringLiteral("atendente")))
        .member(u"categoria",
                Vendas::cadastrado(ds, QStringLiteral("categoria"), QStringLiteral("sem_categoria")))
        .endObject();
}

// Payments of a batch's sales. Older databases name the method by its SAT
// index in FORMA_PAGAMENTO; newer ones have FORMA_PAGAMENTO_DISPONIVEL and keep
// withdrawn payments with another status. A payment whose method is no
// longer in the table goes with "N/C" as its method (put in by the payment
// writer, for the same reason as the items' placeholders).
const QString SQL_CONSULTA_PAGAMENTO =
    QStringLiteral("SELECT p.N_VENDA AS VENDA_DETALHE, p.ID as item, p.VALOR_PAGO as valor, "
                   "f.DESCRICAO as descricao, "
                   "CASE WHEN f.INDICE_SAT IS NULL THEN 1 ELSE 0 END AS incompleto "
                   "FROM PAGAMENTO_VENDA p "
                   "LEFT JOIN FORMA_PAGAMENTO f ON f.INDICE_SAT = p.FORMA_PAGAMENTO "
                   "WHERE p.N_VENDA IN (%1) ORDER BY p.N_VENDA, p.ID");
const QString SQL_CONSULTA_PAGAMENTO_NOVO =
    QStringLiteral("SELECT p.N_VENDA AS VENDA_DETALHE, p.ID as item, p.VALOR_PAGO as valor, "
                   "f.DESCRICAO as descricao, "
                   "CASE WHEN f.ID IS NULL THEN 1 ELSE 0 END AS incompleto "
                   "FROM PAGAMENTO_VENDA p "
                   "LEFT JOIN FORMA_PAGAMENTO_DISPONIVEL f ON f.ID = p.FORMA_PAGAMENTO "
                   "WHERE p.N_VENDA IN (%1) AND P.STATUS = 'F' ORDER BY p.N_VENDA, p.ID");

const QString SQL_VERIFICA_TABELA =
    QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$FLAGS=1 AND RDB$RELATION_NAME= "
                   "'FORMA_PAGAMENTO_DISPONIVEL'");

void escreveVenda(const TDataSet& vendas, TDataSet& itens, TDataSet& pagamentos, TLoteEnvio& lote) {
    TJsonWriter& json = lote.json();
    const QString venda = H::ValueStr(vendas, QStringLiteral("venda"));
    const qint64 numero = H::ValueInt(vendas, QStringLiteral("venda"));
    const QString status = H::ValueStr(vendas, QStringLiteral("status"));
    json.beginObject()
        .member(u"id", venda)
        .member(u"tipo", tipoVenda(H::ValueStr(vendas, QStringLiteral("tipo"))))
        .member(u"responsavel_recebimento",
                H::ValueStr(vendas, QStringLiteral("responsavel_recebimento"), QStringLiteral("N/I")))
        .member(u"sub_total", u"0")
        .member(u"acrescimo", decimal(vendas, QStringLiteral("acrescimo"), QStringLiteral("0")))
        .member(u"desconto", decimal(vendas, QStringLiteral("desconto"), QStringLiteral("0")))
        .member(u"total", decimal(vendas, QStringLiteral("total"), QStringLiteral("0")))
        .member(u"data_venda", ValueForms::joinedDateTime(H::ValueStr(vendas, QStringLiteral("data_venda"))))
        .member(u"status", status)
        .member(u"data_cancelamento",
                status == u"F"
                    ? QString()
                    : ValueForms::joinedDateTime(H::ValueStr(vendas, QStringLiteral("data_cancelamento"))))
        .member(u"responsavel_cancelamento",
                H::ValueStr(vendas, QStringLiteral("responsavel_cancelamento"), QStringLiteral("N/I")))
        .member(u"observacao", H::ValueStr(vendas, QStringLiteral("observacao")))
        .member(u"qtde_pessoas", H::ValueStr(vendas, QStringLiteral("qtde_pessoas"), QStringLiteral("0")))
        .member(u"qtde_homem", H::ValueStr(vendas, QStringLiteral("couvert_homem"), QStringLiteral("0")))
        .member(u"qtde_mulher", H::ValueStr(vendas, QStringLiteral("couvert_mulher"), QStringLiteral("0")))
        .member(u"integracao", H::ValueStr(vendas, QStringLiteral("integracao")));

    Vendas::escreveDetalhes(lote, itens, pagamentos, numero, venda, escreveItem);

    json.endObject();
    lote.registra(venda, vendas);
}

void escreveCancelamento(const TDataSet& vendas, TLoteEnvio& lote) {
    const QString venda = H::ValueStr(vendas, QStringLiteral("N_VENDA"));
    const QString cancelamento =
        H::ValueIsNull(vendas, QStringLiteral("data_cancelamento"))
            ? QString()
            : ValueForms::joinedDateTime(H::ValueStr(vendas, QStringLiteral("data_cancelamento")));
    lote.json()
        .beginObject()
        .member(u"id", venda)
        .member(u"observacao", H::ValueStr(vendas, QStringLiteral("observacao")))
        .member(u"responsavel_cancelamento", H::ValueStr(vendas, QStringLiteral("responsavel")))
        .member(u"data_cancelamento", cancelamento)
        .endObject();
    lote.registra(venda, vendas);
}

const QString PREFIXO_MARCACAO = QStringLiteral("[UPDATE VENDA PARA ONLINE]");

} // namespace

namespace PassosMIRDANE {

// A sale is marked only while it still has the status it was sent with: a
// cancelled sale read with the finished ones stays pending until the
// cancellations step has sent it too.
const TPasso& vendasFinalizadas() {
    static const TPasso p{
        .familia = &Familias::VENDAS_FINALIZADAS,
        .chaveSync = QStringLiteral("SYNC_VENDAS_FINALIZADAS"),
        .tabela = QStringLiteral("VENDA"),
        .apelido = QStringLiteral("v"),
        .chaves = {{QStringLiteral("N_VENDA"), QStringLiteral("VENDA")}},
        .flag = FLAG,
        .condicao = QStringLiteral("v.STATUS = 'F'"),
        // The batch carries the cancelled sales too, with their items and payments.
        .condicaoLote = QStringLiteral("v.STATUS IN ('F', 'C')"),
        .dia = QStringLiteral("CAST(v.DATA_VENDA AS VARCHAR(10))"),
        .momento = QStringLiteral("v.DATA_VENDA + COALESCE(v.HORA_VENDA, CAST('00:00:00' AS TIME))"),
        .colunas = QStringLiteral(
            "v.N_VENDA as VENDA, v.STATUS AS STATUS, ORIGEM as TIPO, COALESCE(DESCONTO, 0) AS DESCONTO, "
            "COALESCE(VAL_TOTAL, 0) AS TOTAL, 1 AS QTDE_PESSOAS, 0 AS COUVERT_MULHER, 0 AS COUVERT_HOMEM, "
            "OBSERVACAO, 'NENHUMA' as integracao, uv.NOME as responsavel_recebimento, "
            "uc.NOME as responsavel_cancelamento, (DATA_VENDA || ' ' || HORA_VENDA) as "
            "data_venda, (DATA_CANCELAMENTO || ' ' || HORA_CANCELAMENTO) as data_cancelamento, "
            "COALESCE(ACRESCIMO, 0) AS ACRESCIMO"),
        .juncoes = QStringLiteral("LEFT JOIN USUARIO uv ON v.COD_FUNC = uv.COD_USER "
                                  "LEFT JOIN USUARIO uc ON v.COD_ADMIN = uc.COD_USER"),
        .ordem = QStringLiteral("v.N_VENDA"),
        // Payments read FORMA_PAGAMENTO or FORMA_PAGAMENTO_DISPONIVEL, whichever the database has.
        .sqlDetalhes = {SQL_CONSULTA_ITEM},
        .raiz = QStringLiteral("vendas"),
        .monta =
            [](TDataSet& ds, TLoteEnvio& lote) {
                if (ds.RecordCount() < 1)
                    return;
                // Which payment table the database has, asked once per batch.
                bool novo = false;
                try {
                    TDataSet& t = lote.consulta(2, SQL_VERIFICA_TABELA, TParams());
                    novo = H::ValueInt(t, t.FieldDef(0).Name) > 0;
                } catch (const std::exception& e) {
                    throw Exception(QStringLiteral("[LER VERIFICAR TABELA] ") + errorText(e) +
                                    QStringLiteral("\r\n"));
                }
                const Vendas::TDetalhes detalhes{SQL_CONSULTA_ITEM,
                                                 novo ? SQL_CONSULTA_PAGAMENTO_NOVO : SQL_CONSULTA_PAGAMENTO};
                Vendas::porVenda(ds, QStringLiteral("venda"), lote, detalhes,
                                 [&](const TDataSet& venda, TDataSet& itens, TDataSet& pagamentos) {
                                     escreveVenda(venda, itens, pagamentos, lote);
                                 });
            },
        .url = &URL_VENDA_FINALIZADA,
        .nadaPendente = QStringLiteral("Não existem vendas FINALIZADAS ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR VENDA OFFLINE]"),
        .prefixoMarcacao = PREFIXO_MARCACAO,
    };
    return p;
}

// Pending cancellations; the system keeps no observation for them.
const TPasso& vendasCanceladas() {
    static const TPasso p{
        .familia = &Familias::VENDAS_CANCELADAS,
        .chaveSync = QStringLiteral("SYNC_VENDAS_CANCELADAS"),
        .tabela = QStringLiteral("VENDA"),
        .apelido = QStringLiteral("v"),
        .chaves = {{QStringLiteral("N_VENDA"), QStringLiteral("N_VENDA")}},
        .flag = FLAG,
        .condicao = QStringLiteral("v.STATUS = 'C'"),
        .dia = QStringLiteral("CAST(COALESCE(v.DATA_CANCELAMENTO, v.DATA_VENDA) AS VARCHAR(10))"),
        .momento =
            QStringLiteral("COALESCE(v.DATA_CANCELAMENTO, v.DATA_VENDA) + COALESCE(v.HORA_CANCELAMENTO, "
                           "CAST('00:00:00' AS TIME))"),
        .colunas =
            QStringLiteral("v.N_VENDA, (DATA_CANCELAMENTO || ' ' || HORA_CANCELAMENTO) as data_cancelamento, "
                           "'' as observacao, u.DESC_USUARIO AS responsavel"),
        .juncoes = QStringLiteral("LEFT JOIN USUARIO u ON v.COD_ADMIN = u.COD_USER"),
        .ordem = QStringLiteral("v.N_VENDA"),
        .raiz = QStringLiteral("vendas"),
        .monta = porLinha(escreveCancelamento),
        .url = &URL_VENDA_CANCELADA,
        .nadaPendente = QStringLiteral("Não existem vendas CANCELADAS ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR VENDA CANCELADAS OFFLINE]"),
        .prefixoMarcacao = PREFIXO_MARCACAO,
    };
    return p;
}

bool sistemaNovo(iDataset& aConsulta) {
    TDataSet& ds = aConsulta.Open(SQL_VERIFICA_TABELA).Dataset();
    return H::ValueInt(ds, ds.FieldDef(0).Name) > 0;
}

double valorVenda(iDataset& aConsulta, const QString& aIdVenda) {
    static const QString SQL_CONSULTA = QStringLiteral("SELECT VAL_TOTAL FROM VENDA WHERE N_VENDA = :VENDA");
    TParams params;
    params.AddString(QStringLiteral("VENDA"), aIdVenda);
    TDataSet& ds = aConsulta.Open(SQL_CONSULTA, params).Dataset();
    if (ds.RecordCount() < 1)
        return 0.0;
    return H::ValueFloat(ds, QStringLiteral("VAL_TOTAL"));
}

} // namespace PassosMIRDANE

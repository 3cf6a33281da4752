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

namespace NFCe {
const QString& FAMILIA = Familias::NFCE;
const QString CHAVE_SYNC = QStringLiteral("SYNC_XML_NFCE");
const QString PREFIXO_MARCACAO = QStringLiteral("[UPDATE NFC-E PARA ONLINE]");
const QString SQL_PENDENTES = QStringLiteral(
    "SELECT COUNT(*) AS QTDE, MIN(CAST(dhrecbto AS TIMESTAMP)) AS MAIS_ANTIGO FROM nfce WHERE NOT online "
    "AND situacao IN ('Autorizada', 'Cancelada') AND ambiente IN (0, 1)");
const QString SQL_CONSULTA_NFCE = QStringLiteral(
    "SELECT ID, NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, CAST(DHRECBTO AS TIMESTAMP) as DATA_EMISSAO, "
    "VL_TOTAL_NFCE, xmin::text::bigint AS VERSAO_LINHA  FROM NFCE WHERE not online AND SITUACAO IN "
    "('Autorizada', 'Cancelada') "
    "AND AMBIENTE IN (0, 1) ORDER BY NUMERO LIMIT (:LIMITE) ");
const TMarcacao MARCACAO{QStringLiteral("nfce"),
                         QStringLiteral("online = true"),
                         {QStringLiteral("id")},
                         VERSAO_POSTGRES,
                         QString(),
                         PREFIXO_MARCACAO};

const TPasso& passo() {
    static const TPasso p{
        .familia = FAMILIA,
        .chaveSync = CHAVE_SYNC,
        .sql = SQL_CONSULTA_NFCE,
        .colunasChave = {QStringLiteral("id")},
        .raiz = QStringLiteral("documento"),
        .monta = porLinha([](const TDataSet& ds, TLoteEnvio& lote) {
            documento(lote, ds, documentoNota(ds, QStringLiteral("VL_TOTAL_NFCE"), QStringLiteral("NFC-E")),
                      TOrdemDocumento::A);
        }),
        .url = &URL_DOCUMENTO,
        .arquivo = QStringLiteral("nfce"),
        .nadaPendente = QStringLiteral("Não existe NFC-E pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NFC-E OFFLINE]"),
        .marcacao = MARCACAO,
        .sqlPendentes = SQL_PENDENTES,
        .reenvio = {QStringLiteral(
                        "online AND situacao IN ('Autorizada', 'Cancelada') AND ambiente IN (0, 1)"),
                    QStringLiteral("online = false"), QStringLiteral("LEFT(dhrecbto, 10)")},
    };
    return p;
}
} // namespace NFCe

namespace NFe {
const QString& FAMILIA = Familias::NFE;
const QString CHAVE_SYNC = QStringLiteral("SYNC_XML_NFE");
const QString PREFIXO_MARCACAO = QStringLiteral("[UPDATE NF-E PARA ONLINE]");
const QString SQL_PENDENTES =
    QStringLiteral("SELECT COUNT(*) AS QTDE, MIN(dthr_emissao) AS MAIS_ANTIGO FROM nfe WHERE NOT online "
                   "AND situacao IN ('Autorizada', 'Cancelada') AND ambiente = 0");
const QString SQL_CONSULTA_NFE = QStringLiteral(
    "SELECT ID, NUMERO, SERIE, CHAVE_ACESSO, XML, SITUACAO, CAST(DTHR_EMISSAO AS TIMESTAMP) as DATA_EMISSAO, "
    "VL_TOTAL_NF, xmin::text::bigint AS VERSAO_LINHA  FROM NFE WHERE not online AND SITUACAO IN "
    "('Autorizada', 'Cancelada') AND AMBIENTE = 0 "
    "ORDER BY NUMERO LIMIT (:LIMITE) ");
const TMarcacao MARCACAO{QStringLiteral("nfe"),
                         QStringLiteral("online = true"),
                         {QStringLiteral("id")},
                         VERSAO_POSTGRES,
                         QString(),
                         PREFIXO_MARCACAO};

const TPasso& passo() {
    static const TPasso p{
        .familia = FAMILIA,
        .chaveSync = CHAVE_SYNC,
        .sql = SQL_CONSULTA_NFE,
        .colunasChave = {QStringLiteral("id")},
        .raiz = QStringLiteral("documento"),
        .monta = porLinha([](const TDataSet& ds, TLoteEnvio& lote) {
            documento(lote, ds, documentoNota(ds, QStringLiteral("VL_TOTAL_NF"), QStringLiteral("NF-E")),
                      TOrdemDocumento::A);
        }),
        .url = &URL_DOCUMENTO,
        .arquivo = QStringLiteral("nfe"),
        .nadaPendente = QStringLiteral("Não existe NF-E pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NF-E OFFLINE]"),
        .marcacao = MARCACAO,
        .sqlPendentes = SQL_PENDENTES,
        .reenvio = {QStringLiteral("online AND situacao IN ('Autorizada', 'Cancelada') AND ambiente = 0"),
                    QStringLiteral("online = false"), QStringLiteral("to_char(dthr_emissao, 'YYYY-MM-DD')")},
    };
    return p;
}
} // namespace NFe

namespace SAT {
const QString& FAMILIA = Familias::SAT;
const QString CHAVE_SYNC = QStringLiteral("SYNC_XML_SAT");
const QString PREFIXO_MARCACAO = QStringLiteral("[UPDATE SAT FISCAL PARA ONLINE]");
const QString SQL_PENDENTES =
    QStringLiteral("SELECT COUNT(*) AS QTDE, MIN(ven_037) AS MAIS_ANTIGO FROM venda WHERE tipofiscal = 'SAT' "
                   "AND sit_001 IN (1, 2) AND ven_037 IS NOT NULL AND NOT xml_online");
// One row per sale; a cancelled sale (tipo 2) is sent as its sale and as its cancellation.
const QString SQL_CONSULTA_SAT = QStringLiteral(
    " SELECT ven_001 as venda, cupom_sat as cupom_venda, ven_038 AS chave_venda, "
    "ven_034 as chave_cancelamento, ven_009 as valor, xml as xml_venda, xml_cancelamento, sit_001 as tipo, "
    "CAST(ven_037 AS TIMESTAMP) as data_emissao, CAST(dat_001_2 AS TIMESTAMP) as data_cancelamento, "
    "xmin::text::bigint AS VERSAO_LINHA FROM venda WHERE tipofiscal = 'SAT' AND sit_001 in (1, 2) AND "
    "ven_037 IS NOT NULL AND "
    "NOT xml_online ORDER BY cupom_sat LIMIT :LIMITE");

// The CF-e number inside a CF-e access key: the six characters from position 32.
int numeroDaChave(const QString& chave) {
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

int numeroDoCupom(const QString& cupom) {
    bool ok = false;
    const int numero = cupom.trimmed().toInt(&ok, 10);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(cupom));
    return numero;
}

void montaSAT(TDataSet& ds, TLoteEnvio& lote) {
    // Number, key and XML of the record being built.
    int vNumeroCupom = 0;
    QString vChave;
    QString vXML;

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
    auto carregaVenda = [&] {
        vNumeroCupom = numeroDoCupom(texto(ds, QStringLiteral("cupom_venda")));
        vChave = texto(ds, QStringLiteral("chave_venda"));
        vXML = plano(ds, QStringLiteral("xml_venda"));
    };
    auto cancelada = [&] { return texto(ds, QStringLiteral("tipo")) == QLatin1String("2"); };

    // First the sales that were cancelled afterwards, as sales.
    for (ds.First(); !ds.Eof(); ds.Next()) {
        if (!cancelada())
            continue;
        carregaVenda();
        registro(QStringLiteral("VENDA"), QStringLiteral("data_emissao"));
    }

    // Then every sale in query order: standing sales as sales, cancelled ones
    // as their cancellation CF-e.
    for (ds.First(); !ds.Eof(); ds.Next()) {
        if (!cancelada()) {
            carregaVenda();
            registro(QStringLiteral("VENDA"), QStringLiteral("data_emissao"));
            continue;
        }
        if (TDatasetHelper::ValueIsNull(ds, QStringLiteral("chave_cancelamento"))) {
            // Without the cancellation key its number is unknown; "0" rather
            // than the number of the record before, which is another CF-e.
            vChave.clear();
            vNumeroCupom = 0;
        } else {
            vChave = texto(ds, QStringLiteral("chave_cancelamento"));
            vNumeroCupom = numeroDaChave(vChave);
        }
        vXML = plano(ds, QStringLiteral("xml_cancelamento"));
        // A cancellation without its date is not sent.
        if (!TDatasetHelper::ValueIsNull(ds, QStringLiteral("data_cancelamento")))
            registro(QStringLiteral("CANCELAMENTO"), QStringLiteral("data_cancelamento"));
    }
}

// Marks the sale itself; either record of a cancelled sale marks it.
const TMarcacao MARCACAO{QStringLiteral("venda"),
                         QStringLiteral("xml_online = true"),
                         {QStringLiteral("ven_001")},
                         VERSAO_POSTGRES,
                         QString(),
                         PREFIXO_MARCACAO};

const TPasso& passo() {
    static const TPasso p{
        .familia = FAMILIA,
        .chaveSync = CHAVE_SYNC,
        .sql = SQL_CONSULTA_SAT,
        .colunasChave = {QStringLiteral("venda")},
        .raiz = QStringLiteral("documento"),
        .monta = montaSAT,
        .url = &URL_DOCUMENTO,
        .arquivo = QString(), // always sent
        .nadaPendente = QStringLiteral("Não existe SAT FISCAL pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR SAT OFFLINE]"),
        .marcacao = MARCACAO,
        .sqlPendentes = SQL_PENDENTES,
        .reenvio = {QStringLiteral(
                        "xml_online AND tipofiscal = 'SAT' AND sit_001 IN (1, 2) AND ven_037 IS NOT NULL"),
                    QStringLiteral("xml_online = false"), QStringLiteral("to_char(ven_037, 'YYYY-MM-DD')")},
    };
    return p;
}
} // namespace SAT

namespace NFeCompra {
const QString& FAMILIA = Familias::NFE_COMPRA;
const QString CHAVE_SYNC = QStringLiteral("SYNC_XML_NFE_COMPRA");
const QString PREFIXO_MARCACAO = QStringLiteral("[UPDATE NF-E COMPRA PARA ONLINE]");
const QString SQL_PENDENTES =
    QStringLiteral("SELECT COUNT(*) AS QTDE, MIN(e.data_emissao) AS MAIS_ANTIGO FROM entrada_nf e "
                   "INNER JOIN fornecedor f ON e.id_fornecedor = f.id_fornecedor WHERE NOT e.online");
const QString SQL_CONSULTA_ENTRADA =
    QStringLiteral("SELECT E.ID, E.NUMERO, E.CHAVE, E.SERIE, E.XML, E.DATA_EMISSAO, E.VALOR_TOTAL, "
                   "F.NOME_FANTASIA AS FORNECEDOR, E.xmin::text::bigint AS VERSAO_LINHA  FROM ENTRADA_NF E "
                   "INNER JOIN FORNECEDOR F "
                   "ON E.ID_FORNECEDOR = F.ID_FORNECEDOR WHERE not online ORDER BY E.ID ASC LIMIT (:LIMITE)");
const TMarcacao MARCACAO{QStringLiteral("ENTRADA_NF"),
                         QStringLiteral("online = true"),
                         {QStringLiteral("ID")},
                         VERSAO_POSTGRES,
                         QString(),
                         PREFIXO_MARCACAO};

const TPasso& passo() {
    static const TPasso p{
        .familia = FAMILIA,
        .chaveSync = CHAVE_SYNC,
        .sql = SQL_CONSULTA_ENTRADA,
        .colunasChave = {QStringLiteral("ID")},
        .raiz = QStringLiteral("documento"),
        .monta = montaEntradas(),
        .url = &URL_DOCUMENTO_ENTRADA,
        .arquivo = QString(),
        .nadaPendente = QStringLiteral("Não existe NF-E de Compra pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NF-E DE COMPRA OFFLINE]"),
        .marcacao = MARCACAO,
        .sqlPendentes = SQL_PENDENTES,
        .reenvio = {QStringLiteral("online AND EXISTS (SELECT 1 FROM fornecedor f WHERE f.id_fornecedor = "
                                   "entrada_nf.id_fornecedor)"),
                    QStringLiteral("online = false"), QStringLiteral("to_char(data_emissao, 'YYYY-MM-DD')")},
    };
    return p;
}
} // namespace NFeCompra

// Events and voidings: the same record for both models, only the model differs.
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

namespace EventoNFCe {
const QString& FAMILIA = Familias::EVENTOS_NFCE;
const QString CHAVE_SYNC = QStringLiteral("SYNC_XML_NFCE");
const QString PREFIXO_MARCACAO = QStringLiteral("[UPDATE NFC-E EVENTO PARA ONLINE]");
const QString SQL_PENDENTES =
    QStringLiteral("SELECT COUNT(*) AS QTDE, MIN(e.dthrrecbto) AS MAIS_ANTIGO FROM nfce_evento e "
                   "INNER JOIN nfce n ON e.id_nfce = n.id WHERE NOT e.online");
const QString SQL_CONSULTA_EVENTO = QStringLiteral(
    "SELECT E.ID, N.NUMERO, E.SEQUENCIA, E.TIPO, E.DESCRICAO, E.PROTOCOLO, E.DTHRRECBTO, E.CSTAT, E.XMOTIVO, "
    "E.OBSERVACAO, E.XML, E.xmin::text::bigint AS VERSAO_LINHA  FROM NFCE_EVENTO E INNER JOIN NFCE N ON "
    "E.ID_NFCE = N.ID WHERE not E.online "
    "ORDER BY E.ID LIMIT (:LIMITE) ");
const TMarcacao MARCACAO{QStringLiteral("nfce_evento"),
                         QStringLiteral("online = true"),
                         {QStringLiteral("id")},
                         VERSAO_POSTGRES,
                         QString(),
                         PREFIXO_MARCACAO};

const TPasso& passo() {
    static const TPasso p{
        .familia = FAMILIA,
        .chaveSync = CHAVE_SYNC,
        .sql = SQL_CONSULTA_EVENTO,
        .colunasChave = {QStringLiteral("id")},
        .raiz = QStringLiteral("documento"),
        .monta = montaEventos(QStringLiteral("NFC-E")),
        .url = &URL_EVENTO_SAIDA,
        .arquivo = QStringLiteral("evento_nfce"),
        .nadaPendente = QStringLiteral("Não existem eventos para NFC-e pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR EVENTOS NFC-E]"),
        .marcacao = MARCACAO,
        .sqlPendentes = SQL_PENDENTES,
        .reenvio = {QStringLiteral(
                        "online AND EXISTS (SELECT 1 FROM nfce n WHERE n.id = nfce_evento.id_nfce)"),
                    QStringLiteral("online = false"), QStringLiteral("to_char(dthrrecbto, 'YYYY-MM-DD')")},
    };
    return p;
}
} // namespace EventoNFCe

namespace EventoNFe {
const QString& FAMILIA = Familias::EVENTOS_NFE;
const QString CHAVE_SYNC = QStringLiteral("SYNC_XML_NFE");
const QString PREFIXO_MARCACAO = QStringLiteral("[UPDATE NF-E EVENTO PARA ONLINE]");
const QString SQL_PENDENTES =
    QStringLiteral("SELECT COUNT(*) AS QTDE, MIN(e.dthrrecbto) AS MAIS_ANTIGO FROM nfe_evento e "
                   "INNER JOIN nfe n ON e.id_nota = n.id WHERE NOT e.online");
const QString SQL_CONSULTA_EVENTO = QStringLiteral(
    "SELECT E.ID, N.NUMERO, E.SEQUENCIA, E.TIPO, E.DESCRICAO, E.PROTOCOLO, E.DTHRRECBTO, E.CSTAT, E.XMOTIVO, "
    "E.OBSERVACAO, E.XML, E.xmin::text::bigint AS VERSAO_LINHA  FROM NFE_EVENTO E INNER JOIN NFE N ON "
    "E.ID_NOTA = N.ID WHERE not E.online "
    "ORDER BY E.ID LIMIT (:LIMITE) ");
const TMarcacao MARCACAO{QStringLiteral("nfe_evento"),
                         QStringLiteral("online = true"),
                         {QStringLiteral("id")},
                         VERSAO_POSTGRES,
                         QString(),
                         PREFIXO_MARCACAO};

const TPasso& passo() {
    static const TPasso p{
        .familia = FAMILIA,
        .chaveSync = CHAVE_SYNC,
        .sql = SQL_CONSULTA_EVENTO,
        .colunasChave = {QStringLiteral("id")},
        .raiz = QStringLiteral("documento"),
        .monta = montaEventos(QStringLiteral("NF-E")),
        .url = &URL_EVENTO_SAIDA,
        .arquivo = QStringLiteral("evento_nfe"),
        .nadaPendente = QStringLiteral("Não existem eventos para NF-e pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR EVENTOS NF-E]"),
        .marcacao = MARCACAO,
        .sqlPendentes = SQL_PENDENTES,
        .reenvio = {QStringLiteral("online AND EXISTS (SELECT 1 FROM nfe n WHERE n.id = nfe_evento.id_nota)"),
                    QStringLiteral("online = false"), QStringLiteral("to_char(dthrrecbto, 'YYYY-MM-DD')")},
    };
    return p;
}
} // namespace EventoNFe

namespace InutilizacaoNFCe {
const QString& FAMILIA = Familias::INUTILIZACOES_NFCE;
const QString CHAVE_SYNC = QStringLiteral("SYNC_XML_NFCE");
const QString PREFIXO_MARCACAO = QStringLiteral("[UPDATE NFC-E INUTILIZADA PARA ONLINE]");
const QString SQL_PENDENTES = QStringLiteral(
    "SELECT COUNT(*) AS QTDE, MIN(dthrrecbto) AS MAIS_ANTIGO FROM nfce_inutilizacao WHERE NOT online");
const QString SQL_CONSULTA_INUTILIZACAO = QStringLiteral(
    "SELECT ID, ANO, NUM_INICIAL, NUM_FINAL, SERIE, PROTOCOLO, DTHRRECBTO, JUSTIFICATIVA, XML, "
    "xmin::text::bigint AS VERSAO_LINHA FROM NFCE_INUTILIZACAO WHERE not online ORDER BY ID LIMIT "
    "(:LIMITE) ");
const TMarcacao MARCACAO{QStringLiteral("nfce_inutilizacao"),
                         QStringLiteral("online = true"),
                         {QStringLiteral("id")},
                         VERSAO_POSTGRES,
                         QString(),
                         PREFIXO_MARCACAO};

const TPasso& passo() {
    static const TPasso p{
        .familia = FAMILIA,
        .chaveSync = CHAVE_SYNC,
        .sql = SQL_CONSULTA_INUTILIZACAO,
        .colunasChave = {QStringLiteral("id")},
        .raiz = QStringLiteral("documento"),
        .monta = montaInutilizacoes(QStringLiteral("NFC-E"), TOrdemInutilizacao::NFCe),
        .url = &URL_INUTILIZACAO_SAIDA,
        .arquivo = QStringLiteral("inutilizacao_nfce"),
        .nadaPendente = QStringLiteral("Não existe NFC-e Inutilizada pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NFC-E INUTILIZADAS]"),
        .marcacao = MARCACAO,
        .sqlPendentes = SQL_PENDENTES,
        .reenvio = {QStringLiteral("online"), QStringLiteral("online = false"),
                    QStringLiteral("to_char(dthrrecbto, 'YYYY-MM-DD')")},
    };
    return p;
}
} // namespace InutilizacaoNFCe

namespace InutilizacaoNFe {
const QString& FAMILIA = Familias::INUTILIZACOES_NFE;
const QString CHAVE_SYNC = QStringLiteral("SYNC_XML_NFE");
const QString PREFIXO_MARCACAO = QStringLiteral("[UPDATE NF-E INUTILIZADA PARA ONLINE]");
const QString SQL_PENDENTES = QStringLiteral(
    "SELECT COUNT(*) AS QTDE, MIN(dthrrecbto) AS MAIS_ANTIGO FROM nfe_inutilizacao WHERE NOT online");
const QString SQL_CONSULTA_INUTILIZACAO = QStringLiteral(
    "SELECT ID, ANO, NUM_INICIAL, NUM_FINAL, SERIE, PROTOCOLO, DTHRRECBTO, JUSTIFICATIVA, XML, "
    "xmin::text::bigint AS VERSAO_LINHA FROM NFE_INUTILIZACAO WHERE not online ORDER BY ID LIMIT (:LIMITE) ");
const TMarcacao MARCACAO{QStringLiteral("nfe_inutilizacao"),
                         QStringLiteral("online = true"),
                         {QStringLiteral("id")},
                         VERSAO_POSTGRES,
                         QString(),
                         PREFIXO_MARCACAO};

const TPasso& passo() {
    static const TPasso p{
        .familia = FAMILIA,
        .chaveSync = CHAVE_SYNC,
        .sql = SQL_CONSULTA_INUTILIZACAO,
        .colunasChave = {QStringLiteral("id")},
        .raiz = QStringLiteral("documento"),
        .monta = montaInutilizacoes(QStringLiteral("NF-E"), TOrdemInutilizacao::NFe),
        .url = &URL_INUTILIZACAO_SAIDA,
        .arquivo = QStringLiteral("inutilizacao_nfe"),
        .nadaPendente = QStringLiteral("Não existe NF-e Inutilizada pendente ..."),
        .prefixoErro = QStringLiteral("[CONSULTAR NF-E INUTILIZADAS]"),
        .marcacao = MARCACAO,
        .sqlPendentes = SQL_PENDENTES,
        .reenvio = {QStringLiteral("online"), QStringLiteral("online = false"),
                    QStringLiteral("to_char(dthrrecbto, 'YYYY-MM-DD')")},
    };
    return p;
}
} // namespace InutilizacaoNFe

} // namespace

namespace PassosKAVRO {

const TPasso& sat() {
    return SAT::passo();
}
const TPasso& nfe() {
    return NFe::passo();
}
const TPasso& eventosNFe() {
    return EventoNFe::passo();
}
const TPasso& inutilizacoesNFe() {
    return InutilizacaoNFe::passo();
}
const TPasso& nfeCompra() {
    return NFeCompra::passo();
}
const TPasso& nfce() {
    return NFCe::passo();
}
const TPasso& eventosNFCe() {
    return EventoNFCe::passo();
}
const TPasso& inutilizacoesNFCe() {
    return InutilizacaoNFCe::passo();
}

const QList<const TPasso*>& todos() {
    static const QList<const TPasso*> passos = {
        &vendasFinalizadas(), &estoque(),   &sat(),  &nfe(),         &eventosNFe(),
        &inutilizacoesNFe(),  &nfeCompra(), &nfce(), &eventosNFCe(), &inutilizacoesNFCe(),
    };
    return passos;
}

} // namespace PassosKAVRO

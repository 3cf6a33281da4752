// The till writes while a batch is in flight: the request has gone out, the
// stand-in receiver holds its answer back, and meanwhile the till cancels a
// sale, sells a product or cancels a fiscal document and commits. The
// acknowledgement that then arrives must not mark that row with the state the
// cloud got: it stays pending and the next run sends its new state. Every
// other record of the request is marked and does not travel again.
#include "ChaosSupport.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>

namespace {

struct MudancaEmVoo {
    const char* nome;
    Produto produto;
    const char* chave;      // the only SYNC_ key on
    const char* familia;    // the record's family as the tally names it
    const char* endpoint;   // where the receiver files the records (path end)
    const char* primeiro;   // the id of the record the till changes: the first of the batch
    const char* mudanca;    // the till's change, %1 = that id
    const char* novoEstado; // text of the record as sent again
};

void PrintTo(const MudancaEmVoo& m, std::ostream* os) {
    *os << m.nome;
}

class TillWritesWhileInFlight : public ::testing::TestWithParam<MudancaEmVoo> {};

TEST_P(TillWritesWhileInFlight, TheChangedRowTravelsAgainWithItsNewStateAndNothingElseDoes) {
    const MudancaEmVoo& m = GetParam();
    Cenario c(m.produto, nullptr, 0, {}, Alcance::Tudo);
    for (const char* k : {"SYNC_VENDAS_FINALIZADAS", "SYNC_VENDAS_CANCELADAS", "SYNC_ESTOQUE", "SYNC_XML_SAT",
                          "SYNC_XML_NFE", "SYNC_XML_NFE_COMPRA", "SYNC_XML_NFCE"})
        c.set(QString::fromLatin1(k),
              QString::fromLatin1(k) == QLatin1String(m.chave) ? QStringLiteral("1") : QStringLiteral("0"));
    c.set(QStringLiteral("QTDE_LOTE"), QStringLiteral("50"));
    c.setNuvem(QStringLiteral("TIMEOUT_LEITURA"), QStringLiteral("30"));
    const QString id = c.sql(QString::fromUtf8(m.primeiro));
    ASSERT_FALSE(id.isEmpty());
    const QString endpoint = QString::fromLatin1(m.endpoint);

    // Only the first request's answer is held back, long enough for the till to commit.
    c.receiver().setFault({{"delay_ms", 2500}, {"times", 1}});
    bool ok = false;
    std::thread run([&] { ok = c.rodaAqui(); });
    QElapsedTimer espera;
    espera.start();
    while (c.requisicoesNoReceiver() < 1 && espera.elapsed() < 20000)
        QThread::msleep(20);
    const bool chegou = c.requisicoesNoReceiver() >= 1;
    if (chegou)
        c.exec(QString::fromUtf8(m.mudanca).arg(id));
    run.join();
    ASSERT_TRUE(chegou) << "the request never reached the receiver";
    ASSERT_TRUE(ok) << c.log.join('\n').toStdString();
    ASSERT_EQ(c.receiver().countRecords(endpoint, id), 1);

    // The changed row is still pending; the rest of the request is marked.
    const QString registro = QString::fromLatin1(m.familia) + QLatin1Char(':') + id;
    EXPECT_TRUE(c.pendentesElegiveis().contains(registro)) << registro.toStdString();
    const QMap<QString, int> primeiro = c.recebidos();
    const QSet<QString> marcados = c.marcados();
    int outrosMarcados = 0;
    for (auto it = primeiro.cbegin(); it != primeiro.cend(); ++it)
        if (it.key() != registro && marcados.contains(it.key()))
            ++outrosMarcados;
    EXPECT_GT(outrosMarcados, 0) << "the batch must carry more than the changed record";

    // The next run sends the changed record with the state the till left, and
    // none of the records that were marked.
    ASSERT_TRUE(c.rodaAqui()) << c.log.join('\n').toStdString();
    const QMap<QString, int> segundo = c.recebidos();
    EXPECT_EQ(segundo.value(registro), 2);
    for (auto it = primeiro.cbegin(); it != primeiro.cend(); ++it) {
        if (marcados.contains(it.key())) {
            EXPECT_EQ(segundo.value(it.key()), it.value()) << it.key().toStdString() << " travelled again";
        }
    }
    const QJsonArray enviados = c.receiver().records(endpoint, id);
    ASSERT_EQ(enviados.size(), 2);
    const QString ultimo = enviados.last().toObject().value(QStringLiteral("json")).toString();
    EXPECT_TRUE(ultimo.contains(QString::fromUtf8(m.novoEstado))) << ultimo.toStdString();
    EXPECT_FALSE(enviados.first()
                     .toObject()
                     .value(QStringLiteral("json"))
                     .toString()
                     .contains(QString::fromUtf8(m.novoEstado)));
    EXPECT_FALSE(c.pendentesElegiveis().contains(registro));
}

INSTANTIATE_TEST_SUITE_P(
    Families, TillWritesWhileInFlight,
    ::testing::Values(
        MudancaEmVoo{"KAVRO_SaleCancelled", Produto::KAVRO, "SYNC_VENDAS_FINALIZADAS", "venda",
                     "public/venda", "SELECT MIN(ven_001) FROM venda WHERE NOT online AND sit_001 = 1",
                     "UPDATE venda SET sit_001 = 2, online = false, dat_001_3 = now() WHERE ven_001 = %1",
                     R"("status":"C")"},
        MudancaEmVoo{"KAVRO_ProductSold", Produto::KAVRO, "SYNC_ESTOQUE", "estoque", "estoque",
                     "SELECT MIN(mat_001) FROM materiais WHERE NOT online",
                     "UPDATE materiais SET mat_016 = 4321, online = false WHERE mat_001 = %1",
                     R"("qtde_atual":"4321)"},
        MudancaEmVoo{
            "KAVRO_NFCeCancelled", Produto::KAVRO, "SYNC_XML_NFCE", "nfce", "documento-fiscal",
            "SELECT MIN(id) FROM nfce WHERE NOT online AND situacao = 'Autorizada' AND ambiente IN (0, 1)",
            "UPDATE nfce SET situacao = 'Cancelada', online = false WHERE id = %1",
            R"("tipo_documento":"CANCELAMENTO")"},
        MudancaEmVoo{"MIRDANE_SaleChanged", Produto::MIRDANE, "SYNC_VENDAS_FINALIZADAS", "venda",
                     "public/venda", "SELECT MIN(N_VENDA) FROM VENDA WHERE ONLINE = 0 AND STATUS = 'F'",
                     "UPDATE VENDA SET VAL_TOTAL = 4321, ONLINE = 0 WHERE N_VENDA = %1", R"("total":"4321)"},
        MudancaEmVoo{"MIRDANE_ProductSold", Produto::MIRDANE, "SYNC_ESTOQUE", "estoque", "estoque",
                     "SELECT MIN(E.ID) FROM ESTOQUE E JOIN PRODUTO P ON E.COD_PROD = P.COD_PROD "
                     "WHERE E.ONLINE = 0 AND P.TIPO_PROD = 'PRODUTO'",
                     "UPDATE ESTOQUE SET QTDE = 4321, ONLINE = 0 WHERE ID = %1", R"("qtde_atual":"4321)"},
        MudancaEmVoo{"MIRDANE_NFCeCancelled", Produto::MIRDANE, "SYNC_XML_NFCE", "nfce", "documento-fiscal",
                     "SELECT MIN(ID) FROM NFC_E WHERE ONLINE = 0 AND STATUS IN ('6000', '7000') "
                     "AND DOCUMENTO = 'NFC-E' AND SITUACAO_ENVIO = 'ENVIADA'",
                     "UPDATE NFC_E SET SITUACAO_ENVIO = 'CANCELADA', ONLINE = 0 WHERE ID = %1",
                     R"("tipo_documento":"CANCELAMENTO")"}),
    [](const auto& info) { return std::string(info.param.nome); });

} // namespace

// A shop's dirty data and half answers, end to end on KAVRO: a row whose own
// value cannot be read is set aside and named, everything around it and every
// family after it travels in the same run, and a row is marked only when every
// record it travelled as was acknowledged.
#include "FiscalTestSupport.h"
#include "app/TStatusPendencias.h"
#include "engine/TEstadoSync.h"
#include "engine/TExportacaoBase.h"
#include "export/TExecucao.h"
#include "export/kavro/PassosKAVRO.h"
#include "util/Exception.h"

#include <QJsonArray>

using namespace fiscaltest;

namespace {

QStringList tl(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    return out;
}

class LinhasRuins : public ::testing::Test {
  protected:
    void SetUp() override {
        receiver().reset();
        for (const char* chave :
             {"SYNC_VENDAS_FINALIZADAS", "SYNC_ESTOQUE", "SYNC_XML_NFE", "SYNC_XML_NFE_COMPRA"})
            kavro.configura(QString::fromLatin1(chave), QStringLiteral("0"));
        kavro.configura(QStringLiteral("SYNC_XML_SAT"), QStringLiteral("1"));
        kavro.configura(QStringLiteral("SYNC_XML_NFCE"), QStringLiteral("1"));
    }

    // One run as the monitoring cycle does it; whether it ended normally, its log in *log.
    bool executa(QStringList* log) {
        log->clear();
        return executaSincronizacao([log](const QString& linha) { *log << linha; });
    }

    QStringList separados() {
        QStringList out;
        for (const TRegistroSeparado& r : EstadoSync::le().separados)
            out << r.familia + QLatin1Char(' ') + r.chave;
        return out;
    }

    Instalacao kavro{tsKAVRO};
};

// A coupon number that is not a number spoils one SAT row: the other coupons and
// every NFC-e after them travel in the same run; the row is named and stays
// pending, --status lists it, and once the till fixes it the next run sends it.
TEST_F(LinhasRuins, ASatCouponThatIsNotANumberIsSetAsideAndEverythingElseTravels) {
    kavro.sql(QStringLiteral("UPDATE venda SET cupom_sat = 'ABC' WHERE ven_001 = 9101"));
    QStringList log;
    EXPECT_TRUE(executa(&log)) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QString::fromUtf8(
        "SAT CF-e 9101: 'ABC' não é um número inteiro válido; registro mantido pendente ...")))
        << log.join(u'\n').toStdString();
    EXPECT_EQ(ids(QStringLiteral("documento-fiscal"), 0), tl({"9102", "9103", "9104", "9102", "9103"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT ven_001 FROM venda WHERE xml_online ORDER BY ven_001")),
              tl({"9102", "9103", "9104", "9106"}));
    // The NFC-e family after it travelled in the same run.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfce WHERE online ORDER BY id")),
              tl({"1", "2", "5", "6"}));
    EXPECT_EQ(separados(), tl({"SAT 9101"}));

    kavro.sql(QStringLiteral("UPDATE venda SET cupom_sat = '000123' WHERE ven_001 = 9101"));
    receiver().reset();
    EXPECT_TRUE(executa(&log)) << log.join(u'\n').toStdString();
    EXPECT_EQ(ids(QStringLiteral("documento-fiscal"), 0), tl({"9101"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT count(*) FROM venda WHERE xml_online")), tl({"5"}));
    EXPECT_TRUE(separados().isEmpty());
}

// A receipt time stored as '' breaks the batch query's cast for every row: the
// batch is read again around that row, the other NFC-e travel, and the count of
// --status still answers.
TEST_F(LinhasRuins, AnNfceWhoseReceiptTimeIsEmptyIsNarrowedDownAndTheOthersTravel) {
    kavro.sql(QStringLiteral("UPDATE nfce SET dhrecbto = '' WHERE id = 2"));
    kavro.configura(QStringLiteral("SYNC_XML_SAT"), QStringLiteral("0"));
    QStringList log;
    EXPECT_TRUE(executa(&log)) << log.join(u'\n').toStdString();
    const QStringList linhas = log.filter(QStringLiteral("NFC-e 2: "));
    ASSERT_EQ(linhas.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(linhas[0].endsWith(QStringLiteral("; registro mantido pendente ...")))
        << linhas[0].toStdString();
    EXPECT_EQ(ids(QStringLiteral("documento-fiscal"), 0), tl({"1", "6"}));
    EXPECT_EQ(kavro.coluna(
                  QStringLiteral("SELECT id FROM nfce WHERE NOT online AND ambiente IN (0, 1) AND situacao "
                                 "IN ('Autorizada', 'Cancelada') ORDER BY id")),
              tl({"2"}));
    EXPECT_EQ(separados(), tl({"NFCE 2"}));

    // --status counts the pending NFC-e though its oldest cannot be told.
    const QList<TPendencia> pendencias = TStatusPendencias::consulta(PassosKAVRO::descritor());
    bool contou = false;
    for (const TPendencia& p : pendencias)
        if (p.chaveFamilia == QLatin1String("NFCE")) {
            contou = true;
            EXPECT_EQ(p.pendentes, 1);
        }
    EXPECT_TRUE(contou);
}

// A family whose only pending row is bad: the batch query fails on every row it is
// tried on, but reads a row already sent, so the row is set aside and named, and
// the run ends normally. With no sent row to tell a bad row from a broken query,
// the query's error ends the family, as for a broken query.
TEST_F(LinhasRuins, ALoneBadRowIsSetAsideWhenTheQueryReadsASentRow) {
    kavro.configura(QStringLiteral("SYNC_XML_SAT"), QStringLiteral("0"));
    kavro.sql(QStringLiteral("UPDATE nfce SET online = (id <> 2)"));
    kavro.sql(QStringLiteral("UPDATE nfce SET dhrecbto = '' WHERE id = 2"));
    QStringList log;
    EXPECT_TRUE(executa(&log)) << log.join(u'\n').toStdString();
    const QStringList linhas = log.filter(QStringLiteral("NFC-e 2: "));
    ASSERT_EQ(linhas.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(linhas[0].endsWith(QStringLiteral("; registro mantido pendente ...")))
        << linhas[0].toStdString();
    EXPECT_EQ(separados(), tl({"NFCE 2"}));
    EXPECT_TRUE(ids(QStringLiteral("documento-fiscal"), 0).isEmpty());
    // Fixed: it travels in the next run.
    kavro.sql(QStringLiteral("UPDATE nfce SET dhrecbto = '2024-03-05T14:22:10-03:00' WHERE id = 2"));
    EXPECT_TRUE(executa(&log)) << log.join(u'\n').toStdString();
    EXPECT_EQ(ids(QStringLiteral("documento-fiscal"), 0), tl({"2"}));
    EXPECT_TRUE(separados().isEmpty());

    receiver().reset();
    kavro.sql(QStringLiteral("UPDATE nfce SET online = false, dhrecbto = ''"));
    EXPECT_FALSE(executa(&log));
    EXPECT_TRUE(log.filter(QStringLiteral("registro mantido pendente")).isEmpty())
        << log.join(u'\n').toStdString();
    EXPECT_TRUE(ids(QStringLiteral("documento-fiscal"), 0).isEmpty());
}

// A cancelled SAT sale travels as two records under one id: an answer that lists
// the id once acknowledged one of them, so the sale waits; the run says how many
// records stayed unacknowledged and does not end as a normal one.
TEST_F(LinhasRuins, AHalfAcknowledgedCancelledSatSaleStaysPendingAndTheRunSaysSo) {
    kavro.configura(QStringLiteral("SYNC_XML_NFCE"), QStringLiteral("0"));
    receiver().setFault({{"mode", "ids"}, {"ids", QJsonArray{"9101", "9102", "9104", "9103", "9103"}}});
    QStringList log;
    EXPECT_FALSE(executa(&log));
    EXPECT_TRUE(
        log.contains(QStringLiteral("1 registros não confirmados pelo servidor; serão reenviados ...")))
        << log.join(u'\n').toStdString();
    EXPECT_EQ(
        log.last(),
        QStringLiteral("Sincronização com 1 registros não confirmados pelo servidor; serão reenviados ..."));
    // 9102 (cancelled) was listed once: pending. 9103 (cancelled) twice: marked.
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT ven_001 FROM venda WHERE xml_online ORDER BY ven_001")),
              tl({"9101", "9103", "9104", "9106"}));

    // Both of its records acknowledged: marked.
    receiver().reset();
    EXPECT_TRUE(executa(&log)) << log.join(u'\n').toStdString();
    EXPECT_EQ(ids(QStringLiteral("documento-fiscal"), 0), tl({"9102", "9102"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT count(*) FROM venda WHERE xml_online")), tl({"5"}));
}

// A family that fails does not stop the families after it: the NFC-e go out,
// and the run ends as failed with the SAT's own error.
TEST_F(LinhasRuins, AFailingFamilyDoesNotStopTheFamiliesAfterIt) {
    kavro.sql(QStringLiteral("ALTER TABLE venda RENAME COLUMN xml_cancelamento TO xml_cancelado"));
    QStringList log;
    EXPECT_FALSE(executa(&log));
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("[CONSULTAR SAT OFFLINE]\r\n")))
        << log.last().toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Falha em SAT CF-e; a sincronização segue com as próximas famílias ...")))
        << log.join(u'\n').toStdString();
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfce WHERE online ORDER BY id")),
              tl({"1", "2", "5", "6"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT count(*) FROM venda WHERE xml_online")), tl({"1"}));
}

} // namespace

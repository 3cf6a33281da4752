// One synchronisation run of the norvalis executable (--sync-once) on an
// installation whose settings switch every fiscal step on, as a shop would.
#include "FiscalTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace fiscaltest;

namespace {

// Decodes each literal as UTF-8 into the expected list of output lines, paths or column values.
QStringList tl(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    return out;
}

// Runs norvalis --sync-once on the installation's settings; its exit code and output lines.
std::pair<int, QStringList> sincronizaUmaVez(const Instalacao& inst) {
    QProcess norvalis;
    norvalis.setProgram(QStringLiteral(NORVALIS_EXE));
    norvalis.setArguments(
        {QStringLiteral("--config-dir"), inst.pastaConfig(), QStringLiteral("--sync-once")});
    // Merging stderr into stdout makes error text part of the lines returned and printed on
    // failure.
    norvalis.setProcessChannelMode(QProcess::MergedChannels);
    norvalis.start();
    // Waits up to 240000 ms, which is four minutes. After a kill the exit status is not
    // NormalExit, so the function reports -1 instead of the code.
    if (!norvalis.waitForFinished(240000))
        norvalis.kill();
    const QString saida = QString::fromUtf8(norvalis.readAll());
    return {norvalis.exitStatus() == QProcess::NormalExit ? norvalis.exitCode() : -1,
            saida.split(QLatin1Char('\n'), Qt::SkipEmptyParts)};
}

// Path and document kind of every request, in the order received.
QStringList enviados() {
    QStringList out;
    for (const QJsonValue& r : requisicoes()) {
        const QJsonObject o = r.toObject();
        const QJsonObject doc =
            QJsonDocument::fromJson(o.value(QStringLiteral("document")).toString().toUtf8()).object();
        const QString modelo = doc.value(QStringLiteral("documento"))
                                   .toArray()
                                   .first()
                                   .toObject()
                                   .value(QStringLiteral("modelo_documento"))
                                   .toString();
        // section('/', -1) keeps the last path segment; for example,
        // "/api/v2/public/documento-fiscal-entrada" with an empty model becomes
        // "documento-fiscal-entrada ", with a trailing space.
        out << o.value(QStringLiteral("path")).toString().section(QLatin1Char('/'), -1) + QLatin1Char(' ') +
                   modelo;
    }
    return out;
}

class FiscalSyncOnce : public ::testing::Test {
  protected:
    void SetUp() override { receiver().reset(); }
};

TEST_F(FiscalSyncOnce, KavroRunSendsEveryFiscalStepInOrderAndMarksWhatWasAcknowledged) {
    // For this installation type the steps are not configured here, so every request below comes
    // from the run's own defaults.
    Instalacao kavro(tsKAVRO);
    // The defaults of the KAVRO run switch every step on; nothing of sales or stock is pending.
    const auto [codigo, linhas] = sincronizaUmaVez(kavro);
    // A non-zero code prints the program's whole output to help diagnose the failure.
    ASSERT_EQ(codigo, 0) << linhas.join(QLatin1Char('\n')).toStdString();

    EXPECT_EQ(enviados(),
              tl({"documento-fiscal SAT", "documento-fiscal NF-E", "documento-fiscal-evento NF-E",
                  "documento-fiscal-inutilizacao NF-E", "documento-fiscal-entrada ", "documento-fiscal NFC-E",
                  "documento-fiscal-evento NFC-E", "documento-fiscal-inutilizacao NFC-E"}));
    // One "Atualizando status local ..." line for each of the eight requests sent.
    EXPECT_EQ(linhas.count(QStringLiteral("Atualizando status local ...")), 8);

    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT ven_001 FROM venda WHERE NOT xml_online ORDER BY ven_001")),
              tl({"9105", "9107", "9108"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfe WHERE NOT online ORDER BY id")),
              tl({"3", "4"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfe_evento WHERE NOT online")), tl({"3"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT count(*) FROM nfe_inutilizacao WHERE NOT online")),
              tl({"0"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM entrada_nf WHERE NOT online")), tl({"3"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfce WHERE NOT online ORDER BY id")),
              tl({"3", "4"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT id FROM nfce_evento WHERE NOT online")), tl({"2"}));
    EXPECT_EQ(kavro.coluna(QStringLiteral("SELECT count(*) FROM nfce_inutilizacao WHERE NOT online")),
              tl({"0"}));
}

TEST_F(FiscalSyncOnce, MirdaneRunSendsItsFourFiscalStepsInOrderAndMarksWhatWasAcknowledged) {
    Instalacao mirdane(tsMIRDANE);
    // These flags are written to the settings before the process starts, so the run reads all four
    // as on.
    for (const char* flag : {"SYNC_XML_SAT", "SYNC_XML_NFE", "SYNC_XML_NFE_COMPRA", "SYNC_XML_NFCE"})
        mirdane.configura(QString::fromLatin1(flag), QStringLiteral("1"));
    const auto [codigo, linhas] = sincronizaUmaVez(mirdane);
    ASSERT_EQ(codigo, 0) << linhas.join(QLatin1Char('\n')).toStdString();

    EXPECT_EQ(enviados(), tl({"documento-fiscal SAT", "documento-fiscal NF-E", "documento-fiscal-entrada ",
                              "documento-fiscal NFC-E"}));
    EXPECT_EQ(mirdane.coluna(QStringLiteral("SELECT ID FROM NFC_E WHERE ONLINE = 0 ORDER BY ID")),
              tl({"5", "8"}));
    EXPECT_EQ(mirdane.coluna(QStringLiteral("SELECT NUMERO FROM NFE WHERE ONLINE = 0 ORDER BY NUMERO")),
              tl({"57", "58"}));
    EXPECT_EQ(mirdane.coluna(QStringLiteral("SELECT ID FROM ENTRADA_NF WHERE ONLINE = 0")), tl({"3"}));
}

TEST_F(FiscalSyncOnce, TezloRunReportsNotImplementedAndSendsNothing) {
    Instalacao tezlo(tsTEZLO);
    const auto [codigo, linhas] = sincronizaUmaVez(tezlo);
    EXPECT_EQ(codigo, 1);
    // Only two lines are expected: the folder report and the not-implemented message. Checking the
    // count first guards the indexing below.
    ASSERT_EQ(linhas.size(), 2) << linhas.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(linhas[0].startsWith(QStringLiteral("Pastas: configuração "))) << linhas[0].toStdString();
    EXPECT_EQ(linhas[1], QStringLiteral("NÃO IMPLEMENTADO NESSA INTEGRAÇÃO"));
    EXPECT_EQ(requisicoes().size(), 0);
}

} // namespace

// The process killed at each point of a stock run, then started again: nothing
// is lost, and at most the batch in flight travels twice.
#include "ChaosSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct PontoDeQueda {
    const char* ponto;    // lido, enviado, confirmado, marcando
    int duplicadosMaximo; // of a batch of 10
};

class CrashMatrix : public ::testing::TestWithParam<std::tuple<Produto, PontoDeQueda>> {};

TEST_P(CrashMatrix, RestartLosesNothingAndResendsAtMostTheBatchInFlight) {
    const auto [produto, caso] = GetParam();
    Cenario c(produto);
    const QString ponto = QString::fromLatin1(caso.ponto);
    const int marcadosAntes = c.marcados().size();

    Cenario::Saida morta;
    if (ponto == QStringLiteral("enviado")) {
        // The answer is held back, so the kill lands after the request was stored and before it returns.
        c.setNuvem(QStringLiteral("TIMEOUT_LEITURA"), QStringLiteral("30"));
        c.receiver().setFault({{"mode", "delay"}, {"delay_ms", 3000}, {"times", 1}});
        morta = c.rodaExecutavelMataAposEnvio();
        EXPECT_EQ(c.receiver().requests().size(), 1);
        c.setNuvem(QStringLiteral("TIMEOUT_LEITURA"), QStringLiteral("2"));
    } else {
        morta = c.rodaExecutavel(ponto);
    }
    ASSERT_TRUE(morta.caiu) << "the run was not killed: " << morta.texto.toStdString();
    const int marcadosNaQueda = c.marcados().size();

    ASSERT_TRUE(c.drena()) << c.log.join('\n').toStdString();
    const Contagem n = c.confere();
    EXPECT_EQ(n.perdidos, 0);
    EXPECT_EQ(n.marcadosNaoRecebidos, 0);
    EXPECT_LE(n.duplicadosTotal, caso.duplicadosMaximo);
    EXPECT_LE(n.duplicadosMax, 1);
    if (ponto == QStringLiteral("marcando")) {
        // Killed while the batch's acknowledgement was being applied: what was marked by then
        // does not travel again, everything else of the batch travels once more.
        EXPECT_EQ(n.duplicadosTotal, 10 - (marcadosNaQueda - marcadosAntes))
            << "marked at the kill: " << marcadosNaQueda;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, CrashMatrix,
    ::testing::Combine(::testing::Values(Produto::KAVRO, Produto::MIRDANE),
                       ::testing::Values(PontoDeQueda{"lido", 0}, PontoDeQueda{"enviado", 10},
                                         PontoDeQueda{"confirmado", 10}, PontoDeQueda{"marcando", 10})),
    [](const auto& info) {
        return std::string(nomeProduto(std::get<0>(info.param))) + "_" + std::get<1>(info.param).ponto;
    });

// A client of the product that keeps a transaction open: the row it inserts
// has a lower id than rows sent and marked meanwhile, and commits last.
class OutOfOrderCommit : public ::testing::TestWithParam<Produto> {};

TEST_P(OutOfOrderCommit, LowerIdCommittedLateStillArrives) {
    Cenario c(GetParam());
    QProcess cliente;
    QString insercao, idBaixo;
    if (c.produto() == Produto::KAVRO) {
        const testsupport::PgServer& pg = testsupport::postgres();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), pg.password);
        cliente.setProcessEnvironment(env);
        cliente.start(QStringLiteral("psql"),
                      {QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                       QStringLiteral("-h"), pg.host, QStringLiteral("-p"), QString::number(pg.port),
                       QStringLiteral("-U"), pg.user, QStringLiteral("-d"), c.dbName});
        idBaixo = QStringLiteral("estoque:0");
        insercao =
            QStringLiteral("BEGIN;\nINSERT INTO materiais (mat_001, mat_003, mat_004, sit_001, online) "
                           "VALUES (0, 'Chegou por último', '999', 4, false);\n");
    } else {
        const testsupport::FbServer& fb = testsupport::firebird();
        cliente.start(QStringLiteral("isql-fb"),
                      {QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8"),
                       QStringLiteral("-user"), fb.user, QStringLiteral("-password"), fb.password,
                       testsupport::firebirdTarget(c.fbPath)});
        idBaixo = QStringLiteral("estoque:100");
        insercao = QStringLiteral("INSERT INTO ESTOQUE (ID, COD_PROD, UND_VENDA, QTDE, VAL_CUSTO, VAL_VENDA, "
                                  "VALOR_ATACADO, ONLINE) VALUES (100, 1, 'UN', 1, 1, 2, 0, 0);\n");
    }
    ASSERT_TRUE(cliente.waitForStarted());
    cliente.write(insercao.toUtf8());
    cliente.waitForBytesWritten();

    ASSERT_TRUE(c.drena()) << c.log.join('\n').toStdString();
    EXPECT_EQ(c.recebidos().value(idBaixo), 0) << "the uncommitted row must not be visible yet";
    EXPECT_GT(c.recebidos().size(), 20);

    cliente.write("COMMIT;\n");
    cliente.closeWriteChannel();
    ASSERT_TRUE(cliente.waitForFinished(30000));
    ASSERT_EQ(cliente.exitCode(), 0) << cliente.readAll().toStdString();

    ASSERT_TRUE(c.drena()) << c.log.join('\n').toStdString();
    EXPECT_EQ(c.recebidos().value(idBaixo), 1);
    EXPECT_TRUE(c.pendentesElegiveis().isEmpty());
    EXPECT_EQ(c.confere().perdidos, 0);
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, OutOfOrderCommit, ::testing::Values(Produto::KAVRO, Produto::MIRDANE),
                         [](const auto& info) { return std::string(nomeProduto(info.param)); });

} // namespace

// Statements that meet a lock held by another transaction (the point-of-sale program's):
// a statement that waits for it ends at its bound, cancelled from the watchdog's thread
// (PQcancel, fb_cancel_operation), and the connection goes on working; a write outside an explicit
// transaction (a marking's) never waits on Firebird. Both layers, against PostgreSQL, a Firebird server and
// the embedded engine.
#include "BancoDeTeste.h"
#include "db/TDatasetHelper.h"
#include "db/TFactoryDataset.h"
#include "db/TVigiaComandos.h"
#include "util/Exception.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

class Travas : public ::testing::TestWithParam<TCaso> {
  protected:
    void SetUp() override {
        fBanco = std::make_unique<BancoDeTeste>(GetParam().servidor);
        fBanco->CriarTabelaContrato();
        // The till: a transaction of its own that changed row 1 and holds it.
        fCaixa = fBanco->Conectar(GetParam().camada);
        fCaixa->StartTransaction();
        TFactoryDataset::New(fCaixa)->ExecSQL(QStringLiteral("UPDATE contrato SET status = 9 WHERE id = 1"));
    }
    void TearDown() override {
        if (fCaixa)
            fCaixa->Rollback();
    }

    struct Falha {
        QString mensagem;
        qint64 ms = 0;
    };
    static Falha falhaDe(const std::function<void()>& f) {
        QElapsedTimer t;
        t.start();
        try {
            f();
        } catch (const Exception& e) {
            return {e.message(), t.elapsed()};
        }
        return {QStringLiteral("<no error>"), t.elapsed()};
    }

    std::unique_ptr<BancoDeTeste> fBanco;
    iConexaoPtr fCaixa;
};

TEST_P(Travas, UmComandoQueEsperaATravaTerminaNoSeuLimiteEAConexaoSegueUtil) {
    const iConexaoPtr conexao = fBanco->Conectar(GetParam().camada, QString(), 1000, 1000);
    const iDatasetPtr comandos = TFactoryDataset::New(conexao);
    const TVigiaComandos::TEstatistica antes = TVigiaComandos::estatistica();
    // An explicit transaction waits on locks (Firebird up to 30 s, SOCI's for ever).
    conexao->StartTransaction();
    const Falha f =
        falhaDe([&] { comandos->ExecSQL(QStringLiteral("UPDATE contrato SET status = 8 WHERE id = 1")); });
    conexao->Rollback();
    // Cancelled from here (PostgreSQL's own bounds are a second later).
    EXPECT_TRUE(f.mensagem.contains(QStringLiteral("Tempo limite do comando SQL esgotado (1 s)")))
        << f.mensagem.toStdString();
    EXPECT_TRUE(TVigiaComandos::cancelado(f.mensagem));
    EXPECT_TRUE(f.mensagem.startsWith(QStringLiteral("Erro [EXECUTAR SQL]: "))) << f.mensagem.toStdString();
    // Far below what a wait for the till would cost.
    EXPECT_LT(f.ms, 15000);
    EXPECT_EQ(TVigiaComandos::estatistica().alemDoLimite, antes.alemDoLimite);

    // A cancel that came late would fail the next statement of the connection.
    const iDatasetPtr consulta = TFactoryDataset::New(conexao);
    for (int i = 0; i < 3; ++i) {
        consulta->Open(QStringLiteral("SELECT status FROM contrato WHERE id = 2"));
        EXPECT_EQ(TDatasetHelper::ValueStr(consulta->Dataset(), QStringLiteral("status")),
                  QStringLiteral("1"));
    }
    comandos->ExecSQL(QStringLiteral("UPDATE contrato SET status = 6 WHERE id = 3"));
    consulta->Open(QStringLiteral("SELECT status FROM contrato WHERE id = 3"));
    EXPECT_EQ(TDatasetHelper::ValueStr(consulta->Dataset(), QStringLiteral("status")), QStringLiteral("6"));
}

const TCaso kCasos[] = {
    {teFiredac, TServidor::PostgreSQL},        {teZEOS, TServidor::PostgreSQL},
    {teFiredac, TServidor::Firebird},          {teZEOS, TServidor::Firebird},
    {teFiredac, TServidor::FirebirdEmbarcado}, {teZEOS, TServidor::FirebirdEmbarcado},
};
INSTANTIATE_TEST_SUITE_P(Camadas, Travas, ::testing::ValuesIn(kCasos),
                         [](const auto& info) { return NomeDoCaso(info.param); });

// Firebird has no SKIP LOCKED: a write outside an explicit transaction, which is what a
// marking is, runs NO WAIT and is refused at once, with no bound needed to end it.
class TravasFirebird : public Travas {};

TEST_P(TravasFirebird, UmaEscritaForaDeTransacaoRecusaNaHoraALinhaTravada) {
    // A bound far above a refusal's time: a write that waited would be cancelled at it
    // instead of refused.
    const iConexaoPtr conexao = fBanco->Conectar(GetParam().camada, QString(), 5000, 5000);
    const TVigiaComandos::TEstatistica antes = TVigiaComandos::estatistica();
    const Falha f = falhaDe([&] {
        TFactoryDataset::New(conexao)->ExecSQL(QStringLiteral("UPDATE contrato SET status = 8 WHERE id = 1"));
    });
    EXPECT_TRUE(f.mensagem.contains(QStringLiteral("update conflicts with concurrent update")))
        << f.mensagem.toStdString();
    EXPECT_EQ(TVigiaComandos::estatistica().canceladosNoLimite, antes.canceladosNoLimite);
    // The other rows are free.
    TFactoryDataset::New(conexao)->ExecSQL(QStringLiteral("UPDATE contrato SET status = 8 WHERE id = 2"));
}

const TCaso kCasosFirebird[] = {
    {teFiredac, TServidor::Firebird},
    {teZEOS, TServidor::Firebird},
    {teFiredac, TServidor::FirebirdEmbarcado},
    {teZEOS, TServidor::FirebirdEmbarcado},
};
INSTANTIATE_TEST_SUITE_P(Camadas, TravasFirebird, ::testing::ValuesIn(kCasosFirebird),
                         [](const auto& info) { return NomeDoCaso(info.param); });

} // namespace

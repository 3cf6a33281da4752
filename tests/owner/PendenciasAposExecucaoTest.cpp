// What a run costs the shop's database beyond its own batches: right after a
// run the stale-data warning asks which records still wait, but a family whose
// batch the run found empty is not read again.
#include "EngineFixture.h"
#include "app/TStatusPendencias.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

class PendenciasAposExecucao : public EngineFixture {
  protected:
    // Whole-table reads of the stock table so far; the server publishes them a moment after a
    // connection goes idle, so wait until the figure stops moving.
    qint64 leiturasDoEstoque() {
        QString anterior, atual;
        QElapsedTimer t;
        t.start();
        do {
            anterior = atual;
            QThread::msleep(700);
            atual = testsupport::scalarPg(
                dbName,
                QStringLiteral("SELECT seq_scan FROM pg_stat_user_tables WHERE relname = 'materiais'"));
        } while (atual != anterior && t.elapsed() < 15000);
        return atual.toLongLong();
    }
};

TEST_F(PendenciasAposExecucao, AFamilyWhoseBatchCameBackEmptyIsNotReadAgain) {
    useKavro();
    startReceiver();
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("1000"));
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    ASSERT_EQ(pendingKavroStock(), 0);
    adapter.reset();

    // A run with nothing pending, and the question asked after it on its connection.
    const qint64 antes = leiturasDoEstoque();
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    ASSERT_TRUE(log.contains(QStringLiteral("Não existem itens de ESTOQUE pendente ...")));
    QList<TPendencia> pendencias;
    ASSERT_TRUE(TStatusPendencias::consultaAposExecucao(adapter, &pendencias));
    adapter.reset();
    EXPECT_EQ(leiturasDoEstoque() - antes, 1) << "only the step's own batch may read the table";
    ASSERT_EQ(pendencias.size(), 1); // the families the run sends
    EXPECT_EQ(pendencias[0].familia, QStringLiteral("Estoque"));
    EXPECT_EQ(pendencias[0].pendentes, 0);

    // The till sells a product after the run read its batch: a family whose batch
    // had records is counted again, and finds what is still pending.
    testsupport::scalarPg(dbName, QStringLiteral("UPDATE materiais SET online = false WHERE mat_001 IN "
                                                 "(SELECT mat_001 FROM materiais ORDER BY mat_001 LIMIT 2) "
                                                 "RETURNING 1"));
    set(QStringLiteral("QTDE_LOTE"), QStringLiteral("1"));
    ASSERT_TRUE(runOnce()) << log.join('\n').toStdString();
    ASSERT_TRUE(TStatusPendencias::consultaAposExecucao(adapter, &pendencias));
    ASSERT_EQ(pendencias.size(), 1);
    EXPECT_EQ(pendencias[0].pendentes, 1);
}

} // namespace

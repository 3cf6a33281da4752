// The monitor's runs keep a server database's connection from one run to the
// next: a run at rest finds its statements prepared, a schema change of the till
// between runs is neither refused nor fails the next run, a server restart between
// runs costs nothing but a new connection (nothing lost, nothing sent twice), and
// an embedded Firebird file is free between runs.
#include "EngineFixture.h"
#include "db/TConexaoMantida.h"
#include "db/TDatasetFDQuery.h"
#include "db/TDatasetZQuery.h"
#include "db/TFactoryDataset.h"
#include "engine/TExportacaoBase.h"
#include "export/TExecucao.h"

#include <QUuid>

namespace {

struct CasoMantida {
    const char* nome;
    TTipoSoftware produto;
    TTipoEngineConexao camada;
    bool embutido;
};

void PrintTo(const CasoMantida& caso, std::ostream* os) {
    *os << caso.nome;
}

size_t preparados(const iConexaoPtr& conexao) {
    const iDatasetPtr ds = TFactoryDataset::New(conexao);
    if (const auto* fd = dynamic_cast<const TDatasetFDQuery*>(ds.get()))
        return fd->PreparadosConsulta();
    return dynamic_cast<const TDatasetZQuery*>(ds.get())->PreparadosConsulta();
}

class ConexaoMantida : public ::testing::TestWithParam<CasoMantida> {
  protected:
    static void SetUpTestSuite() { servidores = new testsupport::PrivateServers(); }
    static void TearDownTestSuite() {
        delete servidores;
        servidores = nullptr;
    }

    void SetUp() override {
        config = std::make_unique<testsupport::TempConfigDir>();
        for (const char* key : {"SYNC_VENDAS_FINALIZADAS", "SYNC_VENDAS_CANCELADAS", "SYNC_XML_SAT",
                                "SYNC_XML_NFE", "SYNC_XML_NFE_COMPRA", "SYNC_XML_NFCE"})
            config->writeIni(QString(), QStringLiteral("MONITORAMENTO_BANCO"), QString::fromLatin1(key),
                             QStringLiteral("0"));
        config->writeIni(QString(), QStringLiteral("MONITORAMENTO_BANCO"), QStringLiteral("SYNC_ESTOQUE"),
                         QStringLiteral("1"));
        // One batch takes everything the seed leaves pending.
        config->writeIni(QString(), QStringLiteral("MONITORAMENTO_BANCO"), QStringLiteral("QTDE_LOTE"),
                         QStringLiteral("1000"));
        config->writeIni(QString(), QStringLiteral("MONITORAMENTO_BANCO"), QStringLiteral("TIPO_SOFTWARE"),
                         QString::number(GetParam().produto));
        config->writeEngine(GetParam().camada);
        ASSERT_TRUE(receiver.start()) << receiver.lastError().toStdString();
        config->writeIni(QString(), QStringLiteral("NUVEM"), QStringLiteral("URL_BASE"), receiver.baseUrl());
        config->writeIni(QString(), QStringLiteral("NUVEM"), QStringLiteral("URL_TESTE_INTERNET"),
                         QStringLiteral("http://127.0.0.1:%1/").arg(receiver.port()));
        const QString nome = QStringLiteral("mantida_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QStringList seeds{QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_stock.sql")};
        if (GetParam().produto == tsKAVRO) {
            banco = testsupport::createKavroDatabase(servidores->pg(), nome, seeds);
            config->writeKavroConnection(banco, servidores->pg());
        } else if (GetParam().embutido) {
            banco =
                testsupport::createFirebirdDatabase(nome + QStringLiteral(".fdb"), tsMIRDANE, seeds, true);
            config->writeFirebirdConnection(banco, true);
        } else {
            banco = testsupport::createFirebirdDatabase(servidores->fb(), nome + QStringLiteral(".fdb"),
                                                        tsMIRDANE, seeds);
            config->writeFirebirdConnection(banco, false, servidores->fb());
        }
    }

    // One run as --headless performs it, on this thread; returns its connection when it
    // went to a server (an embedded file's must not be held by the test either).
    iConexaoPtr executa() {
        log.clear();
        iExportacaoPtr adapter;
        const bool ok = executaSincronizacao([this](const QString& l) { log << l; }, &adapter, {}, &mantida);
        EXPECT_TRUE(ok) << log.join('\n').toStdString();
        const auto* base = dynamic_cast<const TExportacaoBase*>(adapter.get());
        return base && !GetParam().embutido ? base->conexao() : nullptr;
    }

    QString sql(const QString& consulta) const {
        if (GetParam().produto == tsKAVRO)
            return testsupport::scalarPg(servidores->pg(), banco, consulta);
        if (GetParam().embutido)
            return testsupport::scalarFb(banco, consulta);
        return testsupport::scalarFb(servidores->fb(), banco, consulta);
    }
    void exec(const QString& comando) const {
        if (GetParam().produto == tsKAVRO)
            testsupport::execPg(servidores->pg(), banco, comando);
        else if (GetParam().embutido)
            testsupport::execFb(banco, comando);
        else
            testsupport::execFb(servidores->fb(), banco, comando);
    }
    // MIRDANE sends the stock of products only (not of services).
    static QString produtoDoEstoque() {
        return QStringLiteral("EXISTS (SELECT 1 FROM PRODUTO PR WHERE PR.COD_PROD = E.COD_PROD AND "
                              "PR.TIPO_PROD = 'PRODUTO')");
    }
    int pendentes() const {
        return sql(GetParam().produto == tsKAVRO
                       ? QStringLiteral("SELECT count(*) FROM materiais WHERE NOT online")
                       : QStringLiteral("SELECT count(*) FROM ESTOQUE E WHERE ONLINE = 0 AND ") +
                             produtoDoEstoque())
            .toInt();
    }

    static testsupport::PrivateServers* servidores;
    std::unique_ptr<testsupport::TempConfigDir> config;
    ReceiverProcess receiver;
    TConexaoMantida mantida;
    QString banco;
    QStringList log;
};

testsupport::PrivateServers* ConexaoMantida::servidores = nullptr;

TEST_P(ConexaoMantida, KeptBetweenRunsAndOpenedAgainAfterAServerRestartWithNothingLostOrSentTwice) {
    const bool servidor = !GetParam().embutido;
    const int antes = pendentes();
    ASSERT_GT(antes, 2);

    const iConexaoPtr primeira = executa();
    ASSERT_EQ(bool(primeira), servidor);
    EXPECT_EQ(pendentes(), 0);
    EXPECT_EQ(receiver.countRecords(QStringLiteral("estoque")), antes);

    // At rest: the same connection, with the statements of the run before still prepared.
    const iConexaoPtr emRepouso = executa();
    if (servidor) {
        EXPECT_EQ(emRepouso.get(), primeira.get());
        EXPECT_GT(preparados(emRepouso), 0u);
    }
    EXPECT_EQ(receiver.countRecords(QStringLiteral("estoque")), antes);

    // A schema change of the till's own between runs, widening a column the kept batch
    // query reads: it is not refused for a statement of ours, and the next run does not
    // fail on that statement (PostgreSQL prepares it again). With an embedded file,
    // another process opening it at all.
    exec(GetParam().produto == tsKAVRO
             ? QStringLiteral("ALTER TABLE materiais ALTER COLUMN mat_003 TYPE varchar(200)")
             : QStringLiteral("ALTER TABLE ESTOQUE ALTER COLUMN UND_VENDA TYPE VARCHAR(10)"));
    const iConexaoPtr aposMudanca = executa();
    if (servidor) {
        EXPECT_EQ(aposMudanca.get(), primeira.get());
    }

    if (servidor)
        servidores->restart();
    exec(GetParam().produto == tsKAVRO
             ? QStringLiteral("UPDATE materiais SET online = false WHERE mat_001 IN "
                              "(SELECT mat_001 FROM materiais ORDER BY mat_001 LIMIT 2)")
             : QStringLiteral("UPDATE ESTOQUE SET ONLINE = 0 WHERE ID IN (SELECT FIRST 2 E.ID FROM ESTOQUE E "
                              "WHERE ") +
                   produtoDoEstoque() + QStringLiteral(" ORDER BY E.ID)"));

    // The run after the restart does not fail on the connection the server dropped: it
    // opens a new one and sends exactly the two records changed meanwhile.
    const iConexaoPtr depois = executa();
    if (servidor) {
        EXPECT_NE(depois.get(), primeira.get());
    }
    EXPECT_EQ(pendentes(), 0);
    EXPECT_EQ(receiver.countRecords(QStringLiteral("estoque")), antes + 2);
    mantida.libera();
}

const CasoMantida kCasos[] = {
    {"KavroQtSql", tsKAVRO, teFiredac, false},
    {"KavroSoci", tsKAVRO, teZEOS, false},
    {"MirdaneServidorQtSql", tsMIRDANE, teFiredac, false},
    {"MirdaneServidorSoci", tsMIRDANE, teZEOS, false},
    {"MirdaneEmbutido", tsMIRDANE, teFiredac, true},
};

INSTANTIATE_TEST_SUITE_P(Bancos, ConexaoMantida, ::testing::ValuesIn(kCasos),
                         [](const auto& info) { return std::string(info.param.nome); });

} // namespace

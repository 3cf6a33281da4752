// Connections: the factory with the products' settings files, both layers on
// PostgreSQL, a Firebird server and the embedded engine, the failures a real
// installation meets, and reconnection after a server restart.
#include "BancoDeTeste.h"
#include "db/TConexaoFiredac.h"
#include "db/TConexaoZeos.h"
#include "db/TDatasetFDQuery.h"
#include "db/TDatasetHelper.h"
#include "db/TDatasetZQuery.h"
#include "db/TFactoryConexao.h"
#include "db/TFactoryDataset.h"
#include "util/Exception.h"
#include <QDir>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <cstdlib>
#include <ibase.h>
#include <functional>
#include <gtest/gtest.h>

using testsupport::TempConfigDir;

namespace {

// Runs f and returns the message of any Exception it throws, or a fixed marker when f returns
// normally; other exception types are not caught and escape to the test. Turning a failure into
// text lets each test compare or search it, and a call that unexpectedly succeeds shows up as a
// readable mismatch.
QString mensagemDe(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.message();
    }
    // This marker cannot match any layer message the tests look for, and the MySQL/SQL Server test
    // compares against it to prove that connecting really failed.
    return QStringLiteral("<no error>");
}

// PostgreSQL form of the stock listing: the row count comes from the named parameter :LIMITE after
// LIMIT, rows are filtered with the boolean `not online`, and the wholesale price column is the
// constant 0.
const QString kEstoqueKAVRO =
    QStringLiteral("SELECT M.MAT_001, M.MAT_004, M.GTIN, M.MAT_003, U.UNI_003, M.MAT_016, M.MAT_014, "
                   "M.MAT_012, M.MAT_008, 0 AS "
                   "VALOR_ATACADO, C.CAT_002, M.SIT_001 FROM MATERIAIS M LEFT JOIN categoria C ON M.CAT_001 "
                   "= C.CAT_001 LEFT JOIN "
                   "unidades U ON M.UNI_001 = U.UNI_001 WHERE not online ORDER BY mat_001 LIMIT (:LIMITE)");
// Firebird form of the same listing: FIRST (:LIMITE) takes the limit, online is compared with 0,
// and only products whose TIPO_PROD is 'PRODUTO' are kept.
const QString kEstoqueMIRDANE = QStringLiteral(
    "SELECT FIRST (:LIMITE) E.ID, E.COD_PROD, E.EAN13, P.DESC_PROD, E.UND_VENDA, E.QTDE, P.ESTOQUE_MINIMO, "
    "E.VAL_CUSTO, E.VAL_VENDA, E.VALOR_ATACADO, G.DESC_GRUPO, P.ATIVO FROM ESTOQUE E LEFT JOIN PRODUTO P ON "
    "E.COD_PROD = P.COD_PROD LEFT JOIN GRUPO G ON P.COD_GRUPO = G.COD_GRUPO WHERE online = 0 AND P.TIPO_PROD "
    "= "
    "'PRODUTO' ORDER BY E.COD_PROD");

// Every TEST_P of this fixture runs once per access layer, first teFiredac and then teZEOS, with
// GetParam() giving the layer.
class PorCamada : public ::testing::TestWithParam<TTipoEngineConexao> {};

// The name generator puts the layer's name into the test name instead of a numeric index, so a
// failure shows which layer it came from.
INSTANTIATE_TEST_SUITE_P(Camadas, PorCamada, ::testing::Values(teFiredac, teZEOS),
                         [](const auto& info) { return std::string(NomeDaCamada(info.param)); });

// With an engine set but no connection section written, LerConfiguracao falls back to defaults:
// user postgres, port 5432, a driver name that depends on the layer, and empty server, database
// and password.
TEST_P(PorCamada, KavroSemSecaoConexaoTentaPostgresNaPorta5432) {
    TempConfigDir config;
    config.writeEngine(GetParam());
    const TParametrosConexao p = TFactoryConexao::LerConfiguracao(tsKAVRO, GetParam());
    EXPECT_EQ(p.User, QStringLiteral("postgres"));
    EXPECT_EQ(p.Porta, QStringLiteral("5432"));
    EXPECT_EQ(p.Driver, GetParam() == teZEOS ? QStringLiteral("postgresql-9") : QStringLiteral("PG"));
    EXPECT_TRUE(p.Server.isEmpty() && p.DataBase.isEmpty() && p.Password.isEmpty());

    // Nothing listens on this machine's default socket: the layer's own words, naming the port.
    const QString erro = mensagemDe([] { TFactoryConexao::New(tsKAVRO); });
    // Connecting with those defaults must fail, and the message must name 5432. That proves the
    // default port is really used when connecting, not only returned by LerConfiguracao.
    EXPECT_TRUE(erro.contains(QStringLiteral("5432"))) << erro.toStdString();
}

// The database name includes the layer, so the two parameterised runs each seed their own
// database; the name is lowercased before it is created.
TEST_P(PorCamada, KavroPelaFabricaComAsConsultasDoProduto) {
    const QString banco = testsupport::createKavroDatabase(
        QStringLiteral("t_fabrica_kavro_%1").arg(NomeDaCamada(GetParam())).toLower(),
        {QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_stock.sql")});
    TempConfigDir config;
    config.writeEngine(GetParam());
    config.writeKavroConnection(banco);

    iConexaoPtr conexao = TFactoryConexao::New(tsKAVRO);
    iDatasetPtr query = TFactoryDataset::New(conexao);
    // The alias cnpj is read back by name through TDatasetHelper::ValueStr. The factory picks the
    // dataset class from the connection it is given.
    EXPECT_EQ(TDatasetHelper::ValueStr(
                  query->Open(QStringLiteral("SELECT emp_004 as cnpj FROM empresas LIMIT 1")).Dataset(),
                  QStringLiteral("cnpj")),
              QStringLiteral("12.345.678/0001-90"));

    TParams limite;
    limite.AddInteger(QStringLiteral("LIMITE"), 10);
    // Exactly 10 rows shows that the integer bound to LIMITE reached the LIMIT clause.
    TDataSet& ds = query->Open(kEstoqueKAVRO, limite).Dataset();
    ASSERT_EQ(ds.RecordCount(), 10);
    // Fields are read as "MAT_001" here and as "mat_003" just below, so both spellings have to
    // find the same columns.
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("MAT_001")), QStringLiteral("1"));
    ds.Next();
    // This value holds a single quote, a comma and an accented letter, and it must come back
    // unchanged.
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("mat_003")), QStringLiteral("Café 'Extra', 500g"));
    // The expected "5.00" keeps two decimals in the text, so a numeric value must not be trimmed
    // to "5".
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("mat_008"), QStringLiteral("0")),
              QStringLiteral("5.00"));
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("mat_014"), QStringLiteral("0")),
              QStringLiteral("0"));
    // VALOR_ATACADO is the literal 0 from the query, not a table column.
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("valor_atacado")), QStringLiteral("0"));
}

// One Firebird case: the access layer, and whether the file is opened by the embedded engine
// (true) or through the server over TCP (false).
struct TCasoFirebird {
    TTipoEngineConexao camada;
    bool embarcado;
};

class MirdaneFirebird : public ::testing::TestWithParam<TCasoFirebird> {};

// Four cases: each layer with the server and with the embedded engine.
INSTANTIATE_TEST_SUITE_P(Camadas, MirdaneFirebird,
                         ::testing::Values(TCasoFirebird{teFiredac, false}, TCasoFirebird{teZEOS, false},
                                           TCasoFirebird{teFiredac, true}, TCasoFirebird{teZEOS, true}),
                         [](const auto& info) {
                             return std::string(NomeDaCamada(info.param.camada)) +
                                    (info.param.embarcado ? "_Embarcado" : "_Servidor");
                         });

// String_Conexao.ini reaches the server over TCP, or with an empty host opens
// the file through the embedded engine; the file is free again once released.
TEST_P(MirdaneFirebird, StringConexaoAbreOBanco) {
    const auto [camada, embarcado] = GetParam();
    // The file name carries both the layer and the embedded flag, so no two cases share a database
    // file.
    const QString arquivo = testsupport::createFirebirdDatabase(
        QStringLiteral("t_fabrica_mirdane_%1_%2.fdb").arg(NomeDaCamada(camada)).arg(embarcado), tsMIRDANE,
        {QStringLiteral("seed_empresa.sql"), QStringLiteral("seed_stock.sql")}, embarcado);
    TempConfigDir config;
    config.writeEngine(camada);
    config.writeFirebirdConnection(arquivo, embarcado);
    {
        iConexaoPtr conexao = TFactoryConexao::New(tsMIRDANE);
        iDatasetPtr query = TFactoryDataset::New(conexao);
        EXPECT_EQ(TDatasetHelper::ValueStr(query->Open(QStringLiteral("SELECT CNPJ FROM EMPRESA")).Dataset(),
                                           QStringLiteral("cnpj")),
                  QStringLiteral("98.765.432/0001-10"));
        TParams limite;
        limite.AddInteger(QStringLiteral("LIMITE"), 10);
        TDataSet& ds = query->Open(kEstoqueMIRDANE, limite).Dataset();
        ASSERT_EQ(ds.RecordCount(), 10);
        // The second row must be ID 102, which is the row the UPDATE below marks as online.
        ds.Next();
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("ID")), QStringLiteral("102"));
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("DESC_PROD")),
                  QStringLiteral("Café 'Extra', 500g"));
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("desc_grupo"), QStringLiteral("0")),
                  QStringLiteral("Mercearia"));
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("VAL_VENDA")), QStringLiteral("5.00"));
        TParams id;
        id.AddInteger(QStringLiteral("ID"), 102);
        // After row 102 is excluded, the listing still returns 10 rows. So the seed holds more
        // than ten rows that match the filter.
        query->ExecSQL(QStringLiteral("UPDATE ESTOQUE SET online = 1 WHERE ID = :ID"), id);
        EXPECT_EQ(query->Open(kEstoqueMIRDANE, limite).Dataset().RecordCount(), 10);
    }
    // The count of 2 includes the row updated above, so one other seeded row must already be
    // online. This count can only be taken once the inner block has let go of the file.
    EXPECT_EQ(testsupport::scalarFb(arquivo, QStringLiteral("SELECT COUNT(*) FROM ESTOQUE WHERE ONLINE = 1")),
              QStringLiteral("2"));
}

// The TEZLO database has no FORMA_PAGAMENTO_DISPONIVEL table. The MIRDANE one is built with the
// optional script that creates it. The same RDB$RELATIONS query is run against each to tell them
// apart.
TEST_P(PorCamada, TezloEATabelaDePagamentoNova) {
    const QString tezlo = testsupport::createFirebirdDatabase(
        QStringLiteral("t_fabrica_tezlo_%1.fdb").arg(NomeDaCamada(GetParam())), tsTEZLO,
        {QStringLiteral("seed_empresa.sql")});
    const QString mirdane = testsupport::createFirebirdDatabase(
        QStringLiteral("t_fabrica_mirdane_novo_%1.fdb").arg(NomeDaCamada(GetParam())), tsMIRDANE,
        {QStringLiteral("optional/forma_pagamento_disponivel.sql")});
    TempConfigDir config;
    config.writeEngine(GetParam());

    // writeFirebirdConnection rewrites the shared connection file. Each TFactoryConexao::New call
    // reads it when the connection is created, which is how the second connection below reaches a
    // different file.
    config.writeFirebirdConnection(tezlo);
    iDatasetPtr query = TFactoryDataset::New(TFactoryConexao::New(tsTEZLO));
    EXPECT_EQ(
        TDatasetHelper::ValueStr(query
                                     ->Open(QStringLiteral("SELECT FIRST 1 CNPJ FROM TB_EMPRESA WHERE "
                                                           "EMISSOR_PADRAO = 1 ORDER BY ID_EMPRESA DESC"))
                                     .Dataset(),
                                 QStringLiteral("CNPJ")),
        QStringLiteral("22.222.222/0001-22"));

    const QString teste = QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$FLAGS=1 AND "
                                         "RDB$RELATION_NAME= 'FORMA_PAGAMENTO_DISPONIVEL'");
    // Firebird names an unaliased COUNT(*) column COUNT, which is why FieldByName uses that name.
    EXPECT_EQ(query->Open(teste).Dataset().FieldByName(QStringLiteral("COUNT")).AsInteger(), 0);
    config.writeFirebirdConnection(mirdane);
    query = TFactoryDataset::New(TFactoryConexao::New(tsMIRDANE));
    EXPECT_EQ(query->Open(teste).Dataset().FieldByName(QStringLiteral("COUNT")).AsInteger(), 1);
}

// UNIDAC and RESTDW are known engines that the factory refuses with a fixed message each. A number
// outside the known engines gets a message that only starts with "desconhecido".
TEST(Fabrica, CamadasSemImplementacao) {
    TempConfigDir config;
    config.writeEngine(teUnidac);
    EXPECT_EQ(mensagemDe([] { TFactoryConexao::New(tsKAVRO); }),
              QStringLiteral("Componente de Acesso UNIDAC não implementado !"));
    config.writeEngine(teRESTDW);
    EXPECT_EQ(mensagemDe([] { TFactoryConexao::New(tsMIRDANE); }),
              QStringLiteral("Componente de Acesso RESTDW não implementado !"));
    // The raw value is written straight into GERAL/ENGINE_CONEXAO instead of going through
    // writeEngine, which only takes a known engine.
    config.writeIni(QString(), QStringLiteral("GERAL"), QStringLiteral("ENGINE_CONEXAO"),
                    QStringLiteral("7"));
    EXPECT_TRUE(mensagemDe([] {
                    TFactoryConexao::New(tsKAVRO);
                }).startsWith(QStringLiteral("Componente de Acesso desconhecido")));
}

// An empty Porta in the file reaches the parameters as an empty string. Passing that empty port to
// a Firedac connection then leaves its stored port at "5432".
TEST(Fabrica, PortaVaziaNoArquivoCaiNaPortaDoTipoDaCompilacao) {
    TempConfigDir config;
    config.writeIni(QStringLiteral("String_Conexao.ini"), QStringLiteral("CONEXAO"), QStringLiteral("Porta"),
                    QString());
    const TParametrosConexao lido = TFactoryConexao::LerConfiguracao(tsMIRDANE, teFiredac);
    EXPECT_EQ(lido.Porta, QString());
    EXPECT_EQ(lido.Driver, QStringLiteral("FB"));
    iConexaoPtr c = TConexaoFiredac::New();
    c->Porta(lido.Porta);
    EXPECT_EQ(dynamic_cast<TConexaoBase&>(*c).Parametros().Porta, QStringLiteral("5432"));
}

// TDatasetFDQuery::New rejects a ZEOS connection with "Invalid class typecast". For that same
// connection, TFactoryDataset picks TDatasetZQuery.
TEST(Fabrica, ConsultaDeOutraCamadaEConversaoInvalida) {
    BancoDeTeste banco(TServidor::PostgreSQL);
    iConexaoPtr zeos = banco.Conectar(teZEOS);
    EXPECT_EQ(mensagemDe([&] { TDatasetFDQuery::New(zeos); }), QStringLiteral("Invalid class typecast"));
    EXPECT_NE(dynamic_cast<TDatasetZQuery*>(TFactoryDataset::New(zeos).get()), nullptr);
}

// Failures to connect: each gives the layer's own message, and nothing stays
// open or registered behind it.
struct TCasoFalha {
    const char* nome;
    TServidor servidor;
    // Changes exactly one setting on a connection whose other parameters came from a working one.
    std::function<void(iConexao&)> estragar;
    // In each case only one of trechoPG or trechoFB is set, the one for its server. The expected
    // fragment is taken from whichever is non-null.
    const char* trechoPG;
    const char* trechoFB;
};

// Checks that a failed connection leaves nothing behind. For a Qt SQL component, the QSqlDatabase
// must be invalid and its name removed from Qt's registry. Any other component is cast to
// TComponenteSoci and must report that it is not connected. Because that cast is to a reference, a
// component of neither type makes it throw.
void semSobras(const iConexaoPtr& c) {
    if (auto* qt = dynamic_cast<TComponenteQtSql*>(&c->RetornaConexao())) {
        EXPECT_FALSE(qt->Database.isValid());
        EXPECT_FALSE(QSqlDatabase::connectionNames().contains(qt->NomeConexao()));
    } else {
        EXPECT_FALSE(dynamic_cast<TComponenteSoci&>(c->RetornaConexao()).Conectado());
    }
}

TEST_P(PorCamada, FalhasDeConexao) {
    const auto camada = GetParam();
    BancoDeTeste pg(TServidor::PostgreSQL);
    BancoDeTeste fb(TServidor::Firebird);
    // Seven cases. The unknown driver is tried only against PostgreSQL.
    const TCasoFalha casos[] = {
        {"servidor parado", TServidor::PostgreSQL, [](iConexao& c) { c.Porta(QStringLiteral("1")); },
         "Connection refused", nullptr},
        {"servidor parado", TServidor::Firebird, [](iConexao& c) { c.Porta(QStringLiteral("1")); }, nullptr,
         "Unable to complete network request"},
        {"senha errada", TServidor::PostgreSQL, [](iConexao& c) { c.Password(QStringLiteral("errada")); },
         "password authentication failed", nullptr},
        {"senha errada", TServidor::Firebird, [](iConexao& c) { c.Password(QStringLiteral("errada")); },
         nullptr, "user name and password are not defined"},
        {"banco inexistente", TServidor::PostgreSQL,
         [](iConexao& c) { c.DataBase(QStringLiteral("nao_existe")); }, "does not exist", nullptr},
        {"banco inexistente", TServidor::Firebird,
         [](iConexao& c) { c.DataBase(testsupport::firebird().dataDir + QStringLiteral("/nao_existe.fdb")); },
         nullptr, "I/O error"},
        {"driver desconhecido", TServidor::PostgreSQL,
         [](iConexao& c) { c.Driver(QStringLiteral("Oracle")); }, "Oracle", nullptr},
    };
    for (const TCasoFalha& caso : casos) {
        // Both servers are set up once, before the loop, and each case picks the one it targets.
        const BancoDeTeste& banco = caso.servidor == TServidor::PostgreSQL ? pg : fb;
        // Connect once correctly, then spoil one setting and open a fresh connection.
        iConexaoPtr c = camada == teZEOS ? TConexaoZeos::New() : TConexaoFiredac::New();
        // A working connection supplies valid parameters. They are copied into a fresh connection,
        // so a failure can only come from the one setting spoiled next.
        const iConexaoPtr modelo = banco.Conectar(camada);
        const TParametrosConexao p = dynamic_cast<TConexaoBase&>(*modelo).Parametros();
        c->DataBase(p.DataBase)
            .User(p.User)
            .Password(p.Password)
            .Porta(p.Porta)
            .Server(p.Server)
            .Driver(p.Driver);
        caso.estragar(*c);
        const QString erro = mensagemDe([&] {
            // Every connection in this file calls LerParametros before Conectar, so the new
            // setting is read before connecting.
            c->LerParametros();
            c->Conectar();
        });
        const char* trecho = caso.trechoPG ? caso.trechoPG : caso.trechoFB;
        EXPECT_TRUE(erro.contains(QString::fromUtf8(trecho))) << caso.nome << ": " << erro.toStdString();
        semSobras(c);
    }

    // A port that is not a number: layer two refuses it when copying the parameters.
    iConexaoPtr c = camada == teZEOS ? TConexaoZeos::New() : TConexaoFiredac::New();
    // No password, an empty driver and a port that is not a number. ZEOS must fail with an exact
    // conversion message; for Firedac it is enough that the message names the bad port.
    c->DataBase(pg.Banco())
        .User(testsupport::postgres().user)
        .Server(testsupport::postgres().host)
        .Porta(QStringLiteral("54x"))
        .Driver(QString());
    const QString erro = mensagemDe([&] {
        c->LerParametros();
        c->Conectar();
    });
    if (camada == teZEOS) {
        EXPECT_EQ(erro, QStringLiteral("'54x' is not a valid integer value"));
    } else {
        EXPECT_TRUE(erro.contains(QStringLiteral("54x"))) << erro.toStdString();
    }
    semSobras(c);
}

// The datasets keep their connections alive after a and b are reset, so each server still shows
// one session. Only when the block ends and the datasets go do both counts drop to zero.
TEST_P(PorCamada, LiberarAConexaoFechaNoServidor) {
    BancoDeTeste pg(TServidor::PostgreSQL);
    BancoDeTeste fb(TServidor::Firebird);
    const QString contaPG =
        QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = '%1'").arg(pg.Banco());
    // CURRENT_CONNECTION excludes the attachment that runs this count, and MON$REMOTE_PROTOCOL IS
    // NOT NULL keeps only attachments made over the network.
    const QString contaFB =
        QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                       "AND MON$REMOTE_PROTOCOL IS NOT NULL");
    {
        iConexaoPtr a = pg.Conectar(GetParam());
        iConexaoPtr b = fb.Conectar(GetParam());
        iDatasetPtr qa = TFactoryDataset::New(a);
        iDatasetPtr qb = TFactoryDataset::New(b);
        qa->Open(QStringLiteral("SELECT 1 AS um"));
        qb->Open(QStringLiteral("SELECT 1 AS um FROM RDB$DATABASE"));
        a.reset(); // the query objects keep the connection alive
        b.reset();
        // The count runs from the postgres database, so its own session does not match the datname
        // filter on the test database.
        EXPECT_EQ(testsupport::scalarPg(QStringLiteral("postgres"), contaPG), QStringLiteral("1"));
        EXPECT_EQ(fb.Scalar(contaFB), QStringLiteral("1"));
    }
    EXPECT_EQ(testsupport::scalarPg(QStringLiteral("postgres"), contaPG), QStringLiteral("0"));
    EXPECT_EQ(fb.Scalar(contaFB), QStringLiteral("0"));
}

// The Firebird client shut down under a connection (its own answer to SIGINT/SIGTERM, or
// fb_shutdown): releasing the connection afterwards ends neither it nor the process, though
// SOCI raises a refused release from its session's destructor. In a child process, since the
// client stays shut down.
TEST_P(PorCamada, UmaConexaoDoClienteFirebirdDesligadoSeLibera) {
    BancoDeTeste fb(TServidor::Firebird);
    // With the "threadsafe" style the child re-runs the test binary. Shutting down the Firebird
    // client therefore affects only the child, and this process can still use Firebird.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Inside the child, the query after fb_shutdown must fail with the wrapped prefix, which gives
    // exit code 0; any other message gives 2. The child reaches _Exit only if c.reset() returns.
    // _Exit skips static destructors and atexit handlers, so the shut-down client is not used
    // again on the way out.
    EXPECT_EXIT(
        {
            iConexaoPtr c = fb.Conectar(GetParam());
            TFactoryDataset::New(c)->Open(QStringLiteral("SELECT 1 AS um FROM RDB$DATABASE"));
            fb_shutdown(0, fb_shutrsn_signal);
            const QString erro = mensagemDe(
                [&] { TFactoryDataset::New(c)->Open(QStringLiteral("SELECT 2 AS dois FROM RDB$DATABASE")); });
            c.reset();
            std::_Exit(erro.startsWith(QStringLiteral("Erro [EXECUTAR CONSULTA]: ")) ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// Warnings are captured in a list. Only the connected connection's TestarConexao may add
// "Conectado com sucesso !"; the connection that was never opened must add nothing.
TEST_P(PorCamada, TestarConexaoAvisaSoQuandoConectado) {
    QStringList avisos;
    setAvisoConexaoPresenter([&](const QString& texto) { avisos << texto; });
    BancoDeTeste banco(TServidor::PostgreSQL);
    banco.Conectar(GetParam())->TestarConexao();
    iConexaoPtr fechada = GetParam() == teZEOS ? TConexaoZeos::New() : TConexaoFiredac::New();
    fechada->TestarConexao();
    // The presenter is cleared before the assertions, because its lambda refers to the local list,
    // which is gone once the test returns.
    setAvisoConexaoPresenter(nullptr);
    EXPECT_EQ(avisos, QStringList{QStringLiteral("Conectado com sucesso !")});
}

// Two runs with a server restart between them: the first run's connection
// knows it is no longer alive, fails with the wrapped layer error and can still
// be released; the next run connects afresh.
TEST(Reconexao, DepoisDeReiniciarOServidor) {
    // These are private servers, so restarting them does not disturb the shared servers the other
    // tests use.
    testsupport::PrivateServers servidores;
    const QString banco = testsupport::createKavroDatabase(servidores.pg(), QStringLiteral("reconexao"),
                                                           {QStringLiteral("seed_empresa.sql")});
    const QString arquivo = testsupport::createFirebirdDatabase(
        servidores.fb(), QStringLiteral("reconexao.fdb"), tsMIRDANE, {QStringLiteral("seed_empresa.sql")});
    struct TExecucao {
        TTipoEngineConexao camada;
        bool firebird;
        iConexaoPtr conexao;
        iDatasetPtr query;
    };
    // Builds and opens a connection straight from the private servers' settings. Firebird gets a
    // driver name that depends on the layer; PostgreSQL gets an empty driver.
    auto conectar = [&](TTipoEngineConexao camada, bool firebird) {
        iConexaoPtr c = camada == teZEOS ? TConexaoZeos::New() : TConexaoFiredac::New();
        if (firebird)
            c->DataBase(arquivo)
                .User(servidores.fb().user)
                .Password(servidores.fb().password)
                .Porta(QString::number(servidores.fb().port))
                .Server(servidores.fb().host)
                .Driver(camada == teZEOS ? QStringLiteral("firebird-2.5") : QStringLiteral("FB"));
        else
            c->DataBase(banco)
                .User(servidores.pg().user)
                .Password(servidores.pg().password)
                .Porta(QString::number(servidores.pg().port))
                .Server(servidores.pg().host)
                .Driver(QString());
        c->LerParametros().Conectar();
        return c;
    };
    const QString cnpjPG = QStringLiteral("SELECT emp_004 AS cnpj FROM empresas LIMIT 1");
    const QString cnpjFB = QStringLiteral("SELECT CNPJ FROM EMPRESA");

    std::vector<TExecucao> primeiras;
    // Four first runs: each layer against each server, all kept open across the restart.
    for (TTipoEngineConexao camada : {teFiredac, teZEOS}) {
        for (bool firebird : {false, true}) {
            TExecucao e{camada, firebird, conectar(camada, firebird), nullptr};
            e.query = TFactoryDataset::New(e.conexao);
            EXPECT_FALSE(TDatasetHelper::ValueStr(e.query->Open(firebird ? cnpjFB : cnpjPG).Dataset(),
                                                  QStringLiteral("cnpj"))
                             .isEmpty());
            // Before the restart, Vivo must report the connection as alive; after it, as not
            // alive.
            EXPECT_TRUE(e.conexao->Vivo()) << NomeDaCamada(camada) << (firebird ? " FB" : " PG");
            primeiras.push_back(std::move(e));
        }
    }

    // Every connection and dataset held in primeiras now refers to a session the servers have
    // dropped.
    servidores.restart();

    for (TExecucao& e : primeiras) {
        // What a connection kept between runs is asked before the next one uses it.
        EXPECT_FALSE(e.conexao->Vivo()) << NomeDaCamada(e.camada) << (e.firebird ? " FB" : " PG");
        // The query on the dead connection must fail with the same "Erro [EXECUTAR CONSULTA]: "
        // prefix as any other query error.
        const QString erro = mensagemDe([&] { e.query->Open(e.firebird ? cnpjFB : cnpjPG); });
        EXPECT_TRUE(erro.startsWith(QStringLiteral("Erro [EXECUTAR CONSULTA]: ")))
            << NomeDaCamada(e.camada) << (e.firebird ? " FB: " : " PG: ") << erro.toStdString();
        // The dataset is released before the connection because it holds a reference to it. Only
        // after both resets is the old connection actually destroyed, and that must not throw.
        e.query.reset();
        e.conexao.reset();

        // A new connection with the same settings must work, proving that nothing from the dead
        // session stands in the way.
        iConexaoPtr nova = conectar(e.camada, e.firebird);
        EXPECT_FALSE(
            TDatasetHelper::ValueStr(TFactoryDataset::New(nova)->Open(e.firebird ? cnpjFB : cnpjPG).Dataset(),
                                     QStringLiteral("cnpj"))
                .isEmpty())
            << NomeDaCamada(e.camada) << (e.firebird ? " FB" : " PG");
    }
}

TEST_P(PorCamada, SQLiteNumArquivo) {
    QTemporaryDir pasta;
    iConexaoPtr c = GetParam() == teZEOS ? TConexaoZeos::New() : TConexaoFiredac::New();
    // The file path contains a space. SQLite takes no user or server; the port is given as "0".
    c->DataBase(pasta.filePath(QStringLiteral("loja local.db")))
        .Porta(QStringLiteral("0"))
        .Driver(GetParam() == teZEOS ? QStringLiteral("sqlite-3") : QStringLiteral("SQLite"));
    c->LerParametros().Conectar();
    iDatasetPtr q = TFactoryDataset::New(c);
    q->ExecSQL(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, nome VARCHAR(40), valor REAL)"));
    TParams p;
    // Each Add returns the same TParams, so the calls chain. V is a double added through the
    // generic Add.
    p.AddInteger(QStringLiteral("ID"), 1)
        .AddString(QStringLiteral("NOME"), QStringLiteral("Pão"))
        .Add(QStringLiteral("V"), 2.5);
    q->ExecSQL(QStringLiteral("INSERT INTO t VALUES (:ID, :NOME, :V)"), p);
    TDataSet& ds = q->Open(QStringLiteral("SELECT id, nome, valor FROM t")).Dataset();
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("nome")), QStringLiteral("Pão"));
    EXPECT_EQ(TDatasetHelper::ValueInt(ds, QStringLiteral("id")), 1);
    // 2.5 is exactly representable as a double, so an exact equality check is reliable here.
    EXPECT_EQ(TDatasetHelper::ValueFloat(ds, QStringLiteral("valor")), 2.5);
}

// MySQL and SQL Server: the Qt SQL plugins are not installed here, SOCI's
// backends load at run time. Either way the failure is a clear message.
TEST_P(PorCamada, MySQLESQLServerOndeNaoHaServidorOuCliente) {
    // DriverPadrao gives each layer's default driver for the database type. Port 1 on localhost
    // makes sure no real server answers.
    for (TTipoBancoDados tipo : {tbMySQL, tbSQLServer}) {
        iConexaoPtr c = GetParam() == teZEOS ? TConexaoZeos::New() : TConexaoFiredac::New();
        c->DataBase(QStringLiteral("loja"))
            .User(QStringLiteral("u"))
            .Password(QStringLiteral("p"))
            .Server(QStringLiteral("127.0.0.1"))
            .Porta(QStringLiteral("1"))
            .Driver(TConexaoBase::DriverPadrao(GetParam(), tipo));
        const QString erro = mensagemDe([&] { c->LerParametros().Conectar(); });
        EXPECT_NE(erro, QStringLiteral("<no error>"));
        EXPECT_FALSE(erro.trimmed().isEmpty());
        // Only Firedac promises a specific wording: its message must contain "indisponível". For
        // ZEOS, any non-blank message is accepted.
        if (GetParam() == teFiredac) {
            EXPECT_TRUE(erro.contains(QStringLiteral("indisponível"))) << erro.toStdString();
        }
        semSobras(c);
    }
}

} // namespace

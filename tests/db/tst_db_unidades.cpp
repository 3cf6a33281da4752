// Parts of the database layer that need no server: marker parsing, the
// dataset and its field conversions, character sets and connection parameters.
#include "db/TCharset.h"
#include "db/TConexaoFiredac.h"
#include "db/TConexaoZeos.h"
#include "db/TDatasetHelper.h"
#include "db/TMarcadoresSQL.h"
#include "util/Exception.h"
#include <functional>
#include <gtest/gtest.h>

namespace {

// Returns the message of a thrown Exception, or "<no error>" when f returns normally, so the
// expectations below compare text.
QString mensagemDe(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Each case gives a source text, its rewrite with ? markers, its rewrite with numbered $n markers,
// the distinct names, and for each marker the index of its name.
TEST(MarcadoresSQL, NomesPosicoesETextoPosicional) {
    struct Caso {
        const char* sql;
        const char* interrogacao;
        const char* numerado;
        QStringList nomes;
        std::vector<int> ocorrencias;
    } const casos[] = {
        {"UPDATE venda SET online = TRUE WHERE ven_001 = :VENDA AND sit_001 = :STATUS",
         "UPDATE venda SET online = TRUE WHERE ven_001 = ? AND sit_001 = ?",
         "UPDATE venda SET online = TRUE WHERE ven_001 = $1 AND sit_001 = $2",
         {"VENDA", "STATUS"},
         {0, 1}},
        {"SELECT FIRST (:LIMITE) ID FROM T WHERE A = :id OR B = :ID",
         "SELECT FIRST (?) ID FROM T WHERE A = ? OR B = ?",
         "SELECT FIRST ($1) ID FROM T WHERE A = $2 OR B = $2",
         {"LIMITE", "id"},
         {0, 1, 1}},
        {"SELECT ':X', \":Y\", a::text, $$ :Z $$ FROM t -- :W\n WHERE b = :B /* :V */",
         "SELECT ':X', \":Y\", a::text, $$ :Z $$ FROM t -- :W\n WHERE b = ? /* :V */",
         "SELECT ':X', \":Y\", a::text, $$ :Z $$ FROM t -- :W\n WHERE b = $1 /* :V */",
         {"B"},
         {0}},
        {"SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$FLAGS=1 AND RDB$RELATION_NAME= 'X' AND Y=:P",
         "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$FLAGS=1 AND RDB$RELATION_NAME= 'X' AND Y=?",
         "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$FLAGS=1 AND RDB$RELATION_NAME= 'X' AND Y=$1",
         {"P"},
         {0}},
        {"SELECT 'it''s :no' || :SIM FROM t",
         "SELECT 'it''s :no' || ? FROM t",
         "SELECT 'it''s :no' || $1 FROM t",
         {"SIM"},
         {0}},
        {"SELECT 1", "SELECT 1", "SELECT 1", {}, {}},
    };
    // The parser leaves alone text in quotes, double-quoted names, :: casts, dollar-quoted text,
    // line and block comments, RDB$ names, and doubled quotes inside strings. :id and :ID count as
    // one name, kept as first spelled, so the numbered style reuses $2 while the ? style writes
    // one marker per occurrence.
    for (const Caso& c : casos) {
        const auto m = TMarcadoresSQL::Analisar(QString::fromUtf8(c.sql));
        EXPECT_EQ(m.Texto(TMarcadoresSQL::TEstilo::Interrogacao), QString::fromUtf8(c.interrogacao)) << c.sql;
        EXPECT_EQ(m.Texto(TMarcadoresSQL::TEstilo::Numerado), QString::fromUtf8(c.numerado)) << c.sql;
        EXPECT_EQ(m.Nomes(), c.nomes) << c.sql;
        EXPECT_EQ(m.Ocorrencias(), c.ocorrencias) << c.sql;
    }
    // The named style gives every occurrence its own name, p1 and p2, even when the source repeats
    // :X.
    EXPECT_EQ(
        TMarcadoresSQL::Analisar(QStringLiteral("a = :X OR b = :X")).Texto(TMarcadoresSQL::TEstilo::Nomeado),
        QStringLiteral("a = :p1 OR b = :p2"));
}

// Builds an open dataset with one column, "Campo", and one row holding valor.
TDataSet umaLinha(TFieldType tipo, const QVariant& valor) {
    return TDataSet({{QStringLiteral("Campo"), tipo}}, {{valor}});
}

// These cases fix the field-level text. Strings keep trailing spaces, since trimming is ValueStr's
// job. A BCD value held as text keeps its scale, a DateTime at midnight prints its date only, and
// blob bytes read back as UTF-8 text.
TEST(DataSet, TextoDeCadaTipo) {
    struct Caso {
        TFieldType tipo;
        QVariant valor;
        const char* texto;
    } const casos[] = {
        {TFieldType::ftInteger, QVariant::fromValue<qint64>(7), "7"},
        {TFieldType::ftFloat, 12.5, "12.5"},
        {TFieldType::ftBCD, QStringLiteral("12.50"), "12.50"},
        {TFieldType::ftString, QStringLiteral("ab  "), "ab  "},
        {TFieldType::ftBoolean, true, "True"},
        {TFieldType::ftDate, QDate(2024, 3, 5), "05/03/2024"},
        {TFieldType::ftTime, QTime(14, 7, 9), "14:07:09"},
        {TFieldType::ftDateTime, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), "05/03/2024 14:07:09"},
        {TFieldType::ftDateTime, QDateTime(QDate(2024, 3, 5), QTime(0, 0)), "05/03/2024"},
        {TFieldType::ftBlob, QByteArray("ação"), "ação"},
    };
    for (const Caso& c : casos) {
        const TDataSet ds = umaLinha(c.tipo, c.valor);
        EXPECT_EQ(ds.FieldByName(QStringLiteral("campo")).AsString(), QString::fromUtf8(c.texto)) << c.texto;
    }
}

// Integers are parsed after trimming spaces, and timestamps are parsed in "yyyy-MM-dd hh:mm:ss"
// form with fractional seconds. 3000000000 is above 2147483647, the 32-bit limit, so AsInteger
// refuses it with the same message used for non-numeric text.
TEST(DataSet, ConversoesEErrosDaBiblioteca) {
    EXPECT_EQ(umaLinha(TFieldType::ftBCD, QStringLiteral("12.50")).FieldByName("Campo").AsFloat(), 12.5);
    EXPECT_EQ(umaLinha(TFieldType::ftString, QStringLiteral(" 42 ")).FieldByName("Campo").AsInteger(), 42);
    EXPECT_EQ(umaLinha(TFieldType::ftString, QStringLiteral("2024-03-05 14:07:09.0000"))
                  .FieldByName("Campo")
                  .AsDateTime(),
              QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    EXPECT_EQ(mensagemDe([] {
                  umaLinha(TFieldType::ftString, QStringLiteral("abc")).FieldByName("Campo").AsInteger();
              }),
              QStringLiteral("'abc' is not a valid integer value"));
    EXPECT_EQ(mensagemDe([] {
                  umaLinha(TFieldType::ftInteger, QVariant::fromValue<qint64>(3000000000))
                      .FieldByName("Campo")
                      .AsInteger();
              }),
              QStringLiteral("'3000000000' is not a valid integer value"));
    EXPECT_EQ(mensagemDe(
                  [] { umaLinha(TFieldType::ftString, QStringLiteral("x")).FieldByName("Campo").AsFloat(); }),
              QStringLiteral("'x' is not a valid floating point value"));

    // A default-built TDataSet is closed, and reading any field from it raises.
    TDataSet fechado;
    EXPECT_EQ(mensagemDe([&] { TDatasetHelper::ValueStr(fechado, QStringLiteral("Campo")); }),
              QStringLiteral("Cannot perform this operation on a closed dataset"));
}

TEST(DataSet, LeitoresAparamBrancosEControles) {
    // In this row, A is only spaces, B is wrapped in tab, space, CR and LF, and C is null. A trims
    // to empty and returns empty rather than the default. B loses its padding and control
    // characters. C returns its default exactly as given, untrimmed.
    const TDataSet ds({{QStringLiteral("A"), TFieldType::ftString},
                       {QStringLiteral("B"), TFieldType::ftString},
                       {QStringLiteral("C"), TFieldType::ftString}},
                      {{QStringLiteral("  "), QStringLiteral("\t valor \r\n"), QVariant()}});
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("a"), QStringLiteral("0")), QString());
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("b")), QStringLiteral("valor"));
    EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("c"), QStringLiteral(" 0 ")),
              QStringLiteral(" 0 "));
}

TEST(Charset, Windows1252NasDuasDirecoes) {
    // The Windows-1252 round trip must be byte for byte. 0x81 and 0x9D, which have no Windows-1252
    // character, decode to the code points of the same number and encode back unchanged.
    const QByteArray bytes("Caf\xe9 \x80 a\xe7\xe3o \x81\x9d");
    const QString texto = TCharset::Decodificar(bytes, TCharset::csWIN1252);
    EXPECT_EQ(texto, QString::fromUtf8("Café € ação \u0081\u009d"));
    EXPECT_EQ(TCharset::Codificar(texto, TCharset::csWIN1252), bytes);
    // Characters that ISO 8859-1 lacks become '?', and an invalid UTF-8 byte decodes to U+FFFD.
    EXPECT_EQ(TCharset::Codificar(QStringLiteral("€ ő"), TCharset::csISO8859_1), QByteArray("? ?"));
    EXPECT_EQ(TCharset::Decodificar(QByteArray("\xe9"), TCharset::csUTF8), QString(QChar(0xFFFD)));
    // An empty name means Windows-1252, and names match in any case. An unknown name raises; only
    // the first 36 characters, the fixed part of the message, are compared.
    EXPECT_EQ(TCharset::DoNome(QString()), TCharset::csWIN1252);
    EXPECT_EQ(TCharset::DoNome(QStringLiteral("utf8")), TCharset::csUTF8);
    EXPECT_EQ(mensagemDe([] { TCharset::DoNome(QStringLiteral("KOI8R")); }).left(36),
              QStringLiteral("Conjunto de caracteres não suportado"));
}

// Both layers start at PostgreSQL, each in its own driver vocabulary, with port 5432. An empty
// driver or port keeps those defaults, and explicit values are stored exactly as given.
TEST(ParametrosDeConexao, PadroesDoTipoDeBancoDaCompilacao) {
    for (TTipoEngineConexao camada : {teFiredac, teZEOS}) {
        iConexaoPtr c = camada == teZEOS ? TConexaoZeos::New() : TConexaoFiredac::New();
        auto& base = dynamic_cast<TConexaoBase&>(*c);
        // Every setter returns the same object, so they chain.
        EXPECT_EQ(&c->Driver(QString()).Porta(QString()), c.get());
        EXPECT_EQ(base.Parametros().Driver,
                  camada == teZEOS ? QStringLiteral("postgresql") : QStringLiteral("PG"));
        EXPECT_EQ(base.Parametros().Porta, QStringLiteral("5432"));
        c->Porta(QStringLiteral("3051")).Driver(QStringLiteral("FB"));
        EXPECT_EQ(base.Parametros().Porta, QStringLiteral("3051"));
        EXPECT_EQ(base.Parametros().Driver, QStringLiteral("FB"));
    }
}

// Maps the build's TTipoBancoDados to a TBanco; any kind other than tbPostgre or tbFirebird gives
// bdOutro.
TBanco bancoDoTipo(TTipoBancoDados ATipo) {
    return ATipo == tbPostgre ? bdPostgreSQL : ATipo == tbFirebird ? bdFirebird : bdOutro;
}

// The database a connection speaks follows its driver name in either layer's
// vocabulary, and agrees with the database that layer connects to by that name.
TEST(ParametrosDeConexao, BancoPeloNomeDoDriver) {
    struct Caso {
        const char* driver;
        TBanco banco;
    } const casos[] = {
        {"PG", bdPostgreSQL},
        {"pg", bdPostgreSQL},
        {" PG ", bdPostgreSQL},
        {"postgresql", bdPostgreSQL},
        {"postgresql-9", bdPostgreSQL},
        {"PostgreSQL-9", bdPostgreSQL},
        {"FB", bdFirebird},
        {"fb", bdFirebird},
        {"firebird-2.5", bdFirebird},
        {" Firebird-2.5", bdFirebird},
        {"SQLite", bdOutro},
        {"sqlite-3", bdOutro},
        {"MySQL", bdOutro},
        {"mysqld-5", bdOutro},
        {"MSSQL", bdOutro},
        {"mssql", bdOutro},
        {"Oracle", bdOutro},
        {"postgres", bdOutro},
        {"firebird", bdOutro},
        {"PG9", bdOutro},
    };
    // Names match after trimming and in any case, and a hyphen suffix is accepted after
    // "postgresql" and "firebird". Bare "postgres", bare "firebird" and "PG9" are not recognized.
    // Wherever the Qt driver mapping or the SOCI backend mapping accepts a name, its database must
    // agree with BancoDoDriver, and so must both layers' Banco().
    for (const Caso& c : casos) {
        const QString driver = QString::fromUtf8(c.driver);
        EXPECT_EQ(TConexaoBase::BancoDoDriver(driver), c.banco) << c.driver;
        TComponenteQtSql::TTipoDriver qt;
        if (!TConexaoFiredac::DriverQt(driver, &qt).isEmpty()) {
            EXPECT_EQ(qt == TComponenteQtSql::tdPG   ? bdPostgreSQL
                      : qt == TComponenteQtSql::tdFB ? bdFirebird
                                                     : bdOutro,
                      c.banco)
                << c.driver;
        }
        TComponenteSoci::TTipoBackend soci;
        if (TConexaoZeos::BackendDoProtocolo(driver, soci)) {
            EXPECT_EQ(soci == TComponenteSoci::tbkPostgreSQL ? bdPostgreSQL
                      : soci == TComponenteSoci::tbkFirebird ? bdFirebird
                                                             : bdOutro,
                      c.banco)
                << c.driver;
        }
        for (TTipoEngineConexao camada : {teFiredac, teZEOS}) {
            iConexaoPtr conexao = camada == teZEOS ? TConexaoZeos::New() : TConexaoFiredac::New();
            EXPECT_EQ(conexao->Driver(driver).Banco(), c.banco) << c.driver;
        }
    }

    // Without a driver name the build's database kind decides.
    for (TTipoEngineConexao camada : {teFiredac, teZEOS}) {
        iConexaoPtr conexao = camada == teZEOS ? TConexaoZeos::New() : TConexaoFiredac::New();
        EXPECT_EQ(conexao->Banco(), bancoDoTipo(TIPO_BANCO_DADOS));
        // Setting the driver to "FB" and then clearing it returns Banco() to the build's database
        // kind.
        EXPECT_EQ(conexao->Driver(QStringLiteral("FB")).Driver(QString()).Banco(),
                  bancoDoTipo(TIPO_BANCO_DADOS));
    }
}

TEST(ParametrosDeConexao, LerParametrosDeCadaCamada) {
    iConexaoPtr fd = TConexaoFiredac::New();
    fd->DataBase(QStringLiteral("/dados/loja.fdb"))
        .User(QStringLiteral("SYSDBA"))
        .Password(QStringLiteral("x"))
        .Porta(QStringLiteral("3050"))
        .Server(QStringLiteral("db01"))
        .Driver(QStringLiteral("FB"));
    // LerParametros fills the Qt component's Params: six entries, the last two being the port and
    // then the server.
    fd->LerParametros();
    const QStringList params = dynamic_cast<TComponenteQtSql&>(fd->RetornaConexao()).Params;
    ASSERT_EQ(params.size(), 6);
    EXPECT_EQ(params.mid(4), QStringList({"Port=3050", "Server=db01"}));

    // On the ZEOS layer, with "abc" as the port or with no port set after the Firebird driver,
    // LerParametros raises the integer error quoting the port text, which is empty in the second
    // case.
    for (const char* porta : {"abc", ""}) {
        iConexaoPtr zeos = TConexaoZeos::New();
        auto& base = dynamic_cast<TConexaoBase&>(*zeos);
        base.Driver(QStringLiteral("firebird-2.5"));
        if (*porta)
            zeos->Porta(QString::fromUtf8(porta));
        EXPECT_EQ(mensagemDe([&] { zeos->LerParametros(); }),
                  QStringLiteral("'%1' is not a valid integer value").arg(porta));
    }
}

} // namespace

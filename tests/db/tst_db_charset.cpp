// Legacy text on both layers. Firebird databases created with UTF8, WIN1252 or
// no character set (NONE), and PostgreSQL databases created UTF8, WIN1252 or
// SQL_ASCII (bytes kept as the till wrote them), read back as the same Unicode
// text; what we write lands in the database's own encoding.
#include "BancoDeTeste.h"
#include "db/TCharset.h"
#include "db/TDatasetHelper.h"
#include "db/TFactoryConexao.h"
#include "db/TFactoryDataset.h"
#include "util/Config.h"
#include <gtest/gtest.h>

namespace {

// Contains characters outside ASCII, including an en dash and the euro sign. WIN1252 has both of
// these but Latin-1 has neither, so a wrong single-byte decoding shows up.
const QString kDescricao = QStringLiteral("Café 'Extra', 500g – Pão ação €");
// Four characters in a CHAR(10) column, so the value read back carries padding.
const QString kCodigo = QStringLiteral("Açaí");
// The newline makes literal() switch to concatenation. The other characters all exist in WIN1252,
// so that set can hold the whole text.
const QString kObservacao = QStringLiteral("Observação:\nçãõ ÇÃÕ é ü ß œ “aspas”");
// Written through the layers under test, then looked up and byte-counted. ú, ¼, –, ß and € take
// more bytes in UTF-8 than in WIN1252.
const QString kGravado = QStringLiteral("Açúcar refinado ¼ kg – ß €");

// One Firebird scenario: how the database was created, how the till's script was encoded, and what
// CHARSET the connection is given.
struct TCasoCharset {
    const char* nome;
    const char* charsetDoBanco; // DEFAULT CHARACTER SET of the database
    const char* escritor;       // the writing program's connection set
    const char* configuracao;   // the CHARSET setting ("" = default)
    // true selects the embedded server kind, which passes no host.
    bool embarcado;
};

// Each case is combined with both layers.
class CharsetFirebird : public ::testing::TestWithParam<std::tuple<TTipoEngineConexao, TCasoCharset>> {};

// Encodes a script the way the writing program would: UTF-8 for UTF8, and WIN1252 for any other
// writer.
QByteArray script(const QString& texto, const QString& escritor) {
    return escritor == QLatin1String("UTF8") ? texto.toUtf8()
                                             : TCharset::Codificar(texto, TCharset::csWIN1252);
}

// Builds a Firebird string literal. Quotes are doubled and each newline is spliced in with
// ASCII_CHAR(10). For example, a'b followed by a newline and c gives 'a''b' || ASCII_CHAR(10) ||
// 'c'.
QString literal(const QString& text) {
    QString escaped = text;
    escaped.replace(u'\'', QStringLiteral("''"));
    escaped.replace(u'\n', QStringLiteral("' || ASCII_CHAR(10) || '"));
    return u'\'' + escaped + u'\'';
}

TEST_P(CharsetFirebird, TextoLegadoChegaComoUnicode) {
    const auto& [camada, caso] = GetParam();
    // The database is created with the case's default character set: UTF8, WIN1252 or NONE.
    BancoDeTeste banco(caso.embarcado ? TServidor::FirebirdEmbarcado : TServidor::Firebird, QString(),
                       QString::fromLatin1(caso.charsetDoBanco));
    const QString escritor = QString::fromLatin1(caso.escritor);
    // The script is sent as raw bytes tagged with the writer's set, so the stored bytes are what
    // the till would have left.
    testsupport::execFbBytes(
        banco.Banco(),
        script(QStringLiteral("CREATE TABLE TEXTOS (ID INTEGER NOT NULL PRIMARY KEY, DESCRICAO VARCHAR(60), "
                              "CODIGO CHAR(10), OBS BLOB SUB_TYPE TEXT);\nCOMMIT;\n"
                              "INSERT INTO TEXTOS VALUES (1, %1, %2, %3);\n")
                   .arg(literal(kDescricao), literal(kCodigo), literal(kObservacao)),
               escritor),
        escritor);

    {
        // An empty configuracao leaves the CHARSET setting at its default.
        iConexaoPtr conexao = banco.Conectar(camada, QString::fromLatin1(caso.configuracao));
        iDatasetPtr query = TFactoryDataset::New(conexao);
        const TDataSet& ds = query->Open(QStringLiteral("SELECT * FROM TEXTOS WHERE ID = 1")).Dataset();
        ASSERT_EQ(ds.RecordCount(), 1);
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("DESCRICAO")), kDescricao);
        // CHAR(10) pads to ten characters, or ten bytes when declared without a set.
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("CODIGO")), kCodigo);
        // Checking the raw AsString shows the padding is really stored, so the equal ValueStr
        // above proves that the helper strips it.
        EXPECT_TRUE(ds.FieldByName(QStringLiteral("CODIGO")).AsString().startsWith(kCodigo + u' '));
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("OBS")), kObservacao);

        // This is the write path: text bound as parameters through the layer under test must land
        // in the database's set.
        TParams params;
        params.AddInteger(QStringLiteral("ID"), 2)
            .AddString(QStringLiteral("DESCRICAO"), kGravado)
            .AddString(QStringLiteral("OBS"), kGravado);
        query->ExecSQL(
            QStringLiteral("INSERT INTO TEXTOS (ID, DESCRICAO, OBS) VALUES (:ID, :DESCRICAO, :OBS)"), params);
        // Finding the row by the same text bound as a parameter shows that the conversion on the
        // way in is the same for the insert and for the comparison.
        TParams busca;
        busca.AddString(QStringLiteral("DESCRICAO"), kGravado);
        const TDataSet& gravado =
            query
                ->Open(QStringLiteral("SELECT ID, DESCRICAO, OBS FROM TEXTOS WHERE DESCRICAO = :DESCRICAO"),
                       &busca)
                .Dataset();
        ASSERT_EQ(gravado.RecordCount(), 1);
        EXPECT_EQ(TDatasetHelper::ValueStr(gravado, QStringLiteral("ID")), QStringLiteral("2"));
        EXPECT_EQ(TDatasetHelper::ValueStr(gravado, QStringLiteral("DESCRICAO")), kGravado);
        EXPECT_EQ(TDatasetHelper::ValueStr(gravado, QStringLiteral("OBS")), kGravado);
    }

    // What we wrote is stored as the writing program would have stored it.
    const qsizetype bytes =
        escritor == QLatin1String("UTF8") || QLatin1String(caso.charsetDoBanco) == QLatin1String("UTF8")
            ? kGravado.toUtf8().size()
            : TCharset::Codificar(kGravado, TCharset::csWIN1252).size();
    // The expected size is UTF-8 when the writer or the database is UTF8, and WIN1252 otherwise.
    // kGravado has 26 characters, so it takes 34 bytes in UTF-8 and 26 in WIN1252.
    EXPECT_EQ(banco.Scalar(QStringLiteral("SELECT OCTET_LENGTH(DESCRICAO) FROM TEXTOS WHERE ID = 2")),
              QString::number(bytes));
}

// A NONE database keeps whatever bytes it is given, so the writer and the setting decide how they
// read back. The cases cover no setting, an explicit WIN1252, a UTF-8 writer with a matching
// setting, and the embedded kind.
const TCasoCharset kCasos[] = {
    {"BancoUTF8", "UTF8", "WIN1252", "", false},
    {"BancoWIN1252", "WIN1252", "WIN1252", "", false},
    {"BancoSemCharset", "NONE", "WIN1252", "", false},
    {"BancoSemCharsetConfigWIN1252", "NONE", "WIN1252", "WIN1252", false},
    {"BancoSemCharsetComUTF8", "NONE", "UTF8", "UTF8", false},
    {"BancoSemCharsetEmbarcado", "NONE", "WIN1252", "", true},
};

// Combine runs all six cases on each layer, which makes twelve tests named like QtSql_BancoUTF8.
INSTANTIATE_TEST_SUITE_P(Camadas, CharsetFirebird,
                         ::testing::Combine(::testing::Values(teFiredac, teZEOS),
                                            ::testing::ValuesIn(kCasos)),
                         [](const auto& info) {
                             return std::string(NomeDaCamada(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).nome;
                         });

// The CHARSET key of the product's connection settings reaches the connection.
TEST(CharsetFirebirdFabrica, ChaveCharsetDaConexao) {
    // A NONE database written in UTF-8. Reading kDescricao back intact depends on the CHARSET key
    // below reaching the connection.
    BancoDeTeste banco(TServidor::Firebird, QString(), QStringLiteral("NONE"));
    testsupport::execFbBytes(
        banco.Banco(),
        QStringLiteral("CREATE TABLE TEXTOS (ID INTEGER, DESCRICAO VARCHAR(60));\nCOMMIT;\n"
                       "INSERT INTO TEXTOS VALUES (1, %1);\n")
            .arg(literal(kDescricao))
            .toUtf8(),
        QStringLiteral("UTF8"));
    // Each layer gets a fresh config directory. The factory builds the connection from these files
    // for tsMIRDANE, not through BancoDeTeste::Conectar.
    for (TTipoEngineConexao camada : {teFiredac, teZEOS}) {
        testsupport::TempConfigDir config;
        config.writeEngine(camada);
        config.writeFirebirdConnection(banco.Banco());
        config.writeIni(QStringLiteral("String_Conexao.ini"), QStringLiteral("CONEXAO"),
                        QStringLiteral("CHARSET"), QStringLiteral("UTF8"));
        iDatasetPtr query = TFactoryDataset::New(TFactoryConexao::New(tsMIRDANE));
        EXPECT_EQ(
            TDatasetHelper::ValueStr(query->Open(QStringLiteral("SELECT DESCRICAO FROM TEXTOS")).Dataset(),
                                     QStringLiteral("DESCRICAO")),
            kDescricao)
            << NomeDaCamada(camada);
    }
}

// One PostgreSQL scenario: the database encoding, the bytes the till wrote, and the connection's
// CHARSET setting.
struct TCasoPostgres {
    const char* nome;
    const char* codificacao;  // ENCODING of the database
    const char* escritor;     // bytes the till wrote (SQL_ASCII), "" where the server converts
    const char* configuracao; // the CHARSET setting ("" = default)
};

// Each case is combined with both layers.
class CharsetPostgres : public ::testing::TestWithParam<std::tuple<TTipoEngineConexao, TCasoPostgres>> {};

// Text as a literal of bytes: on a SQL_ASCII database an E'' string's octal
// escapes store each byte as it is, whatever the client's encoding.
QString literalDeBytes(const QByteArray& bytes) {
    QString out = QStringLiteral("E'");
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes at 0x80 or above, control bytes, the backslash and the quote become three-digit
        // octal escapes. For example, 0xE7 gives \347 and a newline gives \012.
        if (b >= 0x80 || b < 0x20 || ch == '\\' || ch == '\'')
            out += QStringLiteral("\\%1").arg(static_cast<int>(b), 3, 8, QLatin1Char('0'));
        else
            out += QLatin1Char(ch);
    }
    return out + u'\'';
}

TEST_P(CharsetPostgres, TextoLegadoChegaComoUnicode) {
    const auto& [camada, caso] = GetParam();
    BancoDeTeste banco(TServidor::PostgreSQL, QString(), QString::fromLatin1(caso.codificacao));
    const QString escritor = QString::fromLatin1(caso.escritor);
    // With an empty writer the server converts a plain literal. Otherwise the text is first
    // encoded as the till wrote it and then stored byte for byte.
    const auto texto = [&](const QString& t) {
        return escritor.isEmpty() ? literal(t) : literalDeBytes(script(t, escritor));
    };
    // literal() writes Firebird's newline join, so for kObservacao it is swapped for chr(10). For
    // byte literals the swap does nothing, because the newline is already \012.
    banco.Exec(QStringLiteral("CREATE TABLE textos (id integer PRIMARY KEY, descricao varchar(60), "
                              "codigo char(10), obs text);\n"
                              "INSERT INTO textos VALUES (1, %1, %2, %3);")
                   .arg(texto(kDescricao), texto(kCodigo),
                        texto(kObservacao)
                            .replace(QStringLiteral("' || ASCII_CHAR(10) || '"),
                                     QStringLiteral("' || chr(10) || '"))));
    {
        // An empty configuracao keeps the default, which Conectar turns into UTF8 only for the
        // SQL_ASCII server kind, not for a PostgreSQL database created with that encoding.
        iConexaoPtr conexao = banco.Conectar(camada, QString::fromLatin1(caso.configuracao));
        iDatasetPtr query = TFactoryDataset::New(conexao);
        const TDataSet& ds = query->Open(QStringLiteral("SELECT * FROM textos WHERE id = 1")).Dataset();
        ASSERT_EQ(ds.RecordCount(), 1);
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("descricao")), kDescricao);
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("codigo")), kCodigo);
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("obs")), kObservacao);
        // A literal of the statement's own text meets the stored bytes.
        EXPECT_EQ(query->Open(QStringLiteral("SELECT id FROM textos WHERE codigo = 'Açaí'"))
                      .Dataset()
                      .RecordCount(),
                  1);

        // Inserting through parameters checks that the layer converts text into the database's
        // encoding, or into the till's bytes on SQL_ASCII.
        TParams params;
        params.AddInteger(QStringLiteral("ID"), 2)
            .AddString(QStringLiteral("DESCRICAO"), kGravado)
            .AddString(QStringLiteral("OBS"), kGravado);
        query->ExecSQL(
            QStringLiteral("INSERT INTO textos (id, descricao, obs) VALUES (:ID, :DESCRICAO, :OBS)"), params);
        TParams busca;
        busca.AddString(QStringLiteral("DESCRICAO"), kGravado);
        const TDataSet& gravado =
            query
                ->Open(QStringLiteral("SELECT id, descricao, obs FROM textos WHERE descricao = :DESCRICAO"),
                       &busca)
                .Dataset();
        ASSERT_EQ(gravado.RecordCount(), 1);
        EXPECT_EQ(TDatasetHelper::ValueStr(gravado, QStringLiteral("id")), QStringLiteral("2"));
        EXPECT_EQ(TDatasetHelper::ValueStr(gravado, QStringLiteral("descricao")), kGravado);
        EXPECT_EQ(TDatasetHelper::ValueStr(gravado, QStringLiteral("obs")), kGravado);
    }

    // What we wrote is stored as the till would have stored it.
    const QString codificacao = QString::fromLatin1(caso.codificacao);
    // The size is WIN1252 when the database is WIN1252 or the till wrote WIN1252 into SQL_ASCII.
    // It is UTF-8 otherwise, including the SQL_ASCII case whose till wrote UTF-8.
    const bool win1252 = codificacao == QLatin1String("WIN1252") || escritor == QLatin1String("WIN1252");
    const qsizetype bytes =
        win1252 ? TCharset::Codificar(kGravado, TCharset::csWIN1252).size() : kGravado.toUtf8().size();
    EXPECT_EQ(banco.Scalar(QStringLiteral("SELECT octet_length(descricao) FROM textos WHERE id = 2")),
              QString::number(bytes));
}

// The first two cases read with a set other than the database's own encoding. On SQL_ASCII the
// server converts nothing, so the setting alone decides how the stored bytes read.
const TCasoPostgres kCasosPostgres[] = {
    {"BancoUTF8", "UTF8", "", "WIN1252"},
    {"BancoWIN1252", "WIN1252", "", "UTF8"},
    {"BancoSqlAscii", "SQL_ASCII", "WIN1252", ""},
    {"BancoSqlAsciiConfigWIN1252", "SQL_ASCII", "WIN1252", "WIN1252"},
    {"BancoSqlAsciiComUTF8", "SQL_ASCII", "UTF8", "UTF8"},
};

// Five cases on two layers make ten tests.
INSTANTIATE_TEST_SUITE_P(Camadas, CharsetPostgres,
                         ::testing::Combine(::testing::Values(teFiredac, teZEOS),
                                            ::testing::ValuesIn(kCasosPostgres)),
                         [](const auto& info) {
                             return std::string(NomeDaCamada(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).nome;
                         });

// KAVRO's CHARSET key (Config.ini, CONEXAO) reaches the connection: a SQL_ASCII
// database whose till wrote UTF-8 is read as such once the key says so.
TEST(CharsetPostgresFabrica, ChaveCharsetDaConexao) {
    // UTF-8 bytes are stored through a byte literal, so the SQL_ASCII database keeps them
    // unchanged.
    BancoDeTeste banco(TServidor::PostgreSQLSqlAscii);
    banco.Exec(QStringLiteral("CREATE TABLE textos (id integer, descricao varchar(60));\n"
                              "INSERT INTO textos VALUES (1, %1);")
                   .arg(literalDeBytes(kDescricao.toUtf8())));
    for (TTipoEngineConexao camada : {teFiredac, teZEOS}) {
        testsupport::TempConfigDir config;
        config.writeEngine(camada);
        config.writeKavroConnection(banco.Banco());
        const auto descricao = [] {
            // Each call builds a new connection, so it picks up the config files as they stand at
            // that moment.
            iDatasetPtr query = TFactoryDataset::New(TFactoryConexao::New(tsKAVRO));
            return TDatasetHelper::ValueStr(
                query->Open(QStringLiteral("SELECT descricao FROM textos")).Dataset(),
                QStringLiteral("descricao"));
        };
        // Without the key, Windows-1252.
        EXPECT_EQ(descricao(), TCharset::Decodificar(kDescricao.toUtf8(), TCharset::csWIN1252))
            << NomeDaCamada(camada);
        // The empty file name writes to KAVRO's own settings file, under the section and key that
        // Config names for CHARSET.
        config.writeIni(QString(), Config::secao(Config::Charset), Config::nome(Config::Charset),
                        QStringLiteral("UTF8"));
        EXPECT_EQ(descricao(), kDescricao) << NomeDaCamada(camada);
    }
}

} // namespace

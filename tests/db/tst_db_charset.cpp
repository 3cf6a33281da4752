// Firebird text on both layers: databases created with UTF8, WIN1252 or no
// character set (NONE), written by a Windows-1252 program, read back as the
// same Unicode text; what we write lands in the database's own encoding.
#include "BancoDeTeste.h"
#include "db/TCharset.h"
#include "db/TDatasetHelper.h"
#include "db/TFactoryConexao.h"
#include "db/TFactoryDataset.h"
#include <gtest/gtest.h>

namespace {

const QString kDescricao = QStringLiteral("Café 'Extra', 500g – Pão ação €");
const QString kCodigo = QStringLiteral("Açaí");
const QString kObservacao = QStringLiteral("Observação:\nçãõ ÇÃÕ é ü ß œ “aspas”");
const QString kGravado = QStringLiteral("Açúcar refinado ¼ kg – ß €");

struct TCasoCharset {
    const char* nome;
    const char* charsetDoBanco; // DEFAULT CHARACTER SET of the database
    const char* escritor;       // the writing program's connection set
    const char* configuracao;   // the CHARSET setting ("" = default)
    bool embarcado;
};

class CharsetFirebird : public ::testing::TestWithParam<std::tuple<TTipoEngineConexao, TCasoCharset>> {};

QByteArray script(const QString& texto, const QString& escritor) {
    return escritor == QLatin1String("UTF8") ? texto.toUtf8()
                                             : TCharset::Codificar(texto, TCharset::csWIN1252);
}

QString literal(const QString& text) {
    QString escaped = text;
    escaped.replace(u'\'', QStringLiteral("''"));
    escaped.replace(u'\n', QStringLiteral("' || ASCII_CHAR(10) || '"));
    return u'\'' + escaped + u'\'';
}

TEST_P(CharsetFirebird, TextoLegadoChegaComoUnicode) {
    const auto& [camada, caso] = GetParam();
    BancoDeTeste banco(caso.embarcado ? TServidor::FirebirdEmbarcado : TServidor::Firebird, QString(),
                       QString::fromLatin1(caso.charsetDoBanco));
    const QString escritor = QString::fromLatin1(caso.escritor);
    testsupport::execFbBytes(
        banco.Banco(),
        script(QStringLiteral("CREATE TABLE TEXTOS (ID INTEGER NOT NULL PRIMARY KEY, DESCRICAO VARCHAR(60), "
                              "CODIGO CHAR(10), OBS BLOB SUB_TYPE TEXT);\nCOMMIT;\n"
                              "INSERT INTO TEXTOS VALUES (1, %1, %2, %3);\n")
                   .arg(literal(kDescricao), literal(kCodigo), literal(kObservacao)),
               escritor),
        escritor);

    {
        iConexaoPtr conexao = banco.Conectar(camada, QString::fromLatin1(caso.configuracao));
        iDatasetPtr query = TFactoryDataset::New(conexao);
        const TDataSet& ds = query->Open(QStringLiteral("SELECT * FROM TEXTOS WHERE ID = 1")).Dataset();
        ASSERT_EQ(ds.RecordCount(), 1);
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("DESCRICAO")), kDescricao);
        // CHAR(10) pads to ten characters, or ten bytes when declared without a set.
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("CODIGO")), kCodigo);
        EXPECT_TRUE(ds.FieldByName(QStringLiteral("CODIGO")).AsString().startsWith(kCodigo + u' '));
        EXPECT_EQ(TDatasetHelper::ValueStr(ds, QStringLiteral("OBS")), kObservacao);

        TParams params;
        params.AddInteger(QStringLiteral("ID"), 2)
            .AddString(QStringLiteral("DESCRICAO"), kGravado)
            .AddString(QStringLiteral("OBS"), kGravado);
        query->ExecSQL(
            QStringLiteral("INSERT INTO TEXTOS (ID, DESCRICAO, OBS) VALUES (:ID, :DESCRICAO, :OBS)"), params);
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
    EXPECT_EQ(banco.Scalar(QStringLiteral("SELECT OCTET_LENGTH(DESCRICAO) FROM TEXTOS WHERE ID = 2")),
              QString::number(bytes));
}

const TCasoCharset kCasos[] = {
    {"BancoUTF8", "UTF8", "WIN1252", "", false},
    {"BancoWIN1252", "WIN1252", "WIN1252", "", false},
    {"BancoSemCharset", "NONE", "WIN1252", "", false},
    {"BancoSemCharsetConfigWIN1252", "NONE", "WIN1252", "WIN1252", false},
    {"BancoSemCharsetComUTF8", "NONE", "UTF8", "UTF8", false},
    {"BancoSemCharsetEmbarcado", "NONE", "WIN1252", "", true},
};

INSTANTIATE_TEST_SUITE_P(Camadas, CharsetFirebird,
                         ::testing::Combine(::testing::Values(teFiredac, teZEOS),
                                            ::testing::ValuesIn(kCasos)),
                         [](const auto& info) {
                             return std::string(NomeDaCamada(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).nome;
                         });

// The CHARSET key of the product's connection settings reaches the connection.
TEST(CharsetFirebirdFabrica, ChaveCharsetDaConexao) {
    BancoDeTeste banco(TServidor::Firebird, QString(), QStringLiteral("NONE"));
    testsupport::execFbBytes(
        banco.Banco(),
        QStringLiteral("CREATE TABLE TEXTOS (ID INTEGER, DESCRICAO VARCHAR(60));\nCOMMIT;\n"
                       "INSERT INTO TEXTOS VALUES (1, %1);\n")
            .arg(literal(kDescricao))
            .toUtf8(),
        QStringLiteral("UTF8"));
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

} // namespace

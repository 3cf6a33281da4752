// Secrets stay out of every output, and hostile acknowledgements change nothing.
#include "ChaosSupport.h"
#include "util/THelperSystem.h"
#include "util/TPastaEstado.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct CasoSenha {
    const char* nome;
    Produto produto;
    bool senhaCerta;  // false: the server refuses the password, so the error path runs
    bool bancoExiste; // false: a database that is not there
};

class PasswordNeverShown : public ::testing::TestWithParam<CasoSenha> {};

TEST_P(PasswordNeverShown, NotInLogLinesPayloadFilesOrErrors) {
    const CasoSenha& caso = GetParam();
    Cenario c(caso.produto, nullptr, 0,
              {QStringLiteral("seed_sales.sql"), QStringLiteral("seed_fiscal.sql")});
    for (const char* key :
         {"SYNC_VENDAS_FINALIZADAS", "SYNC_VENDAS_CANCELADAS", "SYNC_XML_SAT", "SYNC_XML_NFE",
          "SYNC_XML_NFE_COMPRA", "SYNC_XML_NFCE", "EXIBE_LOG_ENVIO", "EXIBE_LOG_RETORNO", "GERAR_JSON"})
        c.set(QString::fromLatin1(key), QStringLiteral("1"));
    const bool kavro = caso.produto == Produto::KAVRO;
    QString senha = kavro ? testsupport::postgres().password : testsupport::firebird().password;
    if (!caso.senhaCerta) {
        senha = QStringLiteral("Nv-S3gr3d0-%1").arg(caso.nome);
        if (kavro)
            c.config().writeIni(QString(), QStringLiteral("CONEXAO"), QStringLiteral("SENHA"),
                                THelperSystem::doCrypt(QStringLiteral("C"), senha));
        else
            c.config().writeIni(QStringLiteral("String_Conexao.ini"), QStringLiteral("CONEXAO"),
                                QStringLiteral("PASSWORD"), senha);
    }
    if (!caso.bancoExiste) {
        if (kavro)
            c.config().writeIni(QString(), QStringLiteral("CONEXAO"), QStringLiteral("BANCO"),
                                QStringLiteral("nao_existe"));
        else
            c.config().writeIni(QStringLiteral("String_Conexao.ini"), QStringLiteral("CONEXAO"),
                                QStringLiteral("DATABASE"),
                                testsupport::firebird().dataDir + QStringLiteral("/nao_existe.fdb"));
    }
    ASSERT_GE(senha.size(), 6) << "a password this short could match by chance";
    // KAVRO keeps it scrambled; that form is as good as the password itself.
    const QString embaralhada = kavro ? THelperSystem::LeString(QString(), QStringLiteral("CONEXAO"),
                                                                QStringLiteral("SENHA"), QString())
                                      : senha;
    ASSERT_FALSE(embaralhada.isEmpty());

    // The executable, run from a folder of its own that is also its state folder, so that
    // every file it writes is found.
    QTemporaryDir pasta;
    QProcess p;
    p.setWorkingDirectory(pasta.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(NORVALIS_EXECUTABLE),
            {QStringLiteral("--config-dir"), c.config().path(), QStringLiteral("--state-dir"), pasta.path(),
             QStringLiteral("--sync-once")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString saida = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitCode() == 0, caso.senhaCerta && caso.bancoExiste) << saida.toStdString();

    // The same run in this process, whose log lines and error are seen one by one.
    const QString antes = QDir::currentPath();
    QDir::setCurrent(pasta.path());
    TPastaEstado::setPasta(pasta.path());
    c.rodaAqui();
    TPastaEstado::setPasta(QString());
    QDir::setCurrent(antes);

    QStringList textos{saida};
    textos << c.log;
    QDirIterator it(pasta.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        textos << QString::fromUtf8(f.readAll());
        const QByteArray bruto = QByteArray::fromBase64(textos.last().toLatin1());
        textos << QString::fromUtf8(bruto);
    }
    if (caso.senhaCerta && caso.bancoExiste) { // the outputs under check were really produced
        if (kavro) {                           // MIRDANE's steps write no payload file
            EXPECT_GT(textos.size(), 1 + c.log.size()) << "no payload file was written";
        }
        EXPECT_TRUE(saida.contains(QStringLiteral("\"cnpj\""))) << "the sent documents were not logged";
    }
    for (const QJsonValue& r : c.receiver().requests())
        textos << r[QStringLiteral("form_body")].toString() << r[QStringLiteral("document")].toString();
    for (const QString& t : textos) {
        EXPECT_FALSE(t.contains(senha)) << t.toStdString();
        EXPECT_FALSE(t.contains(embaralhada)) << t.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordNeverShown,
                         ::testing::Values(CasoSenha{"KavroRuns", Produto::KAVRO, true, true},
                                           CasoSenha{"KavroWrongPassword", Produto::KAVRO, false, true},
                                           CasoSenha{"KavroNoDatabase", Produto::KAVRO, true, false},
                                           CasoSenha{"MirdaneRuns", Produto::MIRDANE, true, true},
                                           CasoSenha{"MirdaneWrongPassword", Produto::MIRDANE, false, true},
                                           CasoSenha{"MirdaneNoDatabase", Produto::MIRDANE, true, false}),
                         [](const auto& info) { return std::string(info.param.nome); });

// Ids an answer makes up, written to look like SQL, reach nothing: the rows and
// their flags are exactly as before, but for the one real id acknowledged.
class HostileAcknowledgement : public ::testing::TestWithParam<Produto> {};

TEST_P(HostileAcknowledgement, ChangesNothingButTheRealId) {
    Cenario c(GetParam());
    const bool kavro = GetParam() == Produto::KAVRO;
    const QString consulta =
        kavro ? QStringLiteral("SELECT string_agg(mat_001 || '=' || coalesce(online::text, 'null'), "
                               "',') FROM materiais")
              : QStringLiteral("SELECT CAST(LIST(ID || '=' || COALESCE(ONLINE, -1)) AS "
                               "VARCHAR(8000)) FROM ESTOQUE");
    auto estado = [&] {
        QMap<QString, QString> m;
        for (const QString& par : c.sql(consulta).split(QLatin1Char(',')))
            m.insert(par.section(QLatin1Char('='), 0, 0), par.section(QLatin1Char('='), 1));
        return m;
    };
    const QString real = kavro ? QStringLiteral("1") : QStringLiteral("101");
    QMap<QString, QString> esperado = estado();
    ASSERT_EQ(esperado.value(real), kavro ? QStringLiteral("false") : QStringLiteral("0"));
    esperado[real] = kavro ? QStringLiteral("true") : QStringLiteral("1");
    c.receiver().setFault(
        {{"mode", "ids"},
         {"ids", QJsonArray{"1; UPDATE materiais SET online=true", "1' OR '1'='1",
                            "101; UPDATE ESTOQUE SET ONLINE = 1", "1) OR (1=1", "1 --", real}}});
    // The other products sent were not acknowledged: the run says so and is not a normal end.
    EXPECT_FALSE(c.rodaAqui()) << c.log.join('\n').toStdString();
    EXPECT_TRUE(c.log.join('\n').contains(QStringLiteral("registros não confirmados pelo servidor")))
        << c.log.join('\n').toStdString();
    EXPECT_EQ(estado(), esperado);
    EXPECT_TRUE(c.log.join('\n').contains(
        QStringLiteral("Registro 1' OR '1'='1 confirmado pelo servidor mas não enviado")))
        << c.log.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, HostileAcknowledgement,
                         ::testing::Values(Produto::KAVRO, Produto::MIRDANE),
                         [](const auto& info) { return std::string(nomeProduto(info.param)); });

} // namespace

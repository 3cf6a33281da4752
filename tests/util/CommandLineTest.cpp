#include "TempSettings.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Outcome norvalis(const QStringList& args, const QByteArray& input = QByteArray(),
                 const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(NORVALIS_EXE, args);
    Outcome r;
    if (!p.waitForStarted())
        return r;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

using CommandLine = TempSettings;

TEST_F(CommandLine, VersionPrintsTheEmbeddedVersion) {
    const Outcome r = norvalis({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, THelperSystem::doGetBuildInfo(NORVALIS_EXE).toUtf8() + "\n");
}

TEST_F(CommandLine, ScramblePrintsAValueThatUnscramblesToThePassword) {
    const struct {
        QByteArray input;
        QString password;
    } rows[] = {{"secret\n", "secret"},
                {"secret", "secret"},
                {"S3nh@ Forte\r\n", "S3nh@ Forte"},
                {"Açúcar\n", "Açúcar"}};
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]+\n$"));
    for (const auto& row : rows) {
        const Outcome r = norvalis({"--config-dir", fDir.path(), "--scramble"}, row.input);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(hex.match(QString::fromLatin1(r.out)).hasMatch()) << r.out.toStdString();
        EXPECT_EQ(r.out.size(), 2 + 2 * row.password.size() + 1);
        EXPECT_EQ(THelperSystem::doCrypt("D", QString::fromLatin1(r.out).trimmed()), row.password);
    }
}

TEST_F(CommandLine, ScrambleUsesTheKeyOfTheChosenSettingsFolder) {
    put("[NUVEM]\nCHAVE_CRIPTOGRAFIA=CHAVE DE TESTE 42\n");
    const Outcome byOption = norvalis({"--config-dir=" + fDir.path(), "--scramble"}, "secret\n");
    ASSERT_EQ(byOption.exitCode, 0) << byOption.err.toStdString();
    EXPECT_EQ(THelperSystem::doCrypt("D", QString::fromLatin1(byOption.out).trimmed(), "CHAVE DE TESTE 42"),
              "secret");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NORVALIS_CONFIG_DIR", fDir.path());
    const Outcome byEnvironment = norvalis({"--scramble"}, "secret\n", env);
    ASSERT_EQ(byEnvironment.exitCode, 0) << byEnvironment.err.toStdString();
    EXPECT_EQ(
        THelperSystem::doCrypt("D", QString::fromLatin1(byEnvironment.out).trimmed(), "CHAVE DE TESTE 42"),
        "secret");
}

TEST_F(CommandLine, RefusesWhatItCannotDo) {
    const struct {
        QStringList args;
        QByteArray input;
        int exitCode;
    } rows[] = {
        // Without any option the tray application starts, so that case is not here.
        {{"--desconhecida"}, {}, 2},
        {{"--config-dir"}, {}, 2},
        {{"--config-dir", "/pasta/que/nao/existe", "--version"}, {}, 2},
        {{"--version", "--scramble"}, {}, 2},
        // --json changes only what --status prints.
        {{"--json"}, {}, 2},
        {{"--version", "--json"}, {}, 2},
        {{"--diagnostico", "--json"}, {}, 2},
        {{"--scramble"}, "\n", 1},
        {{"--scramble"}, "senha com \xE2\x82\xAC\n", 1},
    };
    for (const auto& row : rows) {
        const Outcome r = norvalis(row.args, row.input);
        EXPECT_EQ(r.exitCode, row.exitCode) << row.args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
    const Outcome help = norvalis({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--scramble"));
}

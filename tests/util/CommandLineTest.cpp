/*
 * Runs the two built executables as child processes and checks their command line from outside:
 * exit codes, standard output, standard error and the help text. Every case goes through run,
 * which feeds standard input, waits for the process and gathers both streams into an Outcome.
 * environmentOf strips inherited folder variables so a case sees only the test's own temporary
 * folders. The help's option list is also compared with the man page and the bash completion,
 * which readSource takes from the source tree and optionsIn reduces to sets of long options.
 */
#include "TempSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

namespace {

// exitCode stays -1 when the child could not start, ran past the time limit or crashed, so such a
// run never passes a check that expects 0, 1, 2 or 78.
struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// All of input is written and then standard input is closed, and both output streams are read only
// after the child has exited.
Outcome run(const QString& program, const QStringList& args, const QByteArray& input = QByteArray(),
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Outcome r;
    if (!p.waitForStarted())
        return r;
    p.write(input);
    // Closing the write channel gives the child end of file; without it a command that reads
    // standard input, such as --scramble, would wait until the 30-second limit.
    p.closeWriteChannel();
    // On time-out the child is killed and waited for again so that it does not outlive the test;
    // the Outcome keeps -1 and empty outputs.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // After a crash the value of exitCode() is not the program's own code, so a CrashExit is
    // recorded as -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Shorthand for the main executable, with the inherited environment unless the caller passes one.
Outcome norvalis(const QStringList& args, const QByteArray& input = QByteArray(),
                 const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    return run(NORVALIS_EXE, args, input, env);
}

// Both executables read the same command line.
const QString PROGRAMS[] = {NORVALIS_EXE, NORVALIS_CMD_EXE};

// Nothing chosen from outside but the settings folder given (an empty one) and a
// state folder beside it, so that no case reads or writes the build folder.
QProcessEnvironment environmentOf(const QString& settings) {
    // Inherited variables are removed before the two folders are inserted, so the caller's shell
    // cannot change what a case sees. For settings "/tmp/x" the state folder becomes
    // "/tmp/x/estado".
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"NORVALIS_CONFIG_DIR", "NORVALIS_STATE_DIR", "STATE_DIRECTORY", "JOURNAL_STREAM",
                          "NORVALIS_SEM_CMD"})
        env.remove(QString::fromLatin1(v));
    env.insert("NORVALIS_CONFIG_DIR", settings);
    env.insert("NORVALIS_STATE_DIR", settings + "/estado");
    return env;
}

QByteArray readSource(const char* path) {
    // The path is relative to the source folder; an unreadable file gives an empty array, which
    // the callers' ASSERTs then catch.
    QFile f(QStringLiteral(NORVALIS_SOURCE_DIR "/") + QLatin1String(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The long options a text names ("--config-dir"; in the man page "\-\-config\-dir").
QSet<QString> optionsIn(QString text) {
    // The man page writes each hyphen as "\-", so unescaping it first lets one pattern serve the
    // help, the man page and the completion script.
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // The lookbehind rejects a match that begins inside a word or after a third dash, and a match
    // needs at least two letters and must end in a letter: "--config-dir=X" yields "--config-dir",
    // while "--h" and "x--y" yield nothing.
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*[a-z]"));
    QSet<QString> out;
    for (const QRegularExpressionMatch& m : option.globalMatch(text))
        out.insert(m.captured());
    return out;
}

} // namespace

using CommandLine = TempSettings;

// The output must be exactly the build information plus one newline, with nothing else on standard
// output.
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
    // The whole output must be uppercase hexadecimal digits followed by a single newline.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]+\n$"));
    for (const auto& row : rows) {
        const Outcome r = norvalis({"--config-dir", fDir.path(), "--scramble"}, row.input);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(hex.match(QString::fromLatin1(r.out)).hasMatch()) << r.out.toStdString();
        // Two hex digits per character of the password plus two more and the newline: "secret" has
        // 6 characters, so 2 + 12 + 1 = 15 bytes. The size of the QString counts characters, so
        // "Açúcar" also expects 15.
        EXPECT_EQ(r.out.size(), 2 + 2 * row.password.size() + 1);
        // The trimmed output must decode back to the password, so the trailing "\n" or "\r\n" of
        // the input is dropped, and input with no newline at all gives the same result.
        EXPECT_EQ(THelperSystem::doCrypt("D", QString::fromLatin1(r.out).trimmed()), row.password);
    }
}

TEST_F(CommandLine, ScrambleUsesTheKeyOfTheChosenSettingsFolder) {
    // With a key stored in the chosen folder through put, the output must decode with that key,
    // whether the folder comes from the option or from NORVALIS_CONFIG_DIR.
    put("[NUVEM]\nCHAVE_CRIPTOGRAFIA=CHAVE DE TESTE 42\n");
    const Outcome byOption = norvalis({"--config-dir=" + fDir.path(), "--scramble"}, "secret\n");
    ASSERT_EQ(byOption.exitCode, 0) << byOption.err.toStdString();
    EXPECT_EQ(THelperSystem::doCrypt("D", QString::fromLatin1(byOption.out).trimmed(), "CHAVE DE TESTE 42"),
              "secret");

    // This environment is not stripped by environmentOf, so the folder is chosen only through the
    // variable.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NORVALIS_CONFIG_DIR", fDir.path());
    const Outcome byEnvironment = norvalis({"--scramble"}, "secret\n", env);
    ASSERT_EQ(byEnvironment.exitCode, 0) << byEnvironment.err.toStdString();
    EXPECT_EQ(
        THelperSystem::doCrypt("D", QString::fromLatin1(byEnvironment.out).trimmed(), "CHAVE DE TESTE 42"),
        "secret");
}

// Each row must give its exit code, leave standard output empty and write something to standard
// error. Misuse of the command line gives 2; the two --scramble rows are valid command lines whose
// input is refused, so they give 1.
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
        // --json changes only what --status and --conferir print.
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
    // --help is the counterpart: it exits 0 and prints its text, which names --scramble, on
    // standard output.
    const Outcome help = norvalis({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--scramble"));
}

// Each mistake on the command line, alone, exits 2 with its own message (and an
// unknown option with the help after it) and prints nothing on standard output.
TEST_F(CommandLine, EachMistakeHasItsMessage) {
    // The family list is compared verbatim, so its order in the messages is part of what is
    // checked.
    const QString familias = "vendas, canceladas, estoque, sat, nfe, nfe-compra, nfce";
    const QString desconhecida = "Opção desconhecida: ";
    const QString soReenviar = "--desde, --ate e --confirmar só se aplicam a --reenviar.";
    const struct {
        QStringList args;
        QString message;
        // Rows with withHelp check only that the message line comes first, followed by the usage
        // line and a "Comandos" section; the other rows must match the whole of standard error.
        bool withHelp = false;
    } rows[] = {
        {{"--desconhecida"}, desconhecida + "--desconhecida", true},
        {{"--desconhecida=1"}, desconhecida + "--desconhecida=1", true},
        {{"-x"}, desconhecida + "-x", true},
        {{"-hh"}, desconhecida + "-hh", true},
        {{"-"}, desconhecida + "-", true},
        {{"--"}, desconhecida + "--", true},
        {{"--h"}, desconhecida + "--h", true},
        {{"-help"}, desconhecida + "-help", true},
        {{"foo"}, desconhecida + "foo", true},
        {{"--version", "foo"}, desconhecida + "foo", true},
        {{"-config-dir", "/tmp", "--version"}, desconhecida + "-config-dir", true},
        // A switch takes no value.
        {{"--json=1"}, desconhecida + "--json=1", true},
        {{"--help=1"}, desconhecida + "--help=1", true},
        {{"--version=1"}, desconhecida + "--version=1", true},
        {{"--help", "--desconhecida"}, desconhecida + "--desconhecida", true},

        {{"--config-dir"}, "--config-dir precisa de uma pasta."},
        {{"--config-dir="}, "A pasta de configuração não existe: "},
        {{"--config-dir", ""}, "A pasta de configuração não existe: "},
        {{"--config-dir", "/pasta/que/nao/existe", "--version"},
         "A pasta de configuração não existe: /pasta/que/nao/existe"},
        {{"--config-dir=/pasta/que/nao/existe", "--version"},
         "A pasta de configuração não existe: /pasta/que/nao/existe"},
        // The folder is whatever follows, even what looks like an option.
        {{"--config-dir", "--version"}, "A pasta de configuração não existe: --version"},
        {{"--config-dir", "/tmp", "--config-dir", "/nao", "--version"},
         "A pasta de configuração não existe: /nao"},
        {{"--state-dir"}, "--state-dir precisa de uma pasta."},
        {{"--state-dir="}, "--state-dir precisa de uma pasta."},
        {{"--state-dir", ""}, "--state-dir precisa de uma pasta."},
        {{"-h", "--state-dir"}, "--state-dir precisa de uma pasta."},

        {{"--version", "--scramble"}, "Informe apenas um comando."},
        {{"--status", "--diagnostico"}, "Informe apenas um comando."},
        {{"--previa", "vendas", "--reenviar", "vendas"}, "Informe apenas um comando."},

        {{"--json"}, "--json só se aplica a --status e --conferir."},
        {{"--version", "--json"}, "--json só se aplica a --status e --conferir."},
        {{"--diagnostico", "--json"}, "--json só se aplica a --status e --conferir."},
        {{"--help", "--json"}, "--json só se aplica a --status e --conferir."},
        {{"--desde", "2031-01-01"}, soReenviar},
        {{"--ate", "2031-01-01"}, soReenviar},
        {{"--confirmar"}, soReenviar},
        {{"--previa", "vendas", "--confirmar"}, soReenviar},
        {{"--status", "--desde", "2031-01-01"}, soReenviar},
        {{"--reenviar", "vendas", "--ate", "2031-01-01"}, "--ate precisa de --desde."},
        {{"--reenviar", "vendas", "--desde"}, "--desde precisa de uma data (AAAA-MM-DD)."},
        {{"--reenviar", "vendas", "--desde", ""}, "--desde precisa de uma data (AAAA-MM-DD)."},
        {{"--reenviar", "vendas", "--desde", "2031-01-01", "--ate"},
         "--ate precisa de uma data (AAAA-MM-DD)."},

        {{"--previa"}, "--previa precisa de uma família: " + familias + "."},
        {{"--previa", ""}, "--previa precisa de uma família: " + familias + "."},
        // Every option with a value also takes it after "=".
        {{"--previa="}, "--previa precisa de uma família: " + familias + "."},
        // A family never begins with "--": what follows is the next option.
        {{"--previa", "--json"}, "--previa precisa de uma família: " + familias + "."},
        {{"--previa", "--config-dir", "/tmp"}, "--previa precisa de uma família: " + familias + "."},
        {{"--reenviar"}, "--reenviar precisa de uma família: " + familias + "."},
        {{"--reenviar", "--desde", "2031-01-01"}, "--reenviar precisa de uma família: " + familias + "."},
    };
    const QProcessEnvironment env = environmentOf(fDir.path());
    // Both executables must give identical messages, so every row runs under each, and
    // SCOPED_TRACE names the program and arguments in any failure.
    for (const QString& program : PROGRAMS)
        for (const auto& row : rows) {
            SCOPED_TRACE((QFileInfo(program).fileName() + " " + row.args.join(' ')).toStdString());
            // NORVALIS_CONFIG_DIR points at the existing fDir, so rows without --config-dir fail
            // only for the mistake they contain.
            const Outcome r = run(program, row.args, {}, env);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            const QByteArray line = row.message.toUtf8() + "\n";
            if (row.withHelp)
                EXPECT_TRUE(r.err.startsWith(line + "Uso: " + QFileInfo(program).fileName().toUtf8() + " ") &&
                            r.err.contains("\nComandos:\n"))
                    << r.err.toStdString();
            else
                EXPECT_EQ(r.err, line);
        }
}

// The forms every option is written in reach the command: the folders as the
// help shows them, and the commands that need Config.ini stop for want of it
// (78) only after their options were taken.
TEST_F(CommandLine, EveryFormOfAnOptionIsTaken) {
    // A second folder, distinct from fDir, which is the folder set in the environment: finding
    // this one in the help proves that the option overrode the variable.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    const QString dir = other.path();
    const QString state = dir + "/estado";
    // The forms are a separate value, a value after "=", options after --help, a repeated
    // --config-dir where the last one (dir) must win, and --version before --help. Each must exit
    // 0 with an empty standard error.
    const QStringList help[] = {
        {"--config-dir", dir, "--state-dir", state, "--help"},
        {"--config-dir=" + dir, "--state-dir=" + state, "-h"},
        {"--help", "--state-dir", state, "--config-dir", dir},
        {"--config-dir", fDir.path(), "--config-dir", dir, "--state-dir", state, "--help"},
        {"--version", "--help", "--config-dir", dir, "--state-dir", state},
    };
    const QProcessEnvironment env = environmentOf(fDir.path());
    for (const QString& program : PROGRAMS)
        for (const QStringList& args : help) {
            SCOPED_TRACE((QFileInfo(program).fileName() + " " + args.join(' ')).toStdString());
            const Outcome r = run(program, args, {}, env);
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
            // QFile::encodeName gives the path in the local 8-bit encoding, as it appears in the
            // raw output bytes.
            EXPECT_TRUE(r.out.contains("\nPasta de configuração: " + QFile::encodeName(dir) + "\n"))
                << r.out.toStdString();
            EXPECT_TRUE(r.out.contains("\nPasta de estado: " + QFile::encodeName(state) + "\n"))
                << r.out.toStdString();
        }
    // The help only names the state folder, so after every run above the folder must still not
    // exist.
    EXPECT_FALSE(QFileInfo::exists(state)) << "the help creates no folder";

    // Every command here needs Config.ini, and dir has none. Ending with 78 and the message naming
    // dir therefore shows that parsing accepted each form: "=" values, repeated --status or
    // --previa, and --reenviar options in reverse order.
    const QStringList needConfig[] = {
        {"--sync-once"},
        {"--headless"},
        {"--status"},
        {"--status", "--json"},
        {"--status", "--status"},
        {"--previa", "vendas"},
        {"--previa=nfe-compra"},
        {"--previa", "vendas", "--previa", "nfce"},
        {"--reenviar", "estoque"},
        {"--reenviar", "vendas", "--desde", "2031-05-01", "--ate", "2031-05-03", "--confirmar"},
        {"--confirmar", "--ate", "2031-05-03", "--desde", "2031-05-01", "--reenviar", "vendas"},
        {"--reenviar=vendas", "--desde=2031-05-01", "--ate=2031-05-03"},
    };
    for (const QString& program : PROGRAMS)
        for (const QStringList& args : needConfig) {
            SCOPED_TRACE((QFileInfo(program).fileName() + " " + args.join(' ')).toStdString());
            const Outcome r =
                run(program, QStringList{"--config-dir", dir, "--state-dir", state} + args, {}, env);
            EXPECT_EQ(r.exitCode, 78) << r.err.toStdString();
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            EXPECT_TRUE(r.err.startsWith("Config.ini não encontrado em " + QFile::encodeName(dir) + "\n"))
                << r.err.toStdString();
        }
}

// norvalis hands the database commands over to norvalis-cmd beside it (same
// arguments), which the help then names; the others, and every command with
// NORVALIS_SEM_CMD=1, stay in norvalis.
TEST_F(CommandLine, NorvalisHandsTheDatabaseCommandsToNorvalisCmd) {
    // Appending --help makes each row print its help and exit 0, and the first word of the usage
    // line tells which executable answered. It is the command executable only when the row is
    // handed over and NORVALIS_SEM_CMD is not set.
    const struct {
        QStringList args;
        bool handedOver;
    } rows[] = {
        {{}, false},
        {{"--version"}, false},
        {{"--scramble"}, false},
        {{"--sync-once"}, true},
        {{"--headless"}, true},
        {{"--status"}, true},
        {{"--status", "--json"}, true},
        {{"--diagnostico"}, true},
        {{"--previa", "vendas"}, true},
        {{"--reenviar", "vendas", "--desde", "2031-05-01"}, true},
    };
    // Each row runs twice, the second time with NORVALIS_SEM_CMD=1.
    for (const bool semCmd : {false, true}) {
        QProcessEnvironment env = environmentOf(fDir.path());
        if (semCmd)
            env.insert("NORVALIS_SEM_CMD", "1");
        for (const auto& row : rows) {
            SCOPED_TRACE((QString(semCmd ? "NORVALIS_SEM_CMD=1 " : "") + row.args.join(' ')).toStdString());
            const Outcome r = norvalis(row.args + QStringList{"--help"}, {}, env);
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            const QByteArray name = row.handedOver && !semCmd ? "norvalis-cmd" : "norvalis";
            EXPECT_TRUE(r.out.startsWith("Uso: " + name + " [")) << r.out.toStdString();
        }
    }
}

// The help lists the commands and options with their texts, and the man page
// and the bash completion name exactly the options the help names.
TEST_F(CommandLine, HelpManPageAndCompletionNameTheSameOptions) {
    const QProcessEnvironment env = environmentOf(fDir.path());
    // The text starts with a newline because it follows the usage line. It ends at the
    // configuration folder's label, so the path, which differs between runs, stays outside the
    // comparison.
    const QByteArray expected = R"(
Comandos:
  --version       mostra a versão do programa
  --sync-once     executa uma sincronização e termina (0: normal, 1: erro)
  --headless      monitora sem janela até SIGINT/SIGTERM; log na saída padrão
  --status        mostra os registros pendentes de envio por família (--json: um objeto JSON)
  --diagnostico   verifica configuração, banco, famílias, nuvem, relógio e monitor (1: alguma FALHA)
  --conferir      compara a última venda que a nuvem recebeu com as vendas marcadas como enviadas
                  e mostra o --reenviar que fecha a falta (0: confere, 1: falta ou erro)
  --previa        FAMILIA: mostra o documento que a próxima execução enviaria, sem enviar nem marcar
  --reenviar      FAMILIA --desde AAAA-MM-DD [--ate AAAA-MM-DD] [--confirmar]: torna a enviar
  --scramble      lê uma senha da entrada padrão e mostra sua forma cifrada para SENHA

Opções:
  --config-dir   pasta dos arquivos de configuração (também NORVALIS_CONFIG_DIR)
  --state-dir    pasta de Estado.ini, logs/ e arquivos JSON (também NORVALIS_STATE_DIR,
                 ou STATE_DIRECTORY do systemd)
  --json         com --status ou --conferir: a saída como um objeto JSON
  --desde, --ate com --reenviar: primeiro e último dia (AAAA-MM-DD)
  --confirmar    com --reenviar: marca como pendentes (sem ela, só mostra quantos)

Famílias de --previa e --reenviar: vendas, canceladas, estoque, sat, nfe, nfe-compra, nfce
  --help         mostra esta ajuda

Pasta de configuração: )";
    for (const QString& program : PROGRAMS) {
        SCOPED_TRACE(program.toStdString());
        // Both executables must print the same text after a usage line that names their own file.
        const Outcome r = run(program, {"--help"}, {}, env);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray usage = "Uso: " + QFileInfo(program).fileName().toUtf8() +
                                 " [--config-dir PASTA] [--state-dir PASTA] [COMANDO]\n";
        EXPECT_TRUE(r.out.startsWith(usage + expected)) << r.out.toStdString();
    }

    const Outcome help = norvalis({"--help"}, {}, env);
    const QString text = QString::fromUtf8(help.out);
    // Only the text before the folder lines is scanned, so paths cannot add options. The ASSERT
    // keeps an empty set from making the two equality checks below pass on empty sets.
    const QSet<QString> inHelp = optionsIn(text.left(text.indexOf("\nPasta de configuração:")));
    ASSERT_TRUE(inHelp.contains("--scramble") && inHelp.contains("--desde")) << text.toStdString();

    // The man page's COMMANDS and OPTIONS sections.
    const QString man = QString::fromUtf8(readSource("packaging/man/norvalis.1"));
    // The man page options come from the text between the COMMANDS header and the "SETTINGS AND
    // STATE" header. If the file could not be read, indexOf gives -1 and the ASSERT stops the
    // test.
    const qsizetype from = man.indexOf("\n.SH COMMANDS\n");
    const qsizetype to = man.indexOf("\n.SH \"SETTINGS AND STATE\"\n");
    ASSERT_TRUE(from > 0 && to > from);
    // The sets must be equal, so an option missing from either side, or found on only one side,
    // fails the test.
    EXPECT_EQ(optionsIn(man.mid(from, to - from)), inHelp);
    // optionsIn finds only long options, so the short -h form is checked here as its literal man
    // page markup.
    EXPECT_TRUE(man.contains(".BR \\-\\-help \", \" \\-h\n"));

    const QString completion = QString::fromUtf8(readSource("packaging/norvalis.bash-completion"));
    // An empty file would give an empty set, which cannot be told apart from a real mismatch, so
    // the test stops here first.
    ASSERT_FALSE(completion.isEmpty());
    EXPECT_EQ(optionsIn(completion), inHelp);
}

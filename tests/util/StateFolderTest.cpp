// Where the monitor writes its state (Estado.ini, logs/, payload files), apart
// from its settings: the order of the choices, the move of a state an earlier
// version left among the settings, and what the real executable does with it:
// the help names both folders, a missing Config.ini is a configuration error
// that leaves the disk untouched, and under systemd's journal the service writes
// no log file and no timestamp of its own.
#include "TempSettings.h"
#include "util/TPastaEstado.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/stat.h>

namespace {

// Sets (or with a null value unsets) an environment variable for a scope.
class Ambiente {
  public:
    Ambiente(const char* nome, const QByteArray& valor)
        : fNome(nome), fAntes(qgetenv(nome)), fTinha(qEnvironmentVariableIsSet(nome)) {
        if (valor.isNull())
            qunsetenv(nome);
        else
            qputenv(nome, valor);
    }
    ~Ambiente() {
        if (fTinha)
            qputenv(fNome, fAntes);
        else
            qunsetenv(fNome);
    }

  private:
    const char* fNome;
    QByteArray fAntes;
    bool fTinha;
};

void escreve(const QString& caminho, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray le(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Saida {
    int codigo = -1;
    QByteArray out;
    QByteArray err;
};

Saida executa(const QString& programa, const QStringList& args, const QProcessEnvironment& env,
              const QString& arquivoSaida = QString()) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (!arquivoSaida.isEmpty())
        p.setStandardOutputFile(arquivoSaida);
    p.start(programa, args);
    Saida s;
    if (!p.waitForStarted() || !p.waitForFinished(60000))
        return s;
    s.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    s.out = arquivoSaida.isEmpty() ? p.readAllStandardOutput() : le(arquivoSaida);
    s.err = p.readAllStandardError();
    return s;
}

// The environment of a copy unpacked in the build folder, with nothing chosen for it.
QProcessEnvironment ambienteLimpo() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"NORVALIS_CONFIG_DIR", "NORVALIS_STATE_DIR", "STATE_DIRECTORY", "JOURNAL_STREAM"})
        env.remove(QString::fromLatin1(v));
    return env;
}

} // namespace

using StateFolder = TempSettings;

TEST_F(StateFolder, ChoiceFollowsOptionEnvironmentSystemdThenTheSettingsOfAnUnpackedCopy) {
    QTemporaryDir outra;
    const QString settings = fDir.path() + "/";
    struct Caso {
        const char* nome;
        QString opcao;
        QByteArray norvalisStateDir;
        QByteArray stateDirectory;
        QString esperada;
    };
    const Caso casos[] = {
        {"option wins", outra.path() + "/opt", "/srv/env", "/var/lib/norvalis", outra.path() + "/opt/"},
        {"NORVALIS_STATE_DIR before systemd", QString(), "/srv/env", "/var/lib/norvalis", "/srv/env/"},
        {"systemd's first StateDirectory", QString(), QByteArray(), "/var/lib/norvalis:/var/lib/outra",
         "/var/lib/norvalis/"},
        {"relative STATE_DIRECTORY ignored", QString(), QByteArray(), "relativa", settings},
        // The test program runs from a build folder it can write: an unpacked copy.
        {"unpacked copy keeps it beside the settings", QString(), QByteArray(), QByteArray(), settings},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Ambiente a("NORVALIS_STATE_DIR", c.norvalisStateDir);
        Ambiente b("STATE_DIRECTORY", c.stateDirectory);
        TPastaEstado::setPasta(c.opcao);
        EXPECT_EQ(TPastaEstado::pasta(), c.esperada);
        EXPECT_EQ(TPastaEstado::caminho("Estado.ini"), c.esperada + "Estado.ini");
        TPastaEstado::setPasta(QString());
    }
}

TEST_F(StateFolder, StateLeftAmongTheSettingsIsMovedOnceAndReadUntilThen) {
    QTemporaryDir base;
    const QString estado = base.path() + "/state/norvalis";
    Ambiente a("NORVALIS_STATE_DIR", QFile::encodeName(estado));
    put("[EXECUCAO]\r\nULTIMA_EXECUCAO_OK=2026-12-01T10:00:00Z\r\n", "Estado.ini");
    escreve(path("logs/norvalis-2026-12-01.log"), "01/12/2026 07:00:00 linha antiga\n");
    escreve(path("logs/outro.txt"), "não é do monitor\n");

    // Before the move (and for --status, which never moves), the old file is the one read.
    EXPECT_EQ(TPastaEstado::caminhoLeitura("Estado.ini"), path("Estado.ini"));
    EXPECT_FALSE(QFileInfo::exists(estado)) << "asking must not create the folder";

    const QStringList movidos = TPastaEstado::migraDaConfiguracao();
    EXPECT_EQ(movidos.size(), 2) << movidos.join(", ").toStdString();
    EXPECT_EQ(le(estado + "/Estado.ini"), "[EXECUCAO]\r\nULTIMA_EXECUCAO_OK=2026-12-01T10:00:00Z\r\n");
    EXPECT_EQ(le(estado + "/logs/norvalis-2026-12-01.log"), "01/12/2026 07:00:00 linha antiga\n");
    EXPECT_FALSE(QFileInfo::exists(path("Estado.ini")));
    EXPECT_FALSE(QFileInfo::exists(path("logs/norvalis-2026-12-01.log")));
    // Only the monitor's own files move; the folder stays while it holds something else.
    EXPECT_EQ(le(path("logs/outro.txt")), "não é do monitor\n");
    EXPECT_EQ(QFileInfo(estado).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_EQ(TPastaEstado::caminhoLeitura("Estado.ini"), estado + "/Estado.ini");

    // Once the state folder has its own state, a file that shows up among the settings is left alone.
    put("[EXECUCAO]\r\nULTIMA_EXECUCAO_OK=2020-01-01T00:00:00Z\r\n", "Estado.ini");
    EXPECT_TRUE(TPastaEstado::migraDaConfiguracao().isEmpty());
    EXPECT_EQ(le(estado + "/Estado.ini"), "[EXECUCAO]\r\nULTIMA_EXECUCAO_OK=2026-12-01T10:00:00Z\r\n");
}

TEST_F(StateFolder, HelpNamesTheProgramAsStartedAndTheFoldersOfThisCopy) {
    QTemporaryDir links;
    const QString outroNome = links.path() + "/monitor-da-loja";
    ASSERT_TRUE(QFile::link(NORVALIS_EXE, outroNome));
    QProcessEnvironment env = ambienteLimpo();
    env.insert("NORVALIS_STATE_DIR", links.path() + "/estado");
    for (const QString& programa : {QString(NORVALIS_EXE), outroNome}) {
        SCOPED_TRACE(programa.toStdString());
        const Saida s = executa(programa, {"--config-dir", fDir.path(), "--help"}, env);
        ASSERT_EQ(s.codigo, 0) << s.err.toStdString();
        const QString out = QString::fromUtf8(s.out);
        EXPECT_TRUE(out.startsWith("Uso: " + QFileInfo(programa).fileName() + " ")) << s.out.toStdString();
        EXPECT_TRUE(out.contains("\nPasta de configuração: " + QDir::cleanPath(fDir.path()) + "\n"))
            << s.out.toStdString();
        EXPECT_TRUE(out.contains("\nPasta de estado: " + links.path() + "/estado\n")) << s.out.toStdString();
        EXPECT_TRUE(out.contains("--state-dir")) << s.out.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(links.path() + "/estado"));
}

TEST_F(StateFolder, MissingConfigIsAConfigurationErrorThatTouchesNothing) {
    QTemporaryDir base;
    const QString estado = base.path() + "/estado";
    for (const char* comando : {"--status", "--sync-once", "--headless"}) {
        SCOPED_TRACE(comando);
        const Saida s = executa(NORVALIS_EXE, {"--config-dir", fDir.path(), "--state-dir", estado, comando},
                                ambienteLimpo());
        EXPECT_EQ(s.codigo, 78) << s.err.toStdString();
        EXPECT_TRUE(s.err.startsWith("Config.ini não encontrado em " +
                                     QFile::encodeName(QDir::cleanPath(fDir.path())) + "\n"))
            << s.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(estado));
        EXPECT_TRUE(QDir(fDir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
}

// A run that fails (the database file does not exist) under the journal: no
// time in front of the lines, the error with the journal's error priority, and
// no log history written, while outside the journal the same run keeps both.
TEST_F(StateFolder, UnderTheJournalTheServiceLeavesTimeAndLogFilesToIt) {
    put("[MONITORAMENTO_BANCO]\r\nTIPO_SOFTWARE=1\r\nINTERVALO=60\r\n"
        "[NUVEM]\r\nURL_TESTE_INTERNET=http://127.0.0.1:9/\r\nTIMEOUT_TESTE_INTERNET=1\r\n");
    put("[CONEXAO]\r\nHOSTNAME=\r\nDATABASE=" + QFile::encodeName(fDir.path()) +
            "/nao-existe.fdb\r\nUSER_NAME=SYSDBA\r\nPASSWORD=x\r\nDriver=FB\r\n",
        "String_Conexao.ini");
    QTemporaryDir base;
    for (const bool diario : {true, false}) {
        SCOPED_TRACE(diario ? "journal" : "terminal");
        const QString estado = base.path() + (diario ? "/diario" : "/terminal");
        const QString saida = base.path() + (diario ? "/saida-diario" : "/saida-terminal");
        escreve(saida, QByteArray());
        QProcessEnvironment env = ambienteLimpo();
        env.insert("STATE_DIRECTORY", estado);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(saida).constData(), &st), 0);
        // systemd names the stream it connected to standard output as device:inode.
        env.insert("JOURNAL_STREAM",
                   diario ? QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino))
                          : QStringLiteral("1:1"));

        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(saida);
        p.start(NORVALIS_EXE, {"--config-dir", fDir.path(), "--headless"});
        ASSERT_TRUE(p.waitForStarted());
        QDeadlineTimer prazo(60000);
        while (!le(saida).contains("próxima em") && !prazo.hasExpired())
            QThread::msleep(100);
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0);

        const QList<QByteArray> linhas = le(saida).split('\n');
        ASSERT_GT(linhas.size(), 3) << le(saida).toStdString();
        const bool temArquivoDeLog = !QDir(estado + "/logs").entryList(QDir::Files).isEmpty();
        QByteArrayList erros;
        for (const QByteArray& l : linhas)
            if (l.startsWith("<3>"))
                erros << l;
        if (diario) {
            EXPECT_FALSE(temArquivoDeLog);
            EXPECT_TRUE(linhas.first().startsWith("Monitoramento iniciado")) << linhas.first().toStdString();
            // The one error that ended the run; every other line keeps the default priority.
            ASSERT_FALSE(erros.isEmpty()) << le(saida).toStdString();
            for (const QByteArray& l : linhas)
                EXPECT_FALSE(l.startsWith("<") && !l.startsWith("<3>")) << l.toStdString();
        } else {
            EXPECT_TRUE(temArquivoDeLog);
            EXPECT_TRUE(erros.isEmpty());
            static const QRegularExpression horario("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d ");
            EXPECT_TRUE(horario.match(QString::fromUtf8(linhas.first())).hasMatch())
                << linhas.first().toStdString();
        }
    }
}

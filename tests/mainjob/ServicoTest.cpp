// The shop's installation as its administrator sets it up: the database role of
// the README's grants, and the system service's folders used by root.
#include "MainJobSupport.h"
#include "util/THelperSystem.h"

#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace mainjob;

namespace {

// Fixture shared by the tests below. SetUp resets the shared receiver() before each test, and the
// checks of receiver().records() that expect nothing delivered rely on that.
class Servico : public ::testing::Test {
  protected:
    void SetUp() override { receiver().reset(); }
};

// Outcome of one run of the executable. codigo stays -1 when the process overran its time or ended
// by a signal, so a check for 0 or 1 fails then instead of reading an exit code that was never
// given.
struct Execucao {
    int codigo = -1;
    QString saida, erros;
};

// Runs NORVALIS_EXE with the given arguments and waits up to 240 s. The environment defaults to
// the test's own; the root test passes a trimmed one so that only --config-dir and
// NORVALIS_RAIZ_SERVICO choose the folders.
Execucao executa(const QStringList& argumentos,
                 const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(NORVALIS_EXE), argumentos);
    Execucao e;
    // A false return means the run overran its time or failed. It is killed, and the second wait
    // reaps it so no process outlives the test. Its partial output is still read below so the
    // failure message shows how far it got.
    if (!p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        e.codigo = p.exitCode();
    }
    e.saida = QString::fromUtf8(p.readAllStandardOutput());
    e.erros = QString::fromUtf8(p.readAllStandardError());
    return e;
}

// The statements of the README's first SQL block after ATitulo, one by one.
QStringList sqlDoReadme(const QString& ATitulo) {
    // NORVALIS_SOURCE_DIR is pasted into the literal, so the README is read from the source tree,
    // not from the build folder. An unreadable file gives an empty list, and each caller then
    // fails on its check for SELECT and UPDATE grants.
    QFile f(QStringLiteral(NORVALIS_SOURCE_DIR "/README.md"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString texto = QString::fromUtf8(f.readAll());
    // Each search starts at the previous hit, so the block taken is the first "```sql" fence after
    // the title. The closing fence is searched past the 7 characters of "```sql\n". Example: title
    // at 100, fence at 150 and closing "\n```" at 300 give mid(157, 143), the text between the
    // fences. Any missing step leaves fim at -1 and returns an empty list.
    const qsizetype titulo = texto.indexOf(ATitulo);
    const qsizetype inicio = titulo < 0 ? -1 : texto.indexOf(QStringLiteral("```sql\n"), titulo);
    const qsizetype fim = inicio < 0 ? -1 : texto.indexOf(QStringLiteral("\n```"), inicio + 7);
    if (fim < 0)
        return {};
    QStringList out;
    // Splitting on ';' drops the terminators. simplified() folds each statement's line breaks and
    // indentation into single spaces, so callers can match "GRANT " at the start and " TO
    // norvalis" at the end. Pieces that are blank, such as the one after the last ';', are
    // skipped.
    for (const QString& s :
         texto.mid(inicio + 7, fim - inicio - 7).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!s.simplified().isEmpty())
            out << s.simplified();
    return out;
}

} // namespace

// KAVRO's role with exactly the README's grants sends and marks everything; the
// same role without them cannot even start, so the run really used it.
TEST_F(Servico, KavroRoleWithTheReadmesGrantsSendsAndMarksEverything) {
    // The status taken before any run is the baseline: pendentes holds one count per family key of
    // rows waiting to be sent, and the checks after the run walk these same keys.
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql", "seed_fiscal.sql"});
    const auto antes = inst.status();
    ASSERT_EQ(antes.codigo, 0) << s(antes.saida);

    // PostgreSQL folds unquoted identifiers to lower case. Lowercasing the fresh name keeps the
    // name written into the settings equal to the role that the unquoted CREATE ROLE makes. The
    // password is derived from the name, so it is unique as well.
    const QString papel = nomeNovo("norvalis_papel").toLower();
    const QString senha = QStringLiteral("s3nha-%1").arg(papel);
    // The role can log in but has no grants yet. Every statement here runs through execPg on the
    // test database, not as the new role.
    execPg(inst.banco(), QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(papel, senha));
    // What every role may do by default is not what the grants give.
    execPg(inst.banco(), QStringLiteral("REVOKE CONNECT ON DATABASE %1 FROM PUBLIC").arg(inst.banco()));
    // Both REVOKEs come before the role is first used, so the run without grants below really has
    // nothing to connect or read with.
    execPg(inst.banco(), QStringLiteral("REVOKE ALL ON SCHEMA public FROM PUBLIC"));
    // From here the executable logs in as the new role. SENHA is stored scrambled through
    // THelperSystem::doCrypt with "C", because a plain password is a failure of its own (see the
    // plain SENHA cases in SuporteTest).
    inst.config().writeIni(QString(), "CONEXAO", "USUARIO", papel);
    inst.config().writeIni(QString(), "CONEXAO", "SENHA", THelperSystem::doCrypt("C", senha));

    // The run without grants must exit 1 and deliver nothing. This shows the settings really
    // switched the login, so the later success can only come from the README's grants.
    const Execucao semDireitos = executa({"--config-dir", inst.pasta(), "--sync-once"});
    EXPECT_EQ(semDireitos.codigo, 1) << s(semDireitos.saida);
    EXPECT_TRUE(receiver().records().isEmpty());

    // The title text picks the README section. Only its GRANT statements are kept, each rewritten
    // for this test's database and role.
    const QStringList sql = sqlDoReadme(QStringLiteral("KAVRO (PostgreSQL"));
    QStringList grants;
    for (QString comando : sql) {
        if (!comando.startsWith(QStringLiteral("GRANT ")))
            continue;
        // The README grants on database kavro; the test database has its own name. The trailing
        // space keeps the replacement from matching a longer name that starts the same way.
        comando.replace(QStringLiteral("ON DATABASE kavro "),
                        QStringLiteral("ON DATABASE %1 ").arg(inst.banco()));
        // Every grant must end with " TO norvalis". Chopping the 8 characters of "norvalis" leaves
        // " TO ", and the test role is appended, so "GRANT SELECT ON t TO norvalis" becomes "GRANT
        // SELECT ON t TO <papel>".
        ASSERT_TRUE(comando.endsWith(QStringLiteral(" TO norvalis"))) << s(comando);
        comando.chop(int(qstrlen("norvalis")));
        grants << comando + papel;
    }
    // At least one SELECT and one UPDATE grant must be found. This catches a parse that landed on
    // the wrong or an empty block before any of it runs.
    ASSERT_TRUE(grants.filter(QStringLiteral("GRANT SELECT ")).size() > 0 &&
                grants.filter(QStringLiteral("GRANT UPDATE ")).size() > 0)
        << s(sql.join('\n'));
    for (const QString& g : grants)
        execPg(inst.banco(), g);

    // Same command as the run that failed; only the grants have changed since.
    const Execucao run = executa({"--config-dir", inst.pasta(), "--sync-once"});
    ASSERT_EQ(run.codigo, 0) << s(run.saida) << s(run.erros);
    const auto depois = inst.status();
    ASSERT_EQ(depois.codigo, 0) << s(depois.saida);
    // Every family counted before must report 0 afterwards. value(key, -1) turns a family that is
    // missing from the later status into -1, which fails instead of passing.
    for (auto it = antes.pendentes.cbegin(); it != antes.pendentes.cend(); ++it) {
        SCOPED_TRACE(s(it.key()));
        EXPECT_EQ(depois.pendentes.value(it.key(), -1), 0) << s(depois.saida);
    }
    // The baseline counts are summed and compared with the sizes of the confirmados() id sets.
    // pendentesAntes > 0 makes sure the seeds gave the run something to send, so an empty run
    // cannot pass.
    qint64 pendentesAntes = 0;
    for (qint64 n : antes.pendentes)
        pendentesAntes += n;
    qint64 confirmadosDepois = 0;
    for (const QSet<QString>& ids : confirmados())
        confirmadosDepois += ids.size();
    EXPECT_GT(pendentesAntes, 0);
    EXPECT_GE(confirmadosDepois, pendentesAntes) << s(run.saida);
}

// Root on the service's settings works on the service's state, and whatever it
// writes there (the state of a run, the log of a resend) stays the service's.
TEST_F(Servico, RootOnTheServicesSettingsKeepsTheServicesStateItsOwn) {
    // Skipped unless the effective uid is 0, because the chown to nobody and the root-run service
    // layout below need root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql"});
    // raizTmp becomes the root under which the service settings are expected, passed as
    // NORVALIS_RAIZ_SERVICO. casa is an empty HOME; it must still be empty at the end, showing
    // that root wrote nothing of its own there.
    QTemporaryDir raizTmp, casa;
    ASSERT_TRUE(raizTmp.isValid() && casa.isValid());
    const QString raiz = raizTmp.path();
    const QString config = raiz + "/etc/norvalis", estado = raiz + "/var/lib/norvalis";
    ASSERT_TRUE(QDir().mkpath(config) && QDir().mkpath(estado));
    // Only the *.ini files of the prepared installation are copied into the service's config
    // folder.
    for (const QString& nome : QDir(inst.pasta()).entryList({"*.ini"}, QDir::Files))
        ASSERT_TRUE(QFile::copy(inst.pasta() + "/" + nome, config + "/" + nome));
    // nobody stands for the service's user.
    ASSERT_EQ(QProcess::execute("chown", {"nobody:nogroup", estado}), 0);
    // Mode 0750 on the state folder owned by nobody:nogroup. The stat result servico keeps that
    // uid and gid as the reference that doServico compares every entry against.
    ASSERT_EQ(QProcess::execute("chmod", {"0750", estado}), 0);
    struct stat servico {};
    ASSERT_EQ(::stat(QFile::encodeName(estado).constData(), &servico), 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each of these variables is removed so that none can steer where settings, state or logs go.
    // The run's choice then rests on --config-dir and NORVALIS_RAIZ_SERVICO alone.
    for (const char* v : {"NORVALIS_CONFIG_DIR", "NORVALIS_STATE_DIR", "STATE_DIRECTORY", "JOURNAL_STREAM",
                          "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(v));
    env.insert("HOME", casa.path());
    env.insert("NORVALIS_RAIZ_SERVICO", raiz);
    // The first line expected on stderr, naming both folders. The sync and the resend must both
    // begin with it.
    const QString pastas = QStringLiteral("Pastas: configuração %1, estado %2\n").arg(config, estado);

    // Every file and folder in the state folder is the service's.
    const auto doServico = [&]() {
        // Walks every entry under estado, hidden ones included, recursing into subfolders. lstat
        // judges a symlink itself, not its target. An entry whose stat fails, or whose uid or gid
        // differs from the folder's, is listed, so an empty list means everything there belongs to
        // the service user.
        QStringList alheios;
        QDirIterator it(estado, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString caminho = it.next();
            struct stat st {};
            if (::lstat(QFile::encodeName(caminho).constData(), &st) != 0 || st.st_uid != servico.st_uid ||
                st.st_gid != servico.st_gid)
                alheios << caminho;
        }
        return alheios;
    };

    // This run is made by root (the test's euid), yet everything it writes under estado must end
    // up owned by the service user.
    const Execucao run = executa({"--config-dir", config, "--sync-once"}, env);
    ASSERT_EQ(run.codigo, 0) << s(run.saida) << s(run.erros);
    EXPECT_TRUE(run.erros.startsWith(pastas)) << s(run.erros);
    // Estado.ini must appear in the service state folder, not anywhere under root's HOME.
    ASSERT_TRUE(QFile::exists(estado + "/Estado.ini"));
    EXPECT_EQ(doServico(), QStringList());

    // The JSON status must report estado as its state folder and a last sync time as a string,
    // showing the run above was recorded there.
    const Execucao status = executa({"--config-dir", config, "--status", "--json"}, env);
    const QJsonObject json = QJsonDocument::fromJson(status.saida.toUtf8()).object();
    EXPECT_EQ(json.value("pasta_estado").toString(), estado) << s(status.saida);
    EXPECT_TRUE(json.value("ultima_sincronizacao").isString()) << s(status.saida);

    // The resend's log starts a new file of the log history.
    ASSERT_TRUE(QDir(estado + "/logs").removeRecursively());
    // The logs folder was just removed, so the history file checked next and its folder were
    // created by this resend. Their ownership is then checked as fresh entries.
    const Execucao reenvio = executa(
        {"--config-dir", config, "--reenviar", "vendas", "--desde", "2000-01-01", "--confirmar"}, env);
    ASSERT_EQ(reenvio.codigo, 0) << s(reenvio.saida) << s(reenvio.erros);
    EXPECT_TRUE(reenvio.erros.startsWith(pastas)) << s(reenvio.erros);
    // The history file is named by today's date as norvalis-<yyyy-MM-dd>.log.
    QFile historico(estado + "/logs/norvalis-" + QDate::currentDate().toString("yyyy-MM-dd") + ".log");
    ASSERT_TRUE(historico.open(QIODevice::ReadOnly)) << s(historico.fileName());
    EXPECT_TRUE(QString::fromUtf8(historico.readAll()).contains("--reenviar vendas desde 2000-01-01: "));
    EXPECT_EQ(doServico(), QStringList());
    // Checked after both runs: nothing at all, hidden entries included, may appear in the
    // temporary HOME.
    EXPECT_TRUE(QDir(casa.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << "nothing of root's own";
}

// MIRDANE on an embedded Firebird file: the user of the README's grants
// (an embedded file needs no CREATE USER) sends and marks everything, and the
// same user without them cannot start.
struct CasoFirebird {
    // Test case: nome is both the start of the README section title and the test's printed name;
    // seeds are the SQL files loaded into the installation.
    const char* nome;
    TTipoSoftware produto;
    QStringList seeds;
};

// Lets GoogleTest print a case by its name in failure messages instead of as raw bytes.
void PrintTo(const CasoFirebird& c, std::ostream* os) {
    *os << c.nome;
}

class ServicoFirebird : public Servico, public ::testing::WithParamInterface<CasoFirebird> {};

TEST_P(ServicoFirebird, UserWithTheReadmesGrantsSendsAndMarksEverything) {
    const CasoFirebird& caso = GetParam();
    Instalacao inst(caso.produto, caso.seeds);
    const auto antes = inst.status();
    ASSERT_EQ(antes.codigo, 0) << s(antes.saida);
    // Only USER_NAME in String_Conexao.ini changes. The embedded file stays the same across the
    // run without grants and the run with them.
    inst.config().writeIni("String_Conexao.ini", "CONEXAO", "USER_NAME", "NORVALIS");

    // Must fail with exit 1 and deliver nothing, so the success later is due to the grants.
    const Execucao semDireitos = executa({"--config-dir", inst.pasta(), "--sync-once"});
    EXPECT_EQ(semDireitos.codigo, 1) << s(semDireitos.saida);
    EXPECT_TRUE(receiver().records().isEmpty());

    // The section title is "<nome> (Firebird". The regular expression keeps only statements that
    // start with "GRANT ". Unlike the PostgreSQL test nothing is rewritten: each grant must
    // already name USER NORVALIS, the login set above.
    const QStringList grants = sqlDoReadme(QString::fromLatin1(caso.nome) + QStringLiteral(" (Firebird"))
                                   .filter(QRegularExpression(QStringLiteral("^GRANT ")));
    ASSERT_TRUE(grants.filter(QStringLiteral("GRANT SELECT ")).size() > 0 &&
                grants.filter(QStringLiteral("GRANT UPDATE ")).size() > 0);
    for (const QString& g : grants) {
        ASSERT_TRUE(g.endsWith(QStringLiteral(" TO USER NORVALIS"))) << s(g);
        inst.sql(g);
    }

    // Same command as the failed run; only the grants have changed since.
    const Execucao run = executa({"--config-dir", inst.pasta(), "--sync-once"});
    ASSERT_EQ(run.codigo, 0) << s(run.saida) << s(run.erros);
    const auto depois = inst.status();
    ASSERT_EQ(depois.codigo, 0) << s(depois.saida);
    // The baseline counts are summed in the same loop that checks each family is down to 0. The
    // sum must be positive, so seeds that gave nothing to send fail the test.
    qint64 pendentesAntes = 0;
    for (auto it = antes.pendentes.cbegin(); it != antes.pendentes.cend(); ++it) {
        SCOPED_TRACE(s(it.key()));
        EXPECT_EQ(depois.pendentes.value(it.key(), -1), 0) << s(depois.saida);
        pendentesAntes += it.value();
    }
    EXPECT_GT(pendentesAntes, 0);
}

// TEZLO's runs send nothing yet (NÃO IMPLEMENTADO NESSA INTEGRAÇÃO), so only MIRDANE runs.
INSTANTIATE_TEST_SUITE_P(
    Produtos, ServicoFirebird,
    ::testing::Values(CasoFirebird{"MIRDANE",
                                   tsMIRDANE,
                                   {"optional/forma_pagamento_disponivel.sql", "seed_empresa.sql",
                                    "seed_stock.sql", "seed_sales.sql", "seed_fiscal.sql"}}),
    [](const ::testing::TestParamInfo<CasoFirebird>& i) { return std::string(i.param.nome); });

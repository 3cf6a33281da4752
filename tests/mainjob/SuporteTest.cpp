// What support and fleet tools meet: norvalis --diagnostico, one monitor per
// settings folder, the systemd notifications of --headless and the version the
// requests carry. Real executables, real databases, the stand-in receiver and a
// real notification socket.
#include "MainJobSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "util/THelperSystem.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace mainjob;

namespace {

// Fixture for the support tests. SetUp resets the shared receiver() before each test, so counts
// and requests read from it concern that test alone.
class Suporte : public ::testing::Test {
  protected:
    void SetUp() override { receiver().reset(); }
};

// Outcome of one run. codigo stays -1 after a timeout or a signal, which the checks for 0 or 1
// then reject.
struct Execucao {
    int codigo = -1;
    QString saida;
    QString erros;
};

// --config-dir pasta is always put first. The timeout is per call: 120 s by default, 180 s for the
// broken folders, and 20 s where a second monitor must quit at once. A run that overruns is killed
// and reaped, and it keeps -1.
Execucao executa(const QString& pasta, const QStringList& argumentos, int ms = 120000) {
    QProcess p;
    p.start(QStringLiteral(NORVALIS_EXE), QStringList{"--config-dir", pasta} + argumentos);
    Execucao e;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        e.codigo = p.exitCode();
    }
    e.saida = QString::fromUtf8(p.readAllStandardOutput());
    e.erros = QString::fromUtf8(p.readAllStandardError());
    return e;
}

// The lines of the diagnostic, and the first whose check has this name.
QStringList linhas(const Execucao& e) {
    // The diagnostic prints one check per line. Empty lines are dropped, so a trailing newline
    // adds no entry.
    return e.saida.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
// Each line starts with a six-character status column: "OK    ", "AVISO " or "FALHA ". mid(6)
// skips it, and the name must be followed by ": ". So "FALHA TLS: …" matches "TLS", but "OK    TLS
// extra: …" does not. A check that is not found gives an empty string, and every startsWith or
// contains check on it then fails.
QString linhaDe(const Execucao& e, const QString& verificacao) {
    for (const QString& l : linhas(e))
        if (l.mid(6).startsWith(verificacao + QStringLiteral(": ")))
            return l;
    return {};
}

// --- --diagnostico ----------------------------------------------------------------

// A healthy shop of each product whose cloud service is reached over HTTPS
// with the configured CA file: KAVRO on PostgreSQL, MIRDANE on an embedded
// Firebird file.
struct CasoSaudavel {
    const char* nome;
    TTipoSoftware produto;
    const char* banco;    // what the database line names
    const char* enviados; // rows already sent, which the diagnostic must leave as they are
};

// Prints the case by its name in GoogleTest messages.
void PrintTo(const CasoSaudavel& c, std::ostream* os) {
    *os << c.nome;
}

class DiagnosticoSaudavel : public Suporte, public ::testing::WithParamInterface<CasoSaudavel> {};

TEST_P(DiagnosticoSaudavel, PrintsNoFailureSendsAndMarksNothingAndExitsZero) {
    const CasoSaudavel& caso = GetParam();
    // This test's own HTTPS receiver, separate from the shared receiver(). Its request log is
    // checked at the end for anything that is not a GET.
    ReceiverProcess https;
    ASSERT_TRUE(https.start(true)) << s(https.lastError());
    Instalacao inst(caso.produto,
                    {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql", "seed_fiscal.sql"});
    // Pointing URL_BASE at the receiver and CERTIFICADOS_CA at its CA file is what lets the TLS
    // check end OK.
    inst.config().writeIni(QString(), "NUVEM", "URL_BASE", https.baseUrl());
    inst.config().writeIni(QString(), "NUVEM", "CERTIFICADOS_CA", https.caFile());

    // The ids already marked as sent, ordered by the query, so the later comparison can be plain
    // list equality.
    const QStringList enviadosAntes = inst.coluna(QString::fromUtf8(caso.enviados));
    const auto statusAntes = inst.status();
    ASSERT_EQ(statusAntes.codigo, 0) << s(statusAntes.saida);

    const Execucao e = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_EQ(e.codigo, 0) << s(e.saida) << s(e.erros);
    // Only OK and AVISO lines are allowed; any FALHA line, or a line without a status column,
    // fails the test.
    for (const QString& l : linhas(e))
        EXPECT_TRUE(l.startsWith("OK    ") || l.startsWith("AVISO ")) << s(l);
    // The database line must be OK and must name the engine and version of caso.banco.
    EXPECT_TRUE(linhaDe(e, "Banco de dados").startsWith("OK")) << s(e.saida);
    EXPECT_TRUE(linhaDe(e, "Banco de dados").contains(QString::fromUtf8(caso.banco))) << s(e.saida);
    // Every family that is sent: its batch query runs and its count is the status table's.
    for (auto it = statusAntes.pendentes.cbegin(); it != statusAntes.pendentes.cend(); ++it) {
        SCOPED_TRACE(s(it.key()));
        // For every family the status counts: its batch query must run, its pending count must
        // equal the status table's number, and its index check must be OK.
        EXPECT_TRUE(linhaDe(e, "Lote (" + it.key() + ")").startsWith("OK")) << s(e.saida);
        EXPECT_TRUE(linhaDe(e, "Pendentes (" + it.key() + ")")
                        .contains(QStringLiteral(": %1 pendente(s)").arg(it.value())))
            << s(e.saida);
        EXPECT_TRUE(linhaDe(e, "Índice (" + it.key() + ")").startsWith("OK")) << s(e.saida);
    }
    EXPECT_TRUE(linhaDe(e, "TLS").startsWith("OK")) << s(e.saida);
    // The cloud check must name the endpoint it queried for the last sale.
    EXPECT_TRUE(linhaDe(e, "Serviço na nuvem").contains("/api/v2/public/ultima-venda/")) << s(e.saida);
    EXPECT_TRUE(linhaDe(e, "Relógio").startsWith("OK")) << s(e.saida);
    // Nothing was sent and nothing marked.
    for (const QJsonValue& r : https.requests())
        EXPECT_EQ(r.toObject().value("method").toString(), "GET") << s(r.toObject().value("path").toString());
    // Neither the marks nor the pending counts may change: the diagnostic reads and asks, but
    // sends nothing.
    EXPECT_EQ(inst.coluna(QString::fromUtf8(caso.enviados)), enviadosAntes);
    EXPECT_EQ(inst.status().pendentes, statusAntes.pendentes);
}

// One healthy case per database engine. enviados is the query whose ids must stay the same before
// and after the diagnostic.
INSTANTIATE_TEST_SUITE_P(
    Produtos, DiagnosticoSaudavel,
    ::testing::Values(CasoSaudavel{"KAVRO", tsKAVRO, "PostgreSQL 15",
                                   "SELECT mat_001 FROM materiais WHERE online ORDER BY 1"},
                      CasoSaudavel{"MIRDANE", tsMIRDANE, "Firebird 3",
                                   "SELECT ID FROM ESTOQUE WHERE ONLINE = 1 ORDER BY 1"}),
    [](const auto& info) { return std::string(info.param.nome); });

// Each broken part ends the diagnostic with 1 and a FALHA line that names it.
struct CasoFalha {
    const char* nome;
    const char* verificacao; // the check that must fail
    const char* contem;      // what its line must carry
};

void PrintTo(const CasoFalha& c, std::ostream* os) {
    *os << c.nome;
}

class DiagnosticoFalha : public Suporte, public ::testing::WithParamInterface<CasoFalha> {};

// The fault is chosen by comparing the case name with fixed strings. A name in the parameter list
// that matches no branch sets up no fault, and the diagnostic would then exit 0 and fail the test.
TEST_P(DiagnosticoFalha, ExitsOneWithAFalhaLineNamingTheCause) {
    const CasoFalha& caso = GetParam();
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql"});
    // Declared outside the branches so the untrusted receiver stays alive until the diagnostic has
    // run; a receiver local to its branch would be gone by then.
    std::unique_ptr<ReceiverProcess> https;
    const QString nome = QString::fromLatin1(caso.nome);
    if (nome == "stock table lacks a column") {
        inst.sql("ALTER TABLE materiais DROP COLUMN gtin");
    } else if (nome == "sale items lack a column") {
        inst.sql("ALTER TABLE vendaitem DROP COLUMN ite_006");
    } else if (nome == "receiver down") {
        // A port that was just free: nothing listens there.
        ReceiverProcess parado;
        // The receiver is started only to get a port that was free, then stopped. The diagnostic's
        // TCP check then meets a refused connection on 127.0.0.1.
        ASSERT_TRUE(parado.start());
        const QString url = parado.baseUrl();
        parado.stop();
        inst.config().writeIni(QString(), "NUVEM", "URL_BASE", url);
    } else if (nome == "certificate that does not verify") {
        https = std::make_unique<ReceiverProcess>();
        // The receiver's own CA file is configured too. The TLS failure must therefore come from
        // the Untrusted certificate kind, not from a missing CERTIFICADOS_CA setting.
        https->setCertificate(ReceiverProcess::Certificate::Untrusted);
        ASSERT_TRUE(https->start(true)) << s(https->lastError());
        inst.config().writeIni(QString(), "NUVEM", "URL_BASE", https->baseUrl());
        inst.config().writeIni(QString(), "NUVEM", "CERTIFICADOS_CA", https->caFile());
    } else if (nome == "database unreachable") {
        // A unique database name that does not exist on the server, so the connection itself is
        // refused by the database.
        inst.config().writeIni(QString(), "CONEXAO", "BANCO", "nao_existe_" + nomeNovo("db"));
    }
    const Execucao e = executa(inst.pasta(), {"--diagnostico"});
    // Each broken part must turn the exit code to 1. The named check must be FALHA, carry
    // caso.contem, and include an action.
    EXPECT_EQ(e.codigo, 1) << s(e.saida) << s(e.erros);
    const QString linha = linhaDe(e, QString::fromUtf8(caso.verificacao));
    EXPECT_TRUE(linha.startsWith("FALHA ")) << s(e.saida);
    EXPECT_TRUE(linha.contains(QString::fromUtf8(caso.contem))) << s(linha);
    EXPECT_TRUE(linha.contains(" Ação: ")) << s(linha);
}

// The check names must match the diagnostic's own text exactly, including the family name inside
// the parentheses.
INSTANTIATE_TEST_SUITE_P(Causas, DiagnosticoFalha,
                         ::testing::Values(
                             // The database's own message, naming the column.
                             CasoFalha{"stock table lacks a column", "Lote (Estoque)", "gtin"},
                             // Read per sale of the batch, not by the batch query itself.
                             CasoFalha{"sale items lack a column", "Lote (Vendas (finalizadas e canceladas))",
                                       "ite_006"},
                             CasoFalha{"receiver down", "Conexão TCP", "127.0.0.1"},
                             CasoFalha{"certificate that does not verify", "TLS", "certificado"},
                             CasoFalha{"database unreachable", "Banco de dados", "nao_existe_"}),
                         [](const auto& info) {
                             // GoogleTest names allow only letters, digits and '_', so every other
                             // character becomes '_': "receiver down" becomes "receiver_down". The
                             // cast to unsigned char keeps isalnum defined for bytes above 127.
                             std::string n = info.param.nome;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// A certificate that does not verify, told by its kind; a certificate out of its
// validity by this machine's clock is first checked against the service's own clock,
// so a wrong clock is named as such instead of the certificate.
struct CasoTls {
    const char* nome;
    ReceiverProcess::Certificate certificado;
    qint64 relogioServico;   // seconds the service's Date runs ahead of this machine's clock
    const char* verificacao; // the check that must fail
    const char* causa;       // what its finding must carry
    const char* acao;        // what its action must carry
};

void PrintTo(const CasoTls& c, std::ostream* os) {
    *os << c.nome;
}

class DiagnosticoTls : public Suporte, public ::testing::WithParamInterface<CasoTls> {};

// Where the service's clock stands inside the expired certificate's validity (2020-01-01 to 2020-01-02).
qint64 ateDentroDoVencido() {
    // The result is the seconds from now to 12:00 UTC on the first day of that window. Because
    // that date is past, the result is negative, and as a clock offset it moves the receiver's
    // Date back inside the expired certificate's validity.
    return QDateTime::currentDateTimeUtc().secsTo(QDateTime(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC));
}

TEST_P(DiagnosticoTls, NamesTheKindAndWhatToDoWithoutSendingAnything) {
    const CasoTls& caso = GetParam();
    ReceiverProcess https;
    https.setCertificate(caso.certificado);
    // LLONG_MIN in a case means "compute now": that offset depends on today's date and cannot be
    // written as a constant in the parameter list.
    const qint64 relogio = caso.relogioServico == LLONG_MIN ? ateDentroDoVencido() : caso.relogioServico;
    // The offset in seconds is passed to the receiver as --clock-offset, so its HTTP Date runs
    // that far from this machine's clock.
    ASSERT_TRUE(https.start(true, {"--clock-offset", QString::number(relogio)})) << s(https.lastError());
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_sales.sql"});
    inst.config().writeIni(QString(), "NUVEM", "URL_BASE", https.baseUrl());
    inst.config().writeIni(QString(), "NUVEM", "CERTIFICADOS_CA", https.caFile());

    const Execucao e = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_EQ(e.codigo, 1) << s(e.saida) << s(e.erros);
    const QString linha = linhaDe(e, QString::fromUtf8(caso.verificacao));
    EXPECT_TRUE(linha.startsWith("FALHA ")) << s(e.saida);
    // Text before " Ação: " is the finding and text after it is the action; each part is checked
    // on its own. ASSERT_GT(acao, 0) also rules out a line whose finding is empty.
    const int acao = linha.indexOf(" Ação: ");
    ASSERT_GT(acao, 0) << s(linha);
    EXPECT_TRUE(linha.left(acao).contains(QString::fromUtf8(caso.causa))) << s(linha);
    EXPECT_TRUE(linha.mid(acao).contains(QString::fromUtf8(caso.acao))) << s(linha);
    // A wrong clock is not blamed on the certificate, nor the certificate on the clock.
    const bool relogioErrado = QString::fromUtf8(caso.verificacao) == "Relógio";
    // When the clock is blamed, no TLS line may appear at all; when the certificate is blamed, the
    // TLS line must exist. Afterwards the receiver's log must be empty: not even the diagnostic's
    // GET got through.
    EXPECT_EQ(linhaDe(e, "TLS").isEmpty(), relogioErrado) << s(e.saida);
    // Nothing of the shop reached a peer that did not verify.
    EXPECT_EQ(https.requests().size(), 0) << s(e.saida);
}

// 400 * 86400 is 34,560,000 s, about 400 days ahead. The "only by this machine's clock" case
// relies on that offset placing the service's clock inside the not-yet-valid certificate's
// validity.
INSTANTIATE_TEST_SUITE_P(
    Certificados, DiagnosticoTls,
    ::testing::Values(
        CasoTls{"expired and both clocks agree", ReceiverProcess::Certificate::Expired, 0, "TLS",
                "o certificado do serviço venceu em", "renove"},
        CasoTls{"expired only by this machine's clock", ReceiverProcess::Certificate::Expired, LLONG_MIN,
                "Relógio", "o relógio desta máquina está errado", "acerte o relógio"},
        CasoTls{"not yet valid and both clocks agree", ReceiverProcess::Certificate::NotYetValid, 0, "TLS",
                "o certificado do serviço só vale a partir de", "ainda não vale"},
        CasoTls{"not yet valid only by this machine's clock", ReceiverProcess::Certificate::NotYetValid,
                400 * 86400, "Relógio", "o relógio desta máquina está errado", "acerte o relógio"},
        CasoTls{"self-signed", ReceiverProcess::Certificate::SelfSigned, 0, "TLS",
                "o certificado do serviço é autoassinado", "NUVEM/CERTIFICADOS_CA"},
        CasoTls{"issued by an unknown authority", ReceiverProcess::Certificate::Untrusted, 0, "TLS",
                "autoridade que esta máquina não conhece", "NUVEM/CERTIFICADOS_CA"},
        CasoTls{"issued for another name", ReceiverProcess::Certificate::WrongHost, 0, "TLS",
                "o certificado do serviço não é do nome 127.0.0.1", "NUVEM/URL_BASE"}),
    [](const auto& info) {
        // Same renaming as the other suites: every character other than a letter or digit becomes
        // '_'.
        std::string n = info.param.nome;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

// A login that administers the whole database server is a warning pointing at a dedicated one.
struct CasoUsuario {
    const char* nome;
    TTipoSoftware produto;
    bool dedicado;      // a role of its own, with only the grants the monitor needs
    const char* inicio; // how the line begins
    const char* contem; // what it carries
};

void PrintTo(const CasoUsuario& c, std::ostream* os) {
    *os << c.nome;
}

class DiagnosticoUsuario : public Suporte, public ::testing::WithParamInterface<CasoUsuario> {};

// The exit code is not checked here, only the database user line, whose status and text depend on
// the login.
TEST_P(DiagnosticoUsuario, WarnsOfAnAdministratorLogin) {
    const CasoUsuario& caso = GetParam();
    Instalacao inst(caso.produto, {"seed_empresa.sql"});
    // The dedicated branch uses PostgreSQL statements and is used only with tsKAVRO. The new role
    // gets SELECT and UPDATE on every table in public and nothing more, and the settings switch to
    // it with its password scrambled.
    if (caso.dedicado) {
        const QString papel = nomeNovo("norvalis");
        inst.sql(
            QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'x'; GRANT SELECT, UPDATE ON ALL TABLES IN SCHEMA "
                           "public TO %1")
                .arg(papel));
        inst.config().writeIni(QString(), "CONEXAO", "USUARIO", papel);
        inst.config().writeIni(QString(), "CONEXAO", "SENHA", THelperSystem::doCrypt("C", "x"));
    }
    const Execucao e = executa(inst.pasta(), {"--diagnostico"});
    const QString linha = linhaDe(e, "Usuário do banco");
    EXPECT_TRUE(linha.startsWith(QString::fromUtf8(caso.inicio))) << s(e.saida);
    EXPECT_TRUE(linha.contains(QString::fromUtf8(caso.contem))) << s(linha);
    // An action is required only for the administrator logins; the dedicated role's OK line must
    // carry none.
    EXPECT_EQ(linha.contains(" Ação: "), !caso.dedicado) << s(linha);
}

// The dedicated role must be OK and say it lacks administrator privileges. The Firebird case
// expects the warning to name SYSDBA.
INSTANTIATE_TEST_SUITE_P(Logins, DiagnosticoUsuario,
                         ::testing::Values(CasoUsuario{"PostgreSQL superuser", tsKAVRO, false, "AVISO ",
                                                       "README, na seção de permissões"},
                                           CasoUsuario{"PostgreSQL dedicated role", tsKAVRO, true, "OK    ",
                                                       "sem privilégios de administrador"},
                                           CasoUsuario{"Firebird SYSDBA", tsMIRDANE, false, "AVISO ",
                                                       "SYSDBA"}),
                         [](const auto& info) {
                             std::string n = info.param.nome;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// Broken settings folders as support finds them: whatever they hold, the diagnostic
// ends by itself with 1 (never a signal, never a hang) and its first FALHA is the
// cause, with its action; a check that depends on it is not turned into a false lead.
struct CasoQuebrado {
    const char* nome;
    TTipoSoftware produto;
    const char* verificacao; // the check whose FALHA must come first
    const char* contem;      // what its line must carry, in the finding or the action
    // Extra text required after " Ação: ". Cases that give none put no condition on the action
    // part.
    const char* contemAcao = "";
};

// Prints the case by its name in GoogleTest messages.
void PrintTo(const CasoQuebrado& c, std::ostream* os) {
    *os << c.nome;
}

class DiagnosticoQuebrado : public Suporte, public ::testing::WithParamInterface<CasoQuebrado> {};

// A port where nothing listens.
int portaLivre() {
    // Starts a receiver to learn a port that is free, then stops it so nothing listens there. If
    // the receiver cannot start, 1 is returned.
    ReceiverProcess parado;
    if (!parado.start())
        return 1;
    const int porta = parado.port();
    parado.stop();
    return porta;
}

// Truncates and rewrites a file. ASSERT_TRUE in a void helper returns only from the helper, so a
// failed open does not by itself stop the calling test.
void grava(const QString& caminho, const QByteArray& conteudo) {
    QFile f(caminho);
    // Truncate empties an existing file, so the "empty Config.ini" case really leaves zero bytes.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(conteudo);
}

// The broken part is chosen by comparing the case name with fixed strings, so each name here must
// match its parameter exactly.
TEST_P(DiagnosticoQuebrado, EndsWithOneAndItsFirstFalhaNamesTheCause) {
    const CasoQuebrado& caso = GetParam();
    const QString nome = QString::fromLatin1(caso.nome);
    Instalacao inst(caso.produto, {"seed_empresa.sql", "seed_stock.sql"});
    // Paths of the two settings files that the cases overwrite, remove or replace.
    const QString config = QDir(inst.pasta()).filePath("Config.ini");
    const QString conexao = QDir(inst.pasta()).filePath("String_Conexao.ini");
    if (nome == "plain SENHA") {
        inst.config().writeIni(QString(), "CONEXAO", "SENHA", "senha123");
    } else if (nome == "garbage bytes") {
        // 4096 bytes from (i * 131 + 7) % 256. Because 131 is odd, each run of 256 bytes holds
        // every byte value once. Each '[' is replaced by 0, so no line can open an INI section,
        // which is why every key counts as missing.
        QByteArray lixo;
        for (int i = 0; i < 4096; ++i)
            lixo.append(char((i * 131 + 7) % 256 == '[' ? 0 : (i * 131 + 7) % 256));
        grava(config, lixo);
    } else if (nome == "empty Config.ini") {
        // An empty array: the file exists but has no content.
        grava(config, {});
    } else if (nome == "sections missing") {
        // Only the NUVEM section survives, still pointing at the shared receiver, so every CONEXAO
        // key is missing.
        grava(config, "[NUVEM]\nURL_BASE=" + receiver().baseUrl().toUtf8() + "\n");
    } else if (nome == "String_Conexao.ini without its section") {
        // The file keeps a DATABASE key, but under a section that is not CONEXAO.
        grava(conexao, "[OUTRA]\nDATABASE=/tmp/x.fdb\n");
    } else if (nome == "absurd TIPO_SOFTWARE") {
        inst.configura("TIPO_SOFTWARE", "7");
    } else if (nome == "absurd ENGINE_CONEXAO") {
        inst.config().writeIni(QString(), "GERAL", "ENGINE_CONEXAO", "77");
    } else if (nome == "absurd PORTA") {
        inst.config().writeIni(QString(), "CONEXAO", "SERVIDOR", "127.0.0.1");
        // 99999999 is far above 65535, the highest TCP port.
        inst.config().writeIni(QString(), "CONEXAO", "PORTA", "99999999");
    } else if (nome == "a device as Config.ini") {
        ASSERT_TRUE(QFile::remove(config));
        // A symlink to /dev/zero: reading it never reaches end of file. That is what the checks
        // for an exit instead of a hang, and for no "terminate" on stderr, guard against here.
        ASSERT_TRUE(QFile::link("/dev/zero", config));
    } else if (nome == "a pipe as String_Conexao.ini") {
        ASSERT_TRUE(QFile::remove(conexao));
        // A FIFO with no writer: opening it for reading blocks. The diagnostic must still end by
        // itself with 1.
        ASSERT_EQ(::mkfifo(QFile::encodeName(conexao).constData(), 0600), 0);
    } else if (nome == "no Config.ini") {
        ASSERT_TRUE(QFile::remove(config));
    } else if (nome == "password refused") {
        // Scrambled the right way but wrong, so the server itself refuses the login.
        inst.config().writeIni(QString(), "CONEXAO", "SENHA", THelperSystem::doCrypt("C", "errada"));
    } else if (nome == "database missing") {
        inst.config().writeIni(QString(), "CONEXAO", "BANCO", "nao_existe_" + nomeNovo("db"));
    } else if (nome == "connection refused") {
        inst.config().writeIni(QString(), "CONEXAO", "SERVIDOR", "127.0.0.1");
        // Nothing listens on that port, so the connection is refused by the system, not by the
        // database.
        inst.config().writeIni(QString(), "CONEXAO", "PORTA", QString::number(portaLivre()));
    } else if (nome == "no grant on the tables") {
        // A role that can log in but holds no grants. Connecting works; reading the sales batch
        // fails with SQLSTATE 42501.
        const QString papel = nomeNovo("sem_grant");
        inst.sql(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'x'").arg(papel));
        inst.config().writeIni(QString(), "CONEXAO", "USUARIO", papel);
        inst.config().writeIni(QString(), "CONEXAO", "SENHA", THelperSystem::doCrypt("C", "x"));
    } else if (nome == "Firebird file missing") {
        // Points DATABASE at a file in the settings folder that does not exist.
        inst.config().writeIni("String_Conexao.ini", "CONEXAO", "DATABASE",
                               QDir(inst.pasta()).filePath("nao_existe.fdb"));
    }

    // Allowed 180 s, more than the 120 s default. A run that still overruns is killed and keeps
    // -1, which the next assert reports as a hang.
    const Execucao e = executa(inst.pasta(), {"--diagnostico"}, 180000);
    // Only 1 passes: 0 would hide the fault, and -1 means a signal or the timeout.
    ASSERT_EQ(e.codigo, 1) << "exit 0/1 expected, not a signal or a hang\n" << s(e.saida) << s(e.erros);
    // "terminate" on stderr would be the C++ runtime's report of an uncaught exception, which a
    // process ended by a signal can still exit after.
    EXPECT_FALSE(e.erros.contains("terminate")) << s(e.erros);
    // Only the first FALHA matters. Later ones may be checks that depend on it, and they must not
    // outrank the cause.
    QString primeira;
    for (const QString& l : linhas(e))
        if (l.startsWith("FALHA ")) {
            primeira = l;
            break;
        }
    EXPECT_TRUE(primeira.mid(6).startsWith(QString::fromUtf8(caso.verificacao) + ": ")) << s(e.saida);
    EXPECT_TRUE(primeira.contains(QString::fromUtf8(caso.contem))) << s(primeira);
    EXPECT_TRUE(primeira.contains(" Ação: ")) << s(primeira);
    // section(" Ação: ", 1) is the text after the first separator, so contemAcao is checked
    // against the action alone.
    EXPECT_TRUE(primeira.section(" Ação: ", 1).contains(QString::fromUtf8(caso.contemAcao))) << s(primeira);
    // No advice about the CNPJ when the CNPJ could not be read.
    EXPECT_FALSE(linhaDe(e, "Serviço na nuvem").contains("confira o CNPJ")) << s(e.saida);
}

// Each case names the check that must fail first, text its line must carry, and optionally text
// its action must carry.
INSTANTIATE_TEST_SUITE_P(
    Pastas, DiagnosticoQuebrado,
    ::testing::Values(
        CasoQuebrado{"plain SENHA", tsKAVRO, "Senha do banco", "SENHA", "norvalis-cmd --scramble"},
        CasoQuebrado{"garbage bytes", tsKAVRO, "Configuração do banco", "CONEXAO/BANCO", "examples"},
        CasoQuebrado{"empty Config.ini", tsKAVRO, "Configuração do banco", "CONEXAO/BANCO", "examples"},
        CasoQuebrado{"sections missing", tsKAVRO, "Configuração do banco", "CONEXAO/BANCO"},
        CasoQuebrado{"String_Conexao.ini without its section", tsMIRDANE, "Configuração do banco",
                     "CONEXAO/DATABASE"},
        CasoQuebrado{"absurd TIPO_SOFTWARE", tsKAVRO, "Produto", "TIPO_SOFTWARE"},
        CasoQuebrado{"absurd ENGINE_CONEXAO", tsKAVRO, "Camada de acesso", "ENGINE_CONEXAO"},
        CasoQuebrado{"absurd PORTA", tsKAVRO, "Banco de dados", "porta", "CONEXAO/PORTA"},
        CasoQuebrado{"a device as Config.ini", tsKAVRO, "Config.ini", "Config.ini"},
        CasoQuebrado{"a pipe as String_Conexao.ini", tsMIRDANE, "String_Conexao.ini", "String_Conexao.ini"},
        CasoQuebrado{"no Config.ini", tsKAVRO, "Config.ini", "não existe", "examples"},
        CasoQuebrado{"password refused", tsKAVRO, "Banco de dados", "recusou o usuário", "CONEXAO/SENHA"},
        CasoQuebrado{"database missing", tsKAVRO, "Banco de dados", "não existe no servidor (código 3D000)",
                     "CONEXAO/BANCO"},
        CasoQuebrado{"connection refused", tsKAVRO, "Banco de dados", "conexão recusada", "CONEXAO/PORTA"},
        CasoQuebrado{"no grant on the tables", tsKAVRO, "Lote (Vendas (finalizadas e canceladas))",
                     "permissão de leitura (código 42501)", "GRANT SELECT"},
        CasoQuebrado{"Firebird file missing", tsMIRDANE, "Banco de dados",
                     "não existe ou não pode ser aberto", "CONEXAO/DATABASE"}),
    [](const auto& info) {
        std::string n = info.param.nome;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

// A password stored in plain text stops every command that opens the database with
// words that name the setting and the way to fix it.
TEST_F(Suporte, APlainTextSenhaIsNamedWithScrambleByEveryCommand) {
    // Only SENHA is broken, and it is left in plain text.
    Instalacao inst(tsKAVRO, {"seed_empresa.sql"});
    inst.config().writeIni(QString(), "CONEXAO", "SENHA", "senha123");
    // Both one-shot commands must stop with 1. Stdout and stderr are joined because the message
    // may appear on either.
    for (const char* comando : {"--status", "--sync-once"}) {
        SCOPED_TRACE(comando);
        const Execucao e = executa(inst.pasta(), {QString::fromLatin1(comando)});
        EXPECT_EQ(e.codigo, 1) << s(e.saida) << s(e.erros);
        const QString tudo = e.saida + e.erros;
        EXPECT_TRUE(tudo.contains("CONEXAO/SENHA") && tudo.contains("norvalis-cmd --scramble")) << s(tudo);
    }
    // In headless mode the same message must appear in the monitor's output within 60 s.
    Headless monitor(inst.pasta());
    EXPECT_TRUE(monitor.espera("norvalis-cmd --scramble", 1, 60000)) << s(monitor.texto());
    EXPECT_TRUE(monitor.texto().contains("CONEXAO/SENHA")) << s(monitor.texto());
    // The monitor must keep running after that failure and still end with 0 on SIGTERM.
    monitor.sinal(SIGTERM);
    EXPECT_EQ(monitor.termina(), 0) << s(monitor.texto());
}

// --status and --status --json never go blank: with the database down, or the table of a
// family that is switched off missing, they still print the last good run, the state
// file they read and, per family (keyed by the state file's keys), its count or its error.
struct CasoStatus {
    // Test case: nome picks the breakage, codigo is expected from both the JSON and the text
    // status, and semBanco tells which set of checks applies.
    const char* nome;
    int codigo;    // exit code of both forms
    bool semBanco; // the database cannot be reached: one error, no family counted
};

void PrintTo(const CasoStatus& c, std::ostream* os) {
    *os << c.nome;
}

class StatusNuncaEmBranco : public Suporte, public ::testing::WithParamInterface<CasoStatus> {};

// One successful sync comes first, so a last good run and the state file exist before anything is
// broken.
TEST_P(StatusNuncaEmBranco, PrintsWhatIsKnownAndEachFamilysCountOrError) {
    const CasoStatus& caso = GetParam();
    const QString nome = QString::fromLatin1(caso.nome);
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql"});
    const Execucao run = executa(inst.pasta(), {"--sync-once"});
    ASSERT_EQ(run.codigo, 0) << s(run.saida);
    if (nome == "database down") {
        inst.config().writeIni(QString(), "CONEXAO", "SERVIDOR", "127.0.0.1");
        inst.config().writeIni(QString(), "CONEXAO", "PORTA", QString::number(portaLivre()));
    } else if (nome == "plain SENHA") {
        inst.config().writeIni(QString(), "CONEXAO", "SENHA", "senha123");
    } else if (nome == "switched-off family's table missing") {
        // The family is switched off before its table is renamed. Only its count can then fail,
        // and the other families must still be counted.
        inst.configura("SYNC_ESTOQUE", "0");
        inst.sql("ALTER TABLE materiais RENAME TO materiais_antiga");
    }

    // The JSON form is checked first; the text form below is compared against its fields.
    const auto json = inst.statusJson();
    EXPECT_EQ(json.codigo, caso.codigo) << s(json.saida);
    const QJsonObject& o = json.objeto;
    ASSERT_FALSE(o.isEmpty()) << s(json.saida);
    EXPECT_TRUE(QDateTime::fromString(o.value("ultima_sincronizacao").toString(), Qt::ISODate).isValid())
        << s(json.saida);
    // Both the path of the state file read and its writability must be reported, even with the
    // database down.
    EXPECT_TRUE(o.value("estado_lido").toString().endsWith("/Estado.ini")) << s(json.saida);
    EXPECT_EQ(o.value("estado_gravavel").toBool(false), true) << s(json.saida);
    EXPECT_EQ(o.value("produto").toString(), "KAVRO");
    const QJsonArray familias = o.value("familias").toArray();
    ASSERT_FALSE(familias.isEmpty()) << s(json.saida);
    int contadas = 0, comErro = 0;
    // Every family must carry a key and a name. A family counts as counted when pendentes is a
    // JSON number, which QJsonValue reports through isDouble.
    for (const QJsonValue& v : familias) {
        const QJsonObject f = v.toObject();
        EXPECT_FALSE(f.value("chave").toString().isEmpty()) << s(json.saida);
        EXPECT_FALSE(f.value("nome").toString().isEmpty()) << s(json.saida);
        contadas += f.value("pendentes").isDouble() ? 1 : 0;
        if (f.value("erro").isString()) {
            ++comErro;
            // The default of true makes a family with an error but no envio field fail as well.
            EXPECT_FALSE(f.value("envio").toBool(true))
                << "only the switched-off family fails: " << s(json.saida);
        }
    }
    // With the database unreachable there is one database error: no family is counted, none has
    // its own error, and erros holds exactly one entry.
    if (caso.semBanco) {
        EXPECT_TRUE(o.value("erro_banco").isString()) << s(json.saida);
        EXPECT_EQ(contadas, 0) << s(json.saida);
        EXPECT_EQ(comErro, 0) << "the database is one error, not one per family: " << s(json.saida);
        EXPECT_EQ(o.value("erros").toArray().size(), 1) << s(json.saida);
    } else {
        // With the database reachable, erro_banco must be null, exactly one family errs, and every
        // other family is counted.
        EXPECT_TRUE(o.value("erro_banco").isNull()) << s(json.saida);
        EXPECT_EQ(comErro, 1) << s(json.saida);
        EXPECT_EQ(contadas, familias.size() - 1) << s(json.saida);
        EXPECT_EQ(o.value("erros").toArray().size(), 1) << s(json.saida);
    }

    // The text status must name the same state file as the JSON. Its last completed sync must not
    // be "nunca", because of the run at the start.
    const auto texto = inst.status();
    EXPECT_EQ(texto.codigo, caso.codigo) << s(texto.saida);
    EXPECT_TRUE(texto.saida.contains("Estado: " + o.value("estado_lido").toString())) << s(texto.saida);
    EXPECT_TRUE(texto.saida.contains("Última sincronização concluída: ")) << s(texto.saida);
    EXPECT_FALSE(texto.saida.contains("Última sincronização concluída: nunca")) << s(texto.saida);
    if (!caso.semBanco) {
        EXPECT_TRUE(texto.saida.contains("ERRO em Estoque: ")) << s(texto.saida);
        // The envio column of the text form shows the switched-off stock family as "não".
        EXPECT_EQ(texto.envio.value("Estoque"), "não") << s(texto.saida);
    }
    // With a plain SENHA the database error itself must tell how to scramble the password.
    if (nome == "plain SENHA") {
        EXPECT_TRUE(o.value("erro_banco").toString().contains("norvalis-cmd --scramble")) << s(json.saida);
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, StatusNuncaEmBranco,
                         ::testing::Values(CasoStatus{"database down", 1, true},
                                           CasoStatus{"plain SENHA", 1, true},
                                           CasoStatus{"switched-off family's table missing", 0, false}),
                         [](const auto& info) {
                             std::string n = info.param.nome;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// A state that cannot be written is a warning of its own in both forms.
TEST_F(Suporte, AStateThatCannotBeWrittenIsAWarningInBothForms) {
    // seed_empresa.sql only; the state folder is made impossible to create instead.
    Instalacao inst(tsKAVRO, {"seed_empresa.sql"});
    QTemporaryDir base;
    const QString arquivo = base.filePath("um-arquivo");
    grava(arquivo, "x");
    // A state folder below a plain file can never be made, whoever runs the command.
    const QString estado = arquivo + "/estado";
    // --state-dir overrides the state folder for this run only.
    QProcess p;
    p.start(QStringLiteral(NORVALIS_EXE),
            {"--config-dir", inst.pasta(), "--state-dir", estado, "--status", "--json"});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    // The default of true makes a missing estado_gravavel field fail too.
    EXPECT_EQ(o.value("estado_gravavel").toBool(true), false) << s(QJsonDocument(o).toJson());
    // Exactly one warning, and it must name the path that could not be used.
    ASSERT_EQ(o.value("avisos").toArray().size(), 1) << s(QJsonDocument(o).toJson());
    EXPECT_TRUE(o.value("avisos").toArray().first().toString().contains(estado))
        << s(QJsonDocument(o).toJson());
    // The text form must print the same warning after "ATENÇÃO: ".
    QProcess t;
    t.start(QStringLiteral(NORVALIS_EXE), {"--config-dir", inst.pasta(), "--state-dir", estado, "--status"});
    ASSERT_TRUE(t.waitForFinished(120000));
    EXPECT_TRUE(QString::fromUtf8(t.readAllStandardOutput())
                    .contains("ATENÇÃO: " + o.value("avisos").toArray().first().toString()));
}

// --conferir: the cloud's last sale against the sales marked as sent. A receiver that
// lost sales after acknowledging them is found, and the resend it prints closes the gap.
TEST_F(Suporte, ConferirFindsTheSalesTheCloudLostAndItsResendClosesTheGap) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql", "seed_sales.sql"});
    // The seeds hold sales marked as sent that this receiver never got: a gap of its own.
    inst.sql("UPDATE venda SET online = false");
    // The first sync sends every sale the UPDATE reopened, so the cloud and the database agree
    // before anything is lost.
    ASSERT_EQ(executa(inst.pasta(), {"--sync-once"}).codigo, 0);
    const Execucao antes = executa(inst.pasta(), {"--conferir"});
    EXPECT_EQ(antes.codigo, 0) << s(antes.saida) << s(antes.erros);
    EXPECT_TRUE(antes.saida.contains("OK: nenhuma venda marcada como enviada depois da venda "))
        << s(antes.saida);
    // The diagnostic runs the same comparison as one line.
    const Execucao diagnosticoAntes = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_TRUE(linhaDe(diagnosticoAntes, "Vendas na nuvem").startsWith("OK    "))
        << s(diagnosticoAntes.saida);

    // The shared receiver is made to forget two sales it already acknowledged, and must report
    // that it forgot 2.
    ASSERT_EQ(receiver().forget(2), 2);
    // Runs --conferir --json and returns the exit code with the parsed object. The code is -1
    // unless the process exited normally.
    const auto conferirJson = [&]() {
        QProcess p;
        p.start(QStringLiteral(NORVALIS_EXE), {"--config-dir", inst.pasta(), "--conferir", "--json"});
        p.waitForFinished(120000);
        return std::make_pair(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                              QJsonDocument::fromJson(p.readAllStandardOutput()).object());
    };
    // A gap must give exit 1 and consistente false. The default of true makes a missing field
    // fail.
    const auto [codigo, json] = conferirJson();
    EXPECT_EQ(codigo, 1) << s(QJsonDocument(json).toJson());
    EXPECT_FALSE(json.value("consistente").toBool(true));
    // The id of the cloud's last sale. The queries below use it unquoted, so it must be the bare
    // number.
    const QString ultima = json.value("ultima_venda_nuvem").toString();
    ASSERT_FALSE(ultima.isEmpty()) << s(QJsonDocument(json).toJson());
    // What the shop's database holds as sent after the sale the cloud names.
    const QString enviadosApos =
        QStringLiteral("SELECT ven_001 FROM venda WHERE online AND sit_001 IN (1, 2) AND ven_001 > %1")
            .arg(ultima);
    // The number of sales the database holds as sent after the cloud's last one. At least the two
    // that were forgotten.
    const qint64 esperado = inst.coluna(enviadosApos).size();
    EXPECT_GE(esperado, 2);
    EXPECT_EQ(json.value("faltando").toInteger(-1), esperado) << s(QJsonDocument(json).toJson());
    // The date of the earliest of those sales, formatted YYYY-MM-DD: the --desde that the resend
    // needs. value(0) gives an empty string if the query returned no row.
    const QString desde =
        inst.coluna("SELECT to_char(min(ven_004), 'YYYY-MM-DD') FROM venda WHERE online AND "
                    "sit_001 IN (1, 2) AND ven_001 > " +
                    ultima)
            .value(0);
    EXPECT_EQ(json.value("desde").toString(), desde);

    const Execucao texto = executa(inst.pasta(), {"--conferir"});
    EXPECT_EQ(texto.codigo, 1) << s(texto.saida);
    EXPECT_TRUE(texto.saida.contains(QStringLiteral("FALTA NA NUVEM: %1 venda(s)").arg(esperado)))
        << s(texto.saida);
    // The printed command runs from "norvalis-cmd " to the end of that line, and it must equal the
    // JSON's comando.
    const qsizetype inicio = texto.saida.indexOf("norvalis-cmd ");
    ASSERT_GE(inicio, 0) << s(texto.saida);
    const QString comando = texto.saida.mid(inicio).section(QLatin1Char('\n'), 0, 0).trimmed();
    EXPECT_EQ(comando, json.value("comando").toString());
    // The command must resend sales from the computed date and carry --confirmar, so it acts when
    // run as printed.
    EXPECT_TRUE(comando.contains(" --reenviar vendas --desde " + desde + " --confirmar")) << s(comando);
    // The diagnostic's one-line version of the same comparison: an AVISO with the count, the last
    // sale and the date, ending with the same command as its action.
    const Execucao diagnostico = executa(inst.pasta(), {"--diagnostico"});
    const QString linha = linhaDe(diagnostico, "Vendas na nuvem");
    EXPECT_TRUE(linha.startsWith("AVISO ")) << s(diagnostico.saida);
    EXPECT_TRUE(
        linha.contains(QStringLiteral(": %1 venda(s) marcada(s) como enviada(s) depois da venda %2, desde %3")
                           .arg(esperado)
                           .arg(ultima, desde)))
        << s(linha);
    EXPECT_TRUE(
        linha.endsWith(" Ação: para enviá-las de novo (a próxima sincronização as envia): " + comando))
        << s(linha);

    // The printed command, run as printed (by this build's executable), then a run.
    QProcess reenvio;
    // The first word, norvalis-cmd, is dropped and the rest goes to this build's executable. This
    // splitting works only because no printed argument contains a space of its own.
    reenvio.start(QStringLiteral(NORVALIS_EXE), comando.split(QLatin1Char(' ')).mid(1));
    ASSERT_TRUE(reenvio.waitForFinished(120000));
    EXPECT_EQ(reenvio.exitCode(), 0) << s(QString::fromUtf8(reenvio.readAll()));
    // The resend alone is not enough; the next sync is what sends the sales again. After it the
    // comparison must be consistent, with 0 missing.
    ASSERT_EQ(executa(inst.pasta(), {"--sync-once"}).codigo, 0);
    const auto [codigoDepois, depois] = conferirJson();
    EXPECT_EQ(codigoDepois, 0) << s(QJsonDocument(depois).toJson());
    EXPECT_TRUE(depois.value("consistente").toBool(false)) << s(QJsonDocument(depois).toJson());
    EXPECT_EQ(depois.value("faltando").toInteger(-1), 0);
}

// A cloud that cannot be asked is an error, never "consistent".
TEST_F(Suporte, ConferirWithTheCloudDownIsAnError) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql"});
    // URL_BASE points at a port where nothing listens, so the cloud cannot be asked.
    inst.config().writeIni(QString(), "NUVEM", "URL_BASE",
                           QStringLiteral("http://127.0.0.1:%1").arg(portaLivre()));
    QProcess p;
    p.start(QStringLiteral(NORVALIS_EXE), {"--config-dir", inst.pasta(), "--conferir", "--json"});
    ASSERT_TRUE(p.waitForFinished(120000));
    // The exit code must be 1, consistente must not be true, and an erro string must explain why.
    EXPECT_EQ(p.exitCode(), 1);
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    EXPECT_FALSE(o.value("consistente").toBool(true));
    EXPECT_TRUE(o.value("erro").isString()) << s(QJsonDocument(o).toJson());
}

// The diagnostic's comparison is not a false "OK" when what it compares could not be read.
class ConferenciaNaoVerificada : public Suporte, public ::testing::WithParamInterface<const char*> {};

// Two cases: a database name that does not exist, or, for any other parameter, a cloud address
// where nothing listens.
TEST_P(ConferenciaNaoVerificada, SaysNotVerifiedAndWhy) {
    const QString caso = QString::fromUtf8(GetParam());
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_sales.sql"});
    QString porque;
    if (caso == "database down") {
        inst.config().writeIni(QString(), "CONEXAO", "BANCO", "nao_existe_" + nomeNovo("db"));
        porque = "o banco de dados não foi lido";
    } else {
        inst.config().writeIni(QString(), "NUVEM", "URL_BASE",
                               QStringLiteral("http://127.0.0.1:%1").arg(portaLivre()));
        porque = "a verificação da nuvem acima falhou";
    }
    const Execucao e = executa(inst.pasta(), {"--diagnostico"});
    // The whole line is compared exactly, so the warning must carry the reason and nothing else.
    EXPECT_EQ(linhaDe(e, "Vendas na nuvem"), "AVISO Vendas na nuvem: não verificado: " + porque)
        << s(e.saida);
}

INSTANTIATE_TEST_SUITE_P(Causas, ConferenciaNaoVerificada, ::testing::Values("database down", "cloud down"),
                         [](const auto& info) {
                             // Maps each parameter to a GoogleTest name made only of letters.
                             return std::string(info.param) == "database down" ? "DatabaseDown" : "CloudDown";
                         });

// A password written into NUVEM/URL_BASE is used, but never shown: every line that names the
// address shows its user-info as ***.
struct CasoSenha {
    // Test case: nome is the printed name; verificacao is the check whose line must show the
    // masked address.
    const char* nome;
    const char* esquema; // http or https: a receiver of that kind; otherwise no receiver
    const char* verificacao;
    const char* contem; // %1: the receiver's host and port
};

void PrintTo(const CasoSenha& c, std::ostream* os) {
    *os << c.nome;
}

class DiagnosticoSemSenha : public Suporte, public ::testing::WithParamInterface<CasoSenha> {};

TEST_P(DiagnosticoSemSenha, ShowsTheAddressWithoutItsPassword) {
    const CasoSenha& caso = GetParam();
    const QString esquema = QString::fromLatin1(caso.esquema);
    ReceiverProcess nuvem;
    QString hostPorta = QStringLiteral("127.0.0.1:21");
    Instalacao inst(tsKAVRO, {"seed_empresa.sql"});
    // "http" and "https" both start with "http". start(true) is asked only for https, whose CA
    // file is then configured.
    if (esquema.startsWith("http")) {
        ASSERT_TRUE(nuvem.start(esquema == "https")) << s(nuvem.lastError());
        hostPorta = QStringLiteral("127.0.0.1:%1").arg(nuvem.port());
        if (esquema == "https")
            inst.config().writeIni(QString(), "NUVEM", "CERTIFICADOS_CA", nuvem.caFile());
    }
    // The URL carries usuario:segredo as user-info. "segredo" must appear nowhere in stdout or
    // stderr.
    inst.config().writeIni(QString(), "NUVEM", "URL_BASE", esquema + "://usuario:segredo@" + hostPorta);

    const Execucao e = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_FALSE(e.saida.contains("segredo")) << s(e.saida);
    EXPECT_FALSE(e.erros.contains("segredo")) << s(e.erros);
    // %1 in contem becomes hostPorta, so the expected text names the real port with the user-info
    // replaced by ***.
    EXPECT_TRUE(linhaDe(e, QString::fromUtf8(caso.verificacao))
                    .contains(QString::fromUtf8(caso.contem).arg(hostPorta)))
        << s(e.saida);
}

// Each scheme reaches a different check: the cloud GET over https, the TLS warning for http, and
// the address check that rejects ftp.
INSTANTIATE_TEST_SUITE_P(
    Enderecos, DiagnosticoSemSenha,
    ::testing::Values(CasoSenha{"Https", "https", "Serviço na nuvem",
                                "GET https://***@%1/api/v2/public/ultima-venda/"},
                      CasoSenha{"Http", "http", "TLS", "o endereço http://***@%1 usa http"},
                      CasoSenha{"Ftp", "ftp", "Endereço da nuvem", "NUVEM/URL_BASE \"ftp://***@%1\" não é"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(Suporte, DiagnosticoWarnsOfAClockFarFromTheService) {
    ReceiverProcess adiantado;
    // The receiver runs over plain HTTP with its Date 600 s ahead, so this machine's clock looks
    // 10 minutes behind.
    ASSERT_TRUE(adiantado.start(false, {"--clock-offset", "600"})) << s(adiantado.lastError());
    Instalacao inst(tsKAVRO, {"seed_empresa.sql"});
    inst.config().writeIni(QString(), "NUVEM", "URL_BASE", adiantado.baseUrl());
    const Execucao e = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_EQ(e.codigo, 0) << s(e.saida);
    const QString relogio = linhaDe(e, "Relógio");
    EXPECT_TRUE(relogio.startsWith("AVISO ")) << s(e.saida);
    // A clock this far off is only an AVISO, so the diagnostic still exits 0 and the line must say
    // the clock is behind.
    EXPECT_TRUE(relogio.contains("atrasado")) << s(relogio);
}

// A pending count that reads a big table whole gets the index that would fix
// it; once the index exists the same check is OK. PostgreSQL (sequential scan)
// and Firebird (NATURAL plan).
struct CasoIndice {
    const char* nome;
    TTipoSoftware produto;
    // carga fills the table; indice is the exact text the warning must carry and is later run as a
    // statement; depois holds statements run right after it.
    const char* carga;  // fills the stock table with rows already sent
    const char* indice; // the advice, created afterwards as the shop's DBA would
    const char* depois; // statements run after the index (statistics)
};

void PrintTo(const CasoIndice& c, std::ostream* os) {
    *os << c.nome;
}

class DiagnosticoIndice : public Suporte, public ::testing::WithParamInterface<CasoIndice> {};

// The installation holds only company and stock seeds; the stock table is then grown by
// caso.carga.
TEST_P(DiagnosticoIndice, ABigTableReadWholeGetsTheCreateIndexAdvice) {
    const CasoIndice& caso = GetParam();
    Instalacao inst(caso.produto, {"seed_empresa.sql", "seed_stock.sql"});
    inst.sql(QString::fromUtf8(caso.carga));

    // Before the index exists, the stock index check warns with the exact CREATE INDEX text, and a
    // warning alone keeps the exit code at 0.
    const Execucao antes = executa(inst.pasta(), {"--diagnostico"});
    const QString aviso = linhaDe(antes, "Índice (Estoque)");
    EXPECT_TRUE(aviso.startsWith("AVISO ")) << s(antes.saida);
    EXPECT_TRUE(aviso.contains(QString::fromUtf8(caso.indice))) << s(aviso);
    EXPECT_EQ(antes.codigo, 0) << s(antes.saida);

    // The diagnostic never creates it itself.
    const Execucao outra = executa(inst.pasta(), {"--diagnostico"});
    // A second diagnostic must still warn, showing the first one did not create the index it
    // advised.
    EXPECT_TRUE(linhaDe(outra, "Índice (Estoque)").startsWith("AVISO ")) << s(outra.saida);

    // The index and depois run as one script. The PostgreSQL index ends with ';', so "…WHERE NOT
    // online;ANALYZE materiais" refreshes the statistics the planner uses; the Firebird case adds
    // nothing.
    inst.sql(QString::fromUtf8(caso.indice) + QString::fromUtf8(caso.depois));
    const Execucao depois = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_TRUE(linhaDe(depois, "Índice (Estoque)").startsWith("OK ")) << s(depois.saida);
}

// PostgreSQL: 20,000 sent rows (ids 100001 to 120000) with a partial index on the unsent ones.
// Firebird: an EXECUTE BLOCK inserts ids 100000 to 119999 with ONLINE = 1. SET TERM switches the
// terminator so the semicolons inside the block do not end the statement.
INSTANTIATE_TEST_SUITE_P(
    Bancos, DiagnosticoIndice,
    ::testing::Values(
        CasoIndice{"KAVRO", tsKAVRO,
                   "INSERT INTO materiais (mat_001, mat_003, sit_001, online) "
                   "SELECT 100000 + g, 'Produto ' || g, 4, true FROM generate_series(1, 20000) g; "
                   "ANALYZE materiais",
                   "CREATE INDEX materiais_pendente ON materiais (mat_001) WHERE NOT online;",
                   "ANALYZE materiais"},
        CasoIndice{"MIRDANE", tsMIRDANE,
                   "SET TERM ^ ;\n"
                   "EXECUTE BLOCK AS DECLARE i INTEGER = 100000; BEGIN "
                   "WHILE (i < 120000) DO BEGIN "
                   "INSERT INTO ESTOQUE (ID, COD_PROD, ONLINE) VALUES (:i, NULL, 1); i = i + 1; "
                   "END END^\n"
                   "SET TERM ; ^\n",
                   "CREATE INDEX ESTOQUE_ONLINE ON ESTOQUE (ONLINE);", ""}),
    [](const auto& info) { return std::string(info.param.nome); });

// --- one monitor per settings folder ----------------------------------------------

TEST_F(Suporte, ASecondMonitorOnTheSameFolderExitsAtOnceNamingTheHolder) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql"});
    Headless primeiro(inst.pasta());
    // The first monitor has finished one run and keeps holding the folder while it waits for the
    // next.
    ASSERT_TRUE(primeiro.espera(FIM_DE_EXECUCAO)) << s(primeiro.texto());

    const QString pid = QString::number(primeiro.pid());
    for (const char* comando : {"--headless", "--sync-once"}) {
        SCOPED_TRACE(comando);
        QElapsedTimer t;
        t.start();
        // 20 s is the hard limit for the second process, and it must actually finish within 15 s,
        // showing it did not wait for the holder to let go.
        const Execucao segundo = executa(inst.pasta(), {QString::fromLatin1(comando)}, 20000);
        EXPECT_EQ(segundo.codigo, 1) << s(segundo.saida) << s(segundo.erros);
        EXPECT_LT(t.elapsed(), 15000) << "at once, without waiting for the holder";
        // stderr must name the folder in native separators and the holder's process id; no sync
        // may start.
        EXPECT_TRUE(segundo.erros.contains(QDir::toNativeSeparators(inst.pasta()))) << s(segundo.erros);
        EXPECT_TRUE(segundo.erros.contains(QStringLiteral("processo %1").arg(pid))) << s(segundo.erros);
        EXPECT_FALSE(segundo.saida.contains("Iniciando sincronização")) << s(segundo.saida);
    }
    // The diagnostic names the monitor that holds the folder.
    const Execucao diagnostico = executa(inst.pasta(), {"--diagnostico"});
    EXPECT_TRUE(linhaDe(diagnostico, "Monitor").startsWith("OK ")) << s(diagnostico.saida);
    EXPECT_TRUE(linhaDe(diagnostico, "Monitor").contains(pid)) << s(diagnostico.saida);

    // The first keeps running and stops cleanly; a monitor killed outright leaves no lock behind.
    EXPECT_TRUE(primeiro.rodando());
    // SIGKILL gives the monitor no chance to clean up. The next --sync-once must still take the
    // folder and exit 0.
    primeiro.sinal(SIGKILL);
    primeiro.termina();
    const Execucao depois = executa(inst.pasta(), {"--sync-once"});
    EXPECT_EQ(depois.codigo, 0) << s(depois.saida) << s(depois.erros);
}

TEST_F(Suporte, ALockThatCannotBeTakenIsReportedWithItsCauseNotAsAnotherMonitor) {
    // The test relies on the installation folder being owned by root with no execute bit for
    // others. runuser then starts the executable as nobody, who cannot enter that folder.
    Instalacao inst(tsKAVRO, {"seed_empresa.sql"});
    // The service's user may not open the settings folder (root's, mode 0700).
    ASSERT_EQ(QFileInfo(inst.pasta()).ownerId(), 0u);
    ASSERT_FALSE(QFileInfo(inst.pasta()).permissions() & QFileDevice::ExeOther);
    for (const char* comando : {"--headless", "--sync-once"}) {
        SCOPED_TRACE(comando);
        QProcess p;
        p.start("runuser", {"-u", "nobody", "--", QStringLiteral(NORVALIS_EXE), "--config-dir", inst.pasta(),
                            QString::fromLatin1(comando)});
        ASSERT_TRUE(p.waitForFinished(20000));
        const QString erros = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 1) << s(erros);
        EXPECT_TRUE(erros.contains("Não foi possível obter a trava do monitor na pasta de configuração " +
                                   QDir::toNativeSeparators(inst.pasta())))
            << s(erros);
        // The error must name both the folder and the system's text for EACCES, and must not claim
        // that another monitor holds the folder.
        EXPECT_TRUE(erros.contains(QString::fromLocal8Bit(std::strerror(EACCES)))) << s(erros);
        EXPECT_FALSE(erros.contains("Outro monitor")) << s(erros);
        EXPECT_FALSE(QString::fromUtf8(p.readAllStandardOutput()).contains("Iniciando")) << s(erros);
    }
}

// --- systemd notifications --------------------------------------------------------

// The receiving end of NOTIFY_SOCKET, as systemd holds it.
class SocketNotificacao {
  public:
    // A Unix datagram socket bound to a path in its own temporary folder, the way systemd receives
    // sd_notify messages. a{} zeroes the address, so the copied path stays NUL-terminated while it
    // is shorter than sun_path.
    SocketNotificacao() {
        fCaminho = fPasta.filePath("notify");
        fFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray c = QFile::encodeName(fCaminho);
        std::memcpy(a.sun_path, c.constData(), size_t(c.size()));
        // If creating or binding the socket fails, the constructor throws, so the test errors out
        // instead of waiting for messages that cannot arrive.
        if (fFd < 0 || ::bind(fFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("notification socket");
    }
    // Only the descriptor is closed here; fPasta's destructor then removes the folder and the
    // socket file in it.
    ~SocketNotificacao() { ::close(fFd); }
    QString caminho() const { return fCaminho; }
    // Every message received within `ms`.
    QStringList recebe(int ms) {
        // Keeps receiving for the whole ms, even after the first message. Each datagram is one
        // message, for example "READY=1".
        QStringList out;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // SO_RCVTIMEO of 100 ms makes each recv return at least that often, so the loop ends
            // at most about 100 ms after ms has passed.
            timeval espera{0, 100000};
            ::setsockopt(fFd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
            char buffer[4096];
            const ssize_t n = ::recv(fFd, buffer, sizeof buffer, 0);
            if (n > 0)
                out << QString::fromUtf8(buffer, int(n));
        }
        return out;
    }

  private:
    QTemporaryDir fPasta;
    QString fCaminho;
    int fFd = -1;
};

// The environment systemd gives a notify service. WATCHDOG_USEC is in microseconds, so 2000000 is
// 2 s. WATCHDOG_PID is removed so it cannot name another process and make the executable skip its
// pings.
QProcessEnvironment ambienteSystemd(const SocketNotificacao& socket, qint64 watchdogUsec) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFY_SOCKET", socket.caminho());
    env.insert("WATCHDOG_USEC", QString::number(watchdogUsec));
    env.remove("WATCHDOG_PID");
    return env;
}

TEST_F(Suporte, HeadlessTellsSystemdReadyStatusAndWatchdog) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql"});
    SocketNotificacao socket;
    // A 2 s watchdog; the run must finish before the messages are collected.
    Headless norvalis(inst.pasta(), ambienteSystemd(socket, 2000000));
    ASSERT_TRUE(norvalis.espera(FIM_DE_EXECUCAO)) << s(norvalis.texto());
    const QStringList mensagens = socket.recebe(3500);
    ASSERT_FALSE(mensagens.isEmpty());
    // READY=1 must be the first message, and exactly one STATUS may arrive in those 3.5 s.
    EXPECT_EQ(mensagens.first(), "READY=1");
    const QStringList status = mensagens.filter(QRegularExpression("^STATUS="));
    ASSERT_EQ(status.size(), 1) << s(mensagens.join(" | "));
    // The run ended normally now and left nothing pending.
    EXPECT_TRUE(status.first().startsWith("STATUS=Última sincronização concluída: " +
                                          QDate::currentDate().toString("dd/MM/yyyy")))
        << s(status.first());
    // The status must start with today's date in dd/MM/yyyy and end with no rows pending.
    EXPECT_TRUE(status.first().endsWith("; pendentes: 0")) << s(status.first());
    // Half the watchdog time apart: about three in those 3.5 s, besides the ones before.
    EXPECT_GE(mensagens.filter(QRegularExpression("^WATCHDOG=1$")).size(), 3) << s(mensagens.join(" | "));
    norvalis.sinal(SIGTERM);
    EXPECT_EQ(norvalis.termina(), 0);
    // After SIGTERM the monitor must exit 0 and send STOPPING=1 within 500 ms.
    EXPECT_TRUE(socket.recebe(500).contains("STOPPING=1"));
}

TEST_F(Suporte, AStuckRunStopsTheWatchdogAndARunThatMovesAgainRestartsIt) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql"});
    // SYNC_VENDAS_FINALIZADAS is set to 0 before the monitor starts.
    inst.configura("SYNC_VENDAS_FINALIZADAS", "0");
    // The stock answer is held back 8 s: the run logs nothing meanwhile.
    receiver().setFault({{"mode", "all"}, {"delay_ms", 8000}, {"times", 1}});
    SocketNotificacao socket;
    Headless norvalis(inst.pasta(), ambienteSystemd(socket, 2000000));
    // Waits until the held-back request is on its way; from then on the run logs nothing until the
    // answer comes.
    ASSERT_TRUE(norvalis.espera("Enviando requisição ...")) << s(norvalis.texto());
    socket.recebe(2500); // pings allowed until a watchdog period after the last line
    // 2.5 s plus 3.5 s is 6 s, still within the 8 s hold, so no ping may arrive in this window.
    const QStringList parado = socket.recebe(3500);
    EXPECT_TRUE(parado.filter("WATCHDOG=1").isEmpty()) << s(parado.join(" | "));
    // Once the answer arrives and the run ends, pings must come back within 2.5 s.
    ASSERT_TRUE(norvalis.espera(FIM_DE_EXECUCAO)) << s(norvalis.texto());
    EXPECT_FALSE(socket.recebe(2500).filter("WATCHDOG=1").isEmpty());
    norvalis.sinal(SIGTERM);
    EXPECT_EQ(norvalis.termina(), 0);
}

// --- who sends the requests ---------------------------------------------------------

TEST_F(Suporte, RequestsCarryTheVersionThatVersionPrints) {
    Instalacao inst(tsKAVRO, {"seed_empresa.sql", "seed_stock.sql"});
    const Execucao versao = executa(inst.pasta(), {"--version"});
    ASSERT_EQ(versao.codigo, 0);
    const QString texto = versao.saida.trimmed();
    // The version must be four dot-separated numbers, and not 0.0.0.0.
    ASSERT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(texto).hasMatch()) << s(texto);
    ASSERT_NE(texto, "0.0.0.0");
    const Execucao run = executa(inst.pasta(), {"--sync-once"});
    ASSERT_EQ(run.codigo, 0) << s(run.saida);
    // Every stock request the shared receiver logged must carry User-Agent "Norvalis/" followed by
    // exactly what --version printed.
    const QJsonArray pedidos = receiver().requests("estoque");
    ASSERT_FALSE(pedidos.isEmpty());
    for (const QJsonValue& p : pedidos)
        EXPECT_EQ(p.toObject().value("headers").toObject().value("user_agent").toString(),
                  "Norvalis/" + texto);
}

} // namespace

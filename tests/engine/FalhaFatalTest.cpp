// A fault that kills the service still ends it as a crash (the exit status systemd records,
// and the core dump where one is kept), but first leaves in its standard error, which is the
// journal, which fault it was and the call stack it hit.
#include "EngineFixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <csignal>
#include <sys/resource.h>

namespace {

struct CasoFalha {
    const char* nome;
    int sinal;
};
void PrintTo(const CasoFalha& c, std::ostream* os) {
    *os << c.nome;
}

class FatalFault : public EngineFixture, public ::testing::WithParamInterface<CasoFalha> {};

TEST_P(FatalFault, TheJournalNamesTheFaultAndItsStackAndTheProcessStillEndsAsACrash) {
    const CasoFalha& c = GetParam();
    useKavro();
    set(QStringLiteral("SYNC_ESTOQUE"), QStringLiteral("1"));
    startReceiver();

    QProcess p;
    p.setProgram(QStringLiteral(NORVALIS_EXECUTABLE));
    p.setArguments({QStringLiteral("--config-dir"), config->path(), QStringLiteral("--headless")});
    // No core file of the test's own crash left behind.
    p.setChildProcessModifier([] {
        const rlimit nenhum{0, 0};
        ::setrlimit(RLIMIT_CORE, &nenhum);
    });
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    QByteArray saida;
    QElapsedTimer t;
    t.start();
    while (!saida.contains("Sincronização finalizada, próxima em") && t.elapsed() < 60000 &&
           p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        saida += p.readAllStandardOutput();
    }
    ASSERT_TRUE(saida.contains("Sincronização finalizada, próxima em")) << saida.toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), c.sinal), 0);
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString erro = QString::fromUtf8(p.readAllStandardError());

    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << erro.toStdString();
    EXPECT_EQ(p.exitCode(), c.sinal) << erro.toStdString();
    const QString cabecalho =
        QStringLiteral("Falha interna do Norvalis: sinal %1 (%2").arg(c.sinal).arg(QLatin1String(c.nome));
    ASSERT_TRUE(erro.contains(cabecalho)) << erro.toStdString();
    // The stack follows, one frame a line, naming the executable's own frames.
    const QString pilha = erro.mid(erro.indexOf(QStringLiteral("Pilha de chamadas:")));
    EXPECT_TRUE(pilha.contains(QRegularExpression(QStringLiteral("norvalis(-cmd)?\\("))))
        << erro.toStdString();
    EXPECT_GE(pilha.count(QLatin1Char('\n')), 3) << erro.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sinais, FatalFault,
                         ::testing::Values(CasoFalha{"SIGSEGV", SIGSEGV}, CasoFalha{"SIGABRT", SIGABRT},
                                           CasoFalha{"SIGBUS", SIGBUS}),
                         [](const auto& info) { return std::string(info.param.nome); });

} // namespace

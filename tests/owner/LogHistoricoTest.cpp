// The activity log on disk: one file per day, old days removed, with a clock
// the test moves instead of waiting.
#include "TestServers.h"
#include "util/TLogHistorico.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Returns an empty string when the file cannot be opened, so a missing day's log simply fails the
// comparison.
QString conteudo(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}
QStringList arquivos(const QString& pasta) {
    // Only *.log files, sorted by name; the names carry ISO dates, so name order is day order and
    // other files in the folder are left out.
    return QDir(pasta).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
}
} // namespace

TEST(LogHistorico, AppendsEveryLineWithItsTimeInTheSettingsFolderAndRotatesAtMidnight) {
    testsupport::TempConfigDir config;
    QDateTime agora(QDate(2026, 3, 9), QTime(23, 59, 58));
    TLogHistorico log(QString(), [&] { return agora; });
    EXPECT_EQ(log.pasta(), config.path() + QStringLiteral("/logs"));

    log.registra(QStringLiteral("[ESTOQUE]"));
    // The expected text shows the line split at its CRLF: each part gets its own timestamp and the
    // CR is dropped.
    log.registra(QStringLiteral("[ENVIAR REQUEST] HTTP/1.1 500 Internal Server Error\r\n{\"erro\":1}"));
    // 23:59:58 plus 3 s is 00:00:01 of the next day, so the third line opens the next day's file.
    agora = agora.addSecs(3); // past midnight
    log.registra(QStringLiteral("Finalizando ..."));

    EXPECT_EQ(arquivos(log.pasta()), (QStringList{QStringLiteral("norvalis-2026-03-09.log"),
                                                  QStringLiteral("norvalis-2026-03-10.log")}));
    EXPECT_EQ(conteudo(log.arquivo(QDate(2026, 3, 9))),
              QStringLiteral("09/03/2026 23:59:58 [ESTOQUE]\n"
                             "09/03/2026 23:59:58 [ENVIAR REQUEST] HTTP/1.1 500 Internal Server Error\n"
                             "09/03/2026 23:59:58 {\"erro\":1}\n"));
    EXPECT_EQ(conteudo(log.arquivo(QDate(2026, 3, 10))),
              QStringLiteral("10/03/2026 00:00:01 Finalizando ...\n"));

    // A restart on the same day appends to that day's file.
    TLogHistorico depois(QString(), [&] { return agora; });
    depois.registra(QStringLiteral("Iniciando ..."));
    EXPECT_TRUE(
        conteudo(log.arquivo(QDate(2026, 3, 10))).endsWith(QStringLiteral("00:00:01 Iniciando ...\n")));
}

TEST(LogHistorico, KeepsTheConfiguredNumberOfDaysAndNothingElseIsTouched) {
    struct Caso {
        const char* diasLog; // nullptr: key absent
        int mantidos;
    };
    // No key means 14 days are kept, and "0" still keeps one file, the current day's.
    for (const Caso& c : {Caso{nullptr, 14}, Caso{"3", 3}, Caso{"1", 1}, Caso{"0", 1}}) {
        SCOPED_TRACE(c.diasLog ? c.diasLog : "absent");
        testsupport::TempConfigDir config;
        if (c.diasLog)
            config.writeIni(QString(), QStringLiteral("MONITORAMENTO_BANCO"), QStringLiteral("DIAS_LOG"),
                            QString::fromLatin1(c.diasLog));
        const QString pasta = config.path() + QStringLiteral("/logs");
        // The folder is made first so that the unrelated file can sit beside the logs before any
        // pruning.
        QDir().mkpath(pasta);
        // Something of the owner's beside the logs must survive.
        QFile outro(pasta + QStringLiteral("/anotacoes.txt"));
        ASSERT_TRUE(outro.open(QIODevice::WriteOnly));
        outro.close();

        QDateTime agora(QDate(2026, 1, 1), QTime(12, 0));
        TLogHistorico log(QString(), [&] { return agora; });
        // One line a day at noon for 20 days gives 20 dated files before pruning.
        for (int dia = 0; dia < 20; ++dia) {
            log.registra(QStringLiteral("linha"));
            agora = agora.addDays(1);
        }
        const QStringList ficou = arquivos(pasta);
        ASSERT_EQ(ficou.size(), c.mantidos) << ficou.join(' ').toStdString();
        EXPECT_EQ(ficou.last(), QStringLiteral("norvalis-2026-01-20.log"));
        // The oldest file kept is the last day minus (mantidos - 1): with 3 kept, the files are
        // the 18th, 19th and 20th.
        EXPECT_EQ(ficou.first(), QStringLiteral("norvalis-%1.log")
                                     .arg(QDate(2026, 1, 20).addDays(1 - c.mantidos).toString(Qt::ISODate)));
        EXPECT_TRUE(QFile::exists(pasta + QStringLiteral("/anotacoes.txt")));
    }
}

TEST(LogHistorico, AFolderThatCannotBeCreatedIsSkippedQuietly) {
    QTemporaryDir tmp;
    QFile bloqueio(tmp.path() + QStringLiteral("/logs"));
    ASSERT_TRUE(bloqueio.open(QIODevice::WriteOnly)); // a file where the folder should be
    bloqueio.close();
    // A plain file named "logs" blocks the creation of "logs/sub"; this log uses an explicit
    // folder and its default clock.
    TLogHistorico log(tmp.path() + QStringLiteral("/logs/sub"));
    log.registra(QStringLiteral("linha")); // must not raise nor crash
    EXPECT_FALSE(QFile::exists(tmp.path() + QStringLiteral("/logs/sub")));
}

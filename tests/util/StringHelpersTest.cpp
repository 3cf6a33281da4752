#include "util/Exception.h"
#include "util/THelperSystem.h"
#include "util/TextoLog.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(StringHelpers, RetirarZerosRemovesLeadingZerosOnly) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {{"000120", "120"}, {"0000", ""}, {"", ""}, {"1020", "1020"}, {"0a0", "a0"}, {" 01", " 01"}};
    for (const auto& row : rows)
        EXPECT_EQ(THelperSystem::doRetirarZeros(row.in), row.out) << row.in;
}

TEST(StringHelpers, LimparStringRemovesTheElevenPunctuationCharacters) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"p.q/r-s_t", "pqrst"},    {"-.,:;* /\\_+", ""}, {"", ""}, {"12.345.678/0001-90", "12345678000190"},
        {"Ação (1)!", "Ação(1)!"}, {"a\tb", "a\tb"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(THelperSystem::doLimparString(row.in), row.out) << row.in;
}

TEST(StringHelpers, SomenteNumerosKeepsDecimalDigitsOfTheWholeText) {
    EXPECT_EQ(THelperSystem::doSomenteNumeros("(1) 2-3"), "123");
    EXPECT_EQ(THelperSystem::doSomenteNumeros("sem dígitos"), "");
    EXPECT_EQ(THelperSystem::doSomenteNumeros(""), "");
    EXPECT_EQ(THelperSystem::doSomenteNumeros("١٢٣ 4"), "4"); // only ASCII digits count
    // Long texts are examined to their end, however long.
    QString longText, digits;
    for (int i = 0; i < 300; ++i) {
        longText += QChar(u'a' + i % 26);
        longText += QChar(u'0' + i % 10);
        digits += QChar(u'0' + i % 10);
    }
    EXPECT_EQ(THelperSystem::doSomenteNumeros(longText), digits);
}

TEST(StringHelpers, ContaCaracterIsCaseSensitive) {
    EXPECT_EQ(THelperSystem::doContaCaracter("banana", u'a'), 3);
    EXPECT_EQ(THelperSystem::doContaCaracter("Banana", u'b'), 0);
    EXPECT_EQ(THelperSystem::doContaCaracter("", u'a'), 0);
    EXPECT_EQ(THelperSystem::doContaCaracter("ação à", u'à'), 1);
}

TEST(StringHelpers, HexToTColorReadsRRGGBB) {
    const struct {
        const char* in;
        quint32 out;
    } rows[] = {
        {"FF0000", 255u},
        {"0000FF", 255u * 65536u},
        {"00FF00", 255u * 256u},
        {"ff8000", 255u + 128u * 256u},
        {"12345", 0x12u + 0x34u * 256u + 5u * 65536u},
        {"FF00001", 255u}, // characters after the sixth are not read
    };
    for (const auto& row : rows)
        EXPECT_EQ(THelperSystem::doHexToTColor(row.in), row.out) << row.in;
    for (const char* bad : {"GG0000", "FFFF", "", "FF 000", "#FF0000"})
        EXPECT_THROW(THelperSystem::doHexToTColor(bad), Exception) << bad;
}

TEST(StringHelpers, ValueInIsMembership) {
    EXPECT_TRUE(THelperSystem::doValueIn(3, {1, 2, 3}));
    EXPECT_FALSE(THelperSystem::doValueIn(4, {1, 2, 3}));
    EXPECT_FALSE(THelperSystem::doValueIn(3, {}));
}

TEST(SystemHelpers, NomeComputadorIsTheKernelHostName) {
    QFile f("/proc/sys/kernel/hostname");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(THelperSystem::doNomeComputador(), QString::fromUtf8(f.readAll()).trimmed());
}

// An id from the service's answer goes into a log line as one bounded piece: it cannot start a
// line of its own, send the terminal a command or make the line megabytes long.
TEST(StringHelpers, IdsFromOutsideAreEscapedAndCut) {
    const QString longo = QString(1500000, u'7');
    const QString emoji = QString(199, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600
    const struct {
        QString in;
        QString out;
    } rows[] = {
        {"12345", "12345"},
        {"1' OR '1'='1", "1' OR '1'='1"},
        {"99\n05/03/2024 12:00:00 Sincronização finalizada",
         "99\\n05/03/2024 12:00:00 Sincronização finalizada"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {QStringLiteral("x\x1b[2Jy\x7f"), "x\\x1B[2Jy\\x7F"},
        {QStringLiteral("a") + QChar(0x85) + u'b' + QChar(0x2028) + u'c', "a\\x85b\\u2028c"},
        {"C:\\n", "C:\\\\n"},
        {longo, QString(200, u'7') + "..."},
        {emoji, QString(199, u'a') + "..."}, // the pair is never cut in half
    };
    for (const auto& row : rows)
        EXPECT_EQ(TextoLog::id(row.in), row.out) << row.in.left(80).toStdString();
}

// Credentials written into an address never reach a line: the user-info part becomes ***.
TEST(StringHelpers, CredentialsInAddressesAreHidden) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"https://usuario:segredo@nuvem.exemplo.com.br", "https://***@nuvem.exemplo.com.br"},
        {"Endereço inválido: \"ftp://u:s@127.0.0.1:21/api/v2/public/estoque\"; use http",
         "Endereço inválido: \"ftp://***@127.0.0.1:21/api/v2/public/estoque\"; use http"},
        {"http://u:p@ss@host/x", "http://***@host/x"}, // a bare '@' in the password
        {"GET http://u:s@a/b e https://v:t@c?d=1", "GET http://***@a/b e https://***@c?d=1"},
        {"https://host/caminho?email=a@b", "https://host/caminho?email=a@b"}, // no user-info
        {"https://nuvem.exemplo.com.br", "https://nuvem.exemplo.com.br"},
        {"://u:s@host", "://u:s@host"}, // no scheme: not an address
        {"sem endereço", "sem endereço"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TextoLog::semCredenciais(QString::fromUtf8(row.in)), QString::fromUtf8(row.out)) << row.in;
}

/*
 * Tests THelperSystem's INI settings files, with put, take and path writing, reading back and
 * locating files in the fixture's settings folder. Reads follow Windows profile rules: names
 * ignore case, the first duplicate wins, and surrounding blanks and matching quotes are stripped.
 * Text may be UTF-8, Windows-1252 or UTF-16 LE, with or without a mark. Writes change only their
 * own line, keep the file's encoding and line ends, and leave the old file whole when they fail.
 * Other tests cover per-thread and environment-chosen folders, Deployment defaults, re-reading
 * changed files, and files that are not ordinary.
 */
#include "TempSettings.h"

#include "util/Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <climits>
#include <functional>
#include <future>
#include <csignal>
#include <thread>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace {

// An empty name selects the default Config.ini, as settingsPath("") in the folder test shows.
const QString NONE; // the default settings file

// Only the permission bits are kept. A failed stat gives -1, so a missing file fails the
// comparison instead of reading as mode 0.
int mode(const QString& file) {
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Notepad's "Unicode": UTF-16 little-endian with its byte-order mark.
QByteArray utf16le(const QString& text) {
    // Each UTF-16 unit goes out low byte first after the FF FE mark. For example, 'é' (U+00E9)
    // gives E9 00.
    QByteArray bytes("\xFF\xFE");
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

} // namespace

using SettingsFile = TempSettings;

// Reads must not create the file; only the first write does. It writes the names as given, with LF
// line ends.
TEST_F(SettingsFile, MissingFileGivesDefaultsAndFirstWriteCreatesOneSectionWithOneKey) {
    EXPECT_EQ(THelperSystem::LeString(NONE, "GERAL", "EXECUTAVEL_DUPLICADO", "x"), "x");
    EXPECT_EQ(THelperSystem::LeInteger(NONE, "GERAL", "EXECUTAVEL_DUPLICADO", 7), 7);
    EXPECT_TRUE(THelperSystem::LeBoolean(NONE, "GERAL", "EXECUTAVEL_DUPLICADO", true));
    EXPECT_FALSE(QFile::exists(path()));

    THelperSystem::GravaString(NONE, "GERAL", "EXECUTAVEL_DUPLICADO", "1");
    EXPECT_EQ(take(), QByteArray("[GERAL]\nEXECUTAVEL_DUPLICADO=1\n"));
    // Lower-case names find the upper-case ones just written.
    EXPECT_EQ(THelperSystem::LeInteger(NONE, "geral", "executavel_duplicado", 0), 1);
}

struct ReadRow {
    const char* name;
    QByteArray file;
    const char* section;
    const char* key;
    const char* expected; // with the default "<padrao>"
};

// Lets gtest name a failing row by its label instead of dumping its bytes.
void PrintTo(const ReadRow& row, std::ostream* os) {
    *os << row.name;
}

// gtest builds a new fixture for every row, so each row's put starts the test over.
class SettingsRead : public TempSettings, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(SettingsRead, LeStringFollowsWindowsRules) {
    const ReadRow& row = GetParam();
    put(row.file);
    EXPECT_EQ(THelperSystem::LeString(NONE, row.section, row.key, "<padrao>"),
              QString::fromUtf8(row.expected));
}

// FirstOfDuplicateSections shows that only the first [A] is searched, so K in the second [A] is
// never found. KeyBeforeAnySectionNotSeen shows that lines before the first header belong to no
// section.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsRead,
    ::testing::Values(
        ReadRow{"PresentButEmptyIsEmptyText", "[A]\nK=\n", "A", "K", ""},
        ReadRow{"PresentBlankIsEmptyText", "[A]\nK=   \n", "A", "K", ""},
        ReadRow{"SectionAndKeyIgnoreCase", "[Monitoramento_Banco]\nIntervalo=5\n", "MONITORAMENTO_BANCO",
                "INTERVALO", "5"},
        ReadRow{"BlanksAroundNamesAndValue", "[ A ]\n  K  =  v w  \n", "A", "K", "v w"},
        ReadRow{"DoubleQuotesRemoved", "[A]\nK=\"  v  \"\n", "A", "K", "  v  "},
        ReadRow{"SingleQuotesRemoved", "[A]\nK='v'\n", "A", "K", "v"},
        ReadRow{"UnmatchedQuoteKept", "[A]\nK=\"v\n", "A", "K", "\"v"},
        ReadRow{"ValueMayHoldEquals", "[A]\nK=a=b\n", "A", "K", "a=b"},
        ReadRow{"FirstOfDuplicateKeys", "[A]\nK=1\nK=2\n", "A", "K", "1"},
        ReadRow{"FirstOfDuplicateSections", "[A]\nX=0\n[B]\nK=b\n[A]\nK=2\n", "A", "K", "<padrao>"},
        ReadRow{"KeyOfOtherSectionNotSeen", "[A]\nK=1\n[B]\n", "B", "K", "<padrao>"},
        ReadRow{"KeyBeforeAnySectionNotSeen", "K=1\n[A]\n", "A", "K", "<padrao>"},
        ReadRow{"CommentedKeyNotSeen", "[A]\n;K=1\n", "A", "K", "<padrao>"},
        ReadRow{"MissingSection", "[A]\nK=1\n", "Z", "K", "<padrao>"},
        ReadRow{"EmptyFile", "", "A", "K", "<padrao>"},
        ReadRow{"Utf8Accents", "[CONEXAO]\nCIDADE=S\xC3\xA3o Jos\xC3\xA9\n", "CONEXAO", "CIDADE", "São José"},
        ReadRow{"AccentedNamesIgnoreCase", "[SE\xC3\x87\xC3\x83O]\nA\xC3\x87\xC3\x83O=1\n", "seção", "ação",
                "1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files written on Windows: a byte-order mark, CR LF, a last line without a line
// end, and accents in the Windows code page, in every combination Notepad produces.
struct WindowsFileRow {
    const char* name;
    QByteArray file;
};

void PrintTo(const WindowsFileRow& row, std::ostream* os) {
    *os << row.name;
}

class WindowsFile : public TempSettings, public ::testing::WithParamInterface<WindowsFileRow> {};

// All rows hold the same settings. ULTIMA is on a last line with no line end, and PORTA checks
// that a number still parses after decoding.
TEST_P(WindowsFile, ReadsAccentsWithoutLineEndsOrMark) {
    put(GetParam().file);
    EXPECT_EQ(THelperSystem::LeString(NONE, "CONEXAO", "BANCO", "?"), "São Paulo");
    EXPECT_EQ(THelperSystem::LeString(NONE, "CONEXAO", "USUARIO", "?"), "José Açaí €");
    EXPECT_EQ(THelperSystem::LeInteger(NONE, "CONEXAO", "PORTA", 0), 5432);
    EXPECT_EQ(THelperSystem::LeString(NONE, "CONEXAO", "ULTIMA", "?"), "fim");
}

// The Windows-1252 rows use single bytes for the accents and 0x80 for the euro sign, which is not
// valid UTF-8. With a UTF-8 mark in front of such bytes, the text must still decode as
// Windows-1252.
INSTANTIATE_TEST_SUITE_P(
    Encodings, WindowsFile,
    ::testing::Values(WindowsFileRow{"Utf8WithMark",
                                     "\xEF\xBB\xBF[CONEXAO]\r\nBANCO=S\xC3\xA3o Paulo\r\nUSUARIO=Jos\xC3\xA9 "
                                     "A\xC3\xA7"
                                     "a\xC3\xAD \xE2\x82\xAC\r\nPORTA=5432\r\nULTIMA=fim"},
                      WindowsFileRow{"Windows1252", "[CONEXAO]\r\nBANCO=S\xE3o Paulo\r\nUSUARIO=Jos\xE9 A\xE7"
                                                    "a\xED \x80\r\n"
                                                    "PORTA=5432\r\nULTIMA=fim"},
                      WindowsFileRow{"Windows1252WithMark",
                                     "\xEF\xBB\xBF[CONEXAO]\r\nBANCO=S\xE3o Paulo\r\nUSUARIO=Jos\xE9 "
                                     "A\xE7"
                                     "a\xED \x80\r\nPORTA=5432\r\nULTIMA=fim"},
                      WindowsFileRow{"Utf16LittleEndian",
                                     utf16le("[CONEXAO]\r\nBANCO=São Paulo\r\nUSUARIO=José Açaí €\r\n"
                                             "PORTA=5432\r\nULTIMA=fim")}),
    [](const auto& info) { return std::string(info.param.name); });

// A 3000-character value comes back as its first 2047 characters; longer values are cut, not
// refused.
TEST_F(SettingsFile, ValueIsCutAt2047Characters) {
    put("[A]\nK=" + QByteArray(3000, 'x') + "\n");
    EXPECT_EQ(THelperSystem::LeString(NONE, "A", "K", "").size(), 2047);
}

// The whole trimmed text must be one number: decimal with an optional sign, or hex after 0x, 0X or
// $, all in 32 bits. $FFFFFFFF wraps to -1, yet 2147483648 is refused, so hex may fill 32 bits
// unsigned while decimal must fit a signed int. Anything else gives the default -99.
TEST_F(SettingsFile, LeIntegerAcceptsDecimalAndHexadecimalOnly) {
    const struct {
        const char* text;
        int expected;
    } rows[] = {
        {"0x1F", 31},
        {"0X1f", 31},
        {"$1F", 31},
        {"12abc", -99},
        {"-5", -5},
        {"+7", 7},
        {"", -99},
        {"  42  ", 42},
        {"1 2", -99},
        {"0x", -99},
        {"$", -99},
        {"-", -99},
        {"2147483647", INT_MAX},
        {"2147483648", -99},
        {"-2147483648", INT_MIN},
        {"$FFFFFFFF", -1},
        {"$100000000", -99},
        {"-$1F", -31},
        {"1.5", -99},
        {"\xD9\xA3", -99}, // an Arabic-Indic digit is no decimal digit here
    };
    for (const auto& row : rows) {
        // Each row replaces the whole file, so no earlier row's value is left to be found.
        put(QByteArray("[A]\nK=") + row.text + "\n");
        EXPECT_EQ(THelperSystem::LeInteger(NONE, "A", "K", -99), row.expected) << "value: " << row.text;
    }
}

// A value decides only when it parses as an integer, and then any non-zero is true. True, yes and
// empty text do not parse, so the two columns follow the default.
TEST_F(SettingsFile, LeBooleanIsAnyNonZeroInteger) {
    const struct {
        const char* text;
        bool withDefaultFalse;
        bool withDefaultTrue;
    } rows[] = {
        {"1", true, true},    {"0", false, false},   {"5", true, true},    {"-1", true, true},
        {"0x10", true, true}, {"True", false, true}, {"yes", false, true}, {"", false, true},
    };
    for (const auto& row : rows) {
        put(QByteArray("[A]\nK=") + row.text + "\n");
        EXPECT_EQ(THelperSystem::LeBoolean(NONE, "A", "K", false), row.withDefaultFalse)
            << "value: " << row.text;
        EXPECT_EQ(THelperSystem::LeBoolean(NONE, "A", "K", true), row.withDefaultTrue)
            << "value: " << row.text;
    }
}

// Booleans are stored as 1 and 0. An empty string is stored too, so it reads back as empty, not as
// the default.
TEST_F(SettingsFile, WrittenValuesReadBack) {
    THelperSystem::GravaBoolean(NONE, "MONITORAMENTO_BANCO", "MONITORAR", true);
    EXPECT_EQ(THelperSystem::LeInteger(NONE, "MONITORAMENTO_BANCO", "MONITORAR", 0), 1);
    THelperSystem::GravaBoolean(NONE, "MONITORAMENTO_BANCO", "MONITORAR", false);
    EXPECT_EQ(THelperSystem::LeString(NONE, "MONITORAMENTO_BANCO", "MONITORAR", ""), "0");
    THelperSystem::GravaInteger(NONE, "MONITORAMENTO_BANCO", "INTERVALO", -42);
    EXPECT_EQ(THelperSystem::LeString(NONE, "MONITORAMENTO_BANCO", "INTERVALO", ""), "-42");
    THelperSystem::GravaString(NONE, "CONEXAO", "CAMINHO", "C:\\Dados\\Banco São João.fdb");
    EXPECT_EQ(THelperSystem::LeString(NONE, "CONEXAO", "CAMINHO", ""), "C:\\Dados\\Banco São João.fdb");
    THelperSystem::GravaString(NONE, "CONEXAO", "CAMINHO", "");
    EXPECT_EQ(THelperSystem::LeString(NONE, "CONEXAO", "CAMINHO", "x"), "");
}

// The whole file is compared after each write, so the mark, comments, blank lines, spacing around
// '=' and the Windows-1252 bytes of OBS must all stay.
TEST_F(SettingsFile, WriteChangesOnlyItsOwnLine) {
    const QByteArray before = "\xEF\xBB\xBF; Norvalis\r\n"
                              "[GERAL]\r\n"
                              "EXECUTAVEL_DUPLICADO = 0\r\n"
                              "\r\n"
                              "; monitor\r\n"
                              "[MONITORAMENTO_BANCO]\r\n"
                              "Intervalo=5 \r\n"
                              "OBS=Cora\xE7\xE3o\r\n"
                              "; ainda do monitor\r\n"
                              "\r\n"
                              "[CONEXAO]\r\n"
                              "SERVIDOR=localhost";
    put(before);

    // The section matches regardless of case, and the line keeps its own key spelling, Intervalo.
    // The blank after the old 5 goes with the old value.
    THelperSystem::GravaInteger(NONE, "monitoramento_banco", "INTERVALO", 10);
    QByteArray expected = before;
    expected.replace("Intervalo=5 \r\n", "Intervalo=10\r\n");
    EXPECT_EQ(take(), expected);

    THelperSystem::GravaString(NONE, "GERAL", "executavel_duplicado", "1");
    // The blanks around '=' on an existing line survive; only the value after them changes.
    expected.replace("EXECUTAVEL_DUPLICADO = 0", "EXECUTAVEL_DUPLICADO = 1");
    EXPECT_EQ(take(), expected);

    // A new key goes after the last key of its section, before the comments that follow it.
    THelperSystem::GravaString(NONE, "MONITORAMENTO_BANCO", "CNPJ", "12.345.678/0001-90");
    expected.replace("OBS=Cora\xE7\xE3o\r\n", "OBS=Cora\xE7\xE3o\r\nCNPJ=12.345.678/0001-90\r\n");
    EXPECT_EQ(take(), expected);

    // A new key in the last section, whose last line had no line end.
    THelperSystem::GravaString(NONE, "CONEXAO", "PORTA", "5432");
    // The missing line end is added first, and the new line then gets the file's CR LF.
    expected.replace("SERVIDOR=localhost", "SERVIDOR=localhost\r\nPORTA=5432\r\n");
    EXPECT_EQ(take(), expected);

    // A new section is appended after a blank line, with the file's own line ends.
    THelperSystem::GravaString(NONE, "NUVEM", "URL_BASE", "https://exemplo.com.br");
    expected += "\r\n[NUVEM]\r\nURL_BASE=https://exemplo.com.br\r\n";
    EXPECT_EQ(take(), expected);

    // Untouched Windows-1252 text still reads as before; new text is UTF-8.
    THelperSystem::GravaString(NONE, "GERAL", "CIDADE", "São Paulo");
    // One file now mixes Windows-1252 and UTF-8 lines and both read correctly, so decoding is not
    // one choice made for the whole file.
    EXPECT_EQ(THelperSystem::LeString(NONE, "MONITORAMENTO_BANCO", "OBS", ""), "Coração");
    EXPECT_EQ(THelperSystem::LeString(NONE, "GERAL", "CIDADE", ""), "São Paulo");
    EXPECT_TRUE(take().contains("CIDADE=S\xC3\xA3o Paulo\r\n"));
}

// After the write, the whole line, key included, is UTF-8, so key and value share one encoding and
// the line still matches AÇÃO.
TEST_F(SettingsFile, KeySpelledInWindowsCodePageKeepsLineReadableAfterWrite) {
    put("[A]\nA\xC7\xC3O=velho\n");
    THelperSystem::GravaString(NONE, "A", "ação", "Opção nova");
    EXPECT_EQ(THelperSystem::LeString(NONE, "A", "AÇÃO", ""), "Opção nova");
    EXPECT_EQ(take(), QByteArray("[A]\nA\xC3\x87\xC3\x83O=Op\xC3\xA7\xC3\xA3o nova\n"));
}

// The new line is written in UTF-16 like the rest, and the old value still reads.
TEST_F(SettingsFile, Utf16FileStaysUtf16) {
    put(utf16le("[A]\r\nK=Olá\r\n"));
    THelperSystem::GravaString(NONE, "A", "L", "ção");
    EXPECT_EQ(take(), utf16le("[A]\r\nK=Olá\r\nL=ção\r\n"));
    EXPECT_EQ(THelperSystem::LeString(NONE, "A", "K", ""), "Olá");
}

// Line breaks, ']' in a section, '=' in a key, a leading ';' or an empty name would parse
// differently when read back. Each is refused before anything changes, and the error names the
// file.
TEST_F(SettingsFile, NamesAndValuesThatCouldNotBeReadBackAreRefused) {
    put("[A]\nK=1\n");
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } rows[] = {
        {"A", "K", "1\r\nSENHA=x"}, {"A", "K", "a\nb"}, {"A\n", "K", "1"}, {"A]", "K", "1"}, {"", "K", "1"},
        {"A", "K=", "1"},           {"A", "", "1"},     {"A", ";K", "1"},
    };
    for (const auto& row : rows) {
        try {
            THelperSystem::GravaString(NONE, row.section, row.key, row.value);
            ADD_FAILURE() << "accepted " << row.section << "/" << row.key;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.message().contains(path())) << e.what();
        }
    }
    EXPECT_EQ(take(), QByteArray("[A]\nK=1\n"));
}

// Several keys saved together (a page of settings) are all on the disk or none: a value that
// cannot be written leaves the file as it was, the ones before it included.
TEST_F(SettingsFile, SeveralValuesAreWrittenAllOrNone) {
    put("; comment\n[A]\nK=1\n");
    // The third value holds a line break, so the call fails after two acceptable values, and the
    // file must be as before.
    EXPECT_THROW(THelperSystem::GravaValores(NONE, {{"A", "K", "2"}, {"B", "L", "3"}, {"A", "M", "x\ny"}}),
                 Exception);
    EXPECT_EQ(take(), QByteArray("; comment\n[A]\nK=1\n"));

    const QList<THelperSystem::TValorIni> valores = {{"A", "K", "2"}, {"B", "L", "3"}, {"A", "M", "4"}};
    // ComValores gives the bytes a write would produce, without writing them.
    const QByteArray previstos = THelperSystem::ComValores(NONE, valores);
    EXPECT_EQ(take(), QByteArray("; comment\n[A]\nK=1\n")) << "working out the bytes writes nothing";
    THelperSystem::GravaValores(NONE, valores, true);
    // The written file is byte for byte what ComValores predicted.
    EXPECT_EQ(take(), previstos);
    EXPECT_EQ(take(), QByteArray("; comment\n[A]\nK=2\nM=4\n\n[B]\nL=3\n"));
    // The User bits depend on who runs the test and are masked out; of the rest, only owner read
    // and write may remain.
    EXPECT_EQ(QFileInfo(path()).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);
}

// Settings being tried on a worker are read from their own folder by that thread alone.
TEST_F(SettingsFile, ThreadFolderIsSeenOnlyByThatThread) {
    put("[A]\nK=process\n");
    QTemporaryDir outra;
    ASSERT_TRUE(outra.isValid());
    QFile f(QDir(outra.path()).filePath("Config.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[A]\nK=thread\n");
    f.close();
    QString naThread, depois, aoMesmoTempo;
    std::promise<void> posta, lida;
    // The worker sets its folder, reads, then blocks on lida. That keeps the main thread's read
    // inside the time the per-thread folder is set.
    std::thread trabalhador([&] {
        THelperSystem::setSettingsDirDaThread(outra.path());
        naThread = THelperSystem::LeString(NONE, "A", "K", "d");
        posta.set_value();
        lida.get_future().wait();
        // An empty folder returns this thread to the process's settings folder.
        THelperSystem::setSettingsDirDaThread(QString());
        depois = THelperSystem::LeString(NONE, "A", "K", "d");
    });
    // While the worker has its folder, the rest of the process reads its own.
    posta.get_future().wait();
    // This read happens while the worker still has its own folder.
    aoMesmoTempo = THelperSystem::LeString(NONE, "A", "K", "d");
    lida.set_value();
    trabalhador.join();
    EXPECT_EQ(aoMesmoTempo, "process");
    EXPECT_EQ(naThread, "thread");
    EXPECT_EQ(depois, "process");
    EXPECT_EQ(THelperSystem::LeString(NONE, "A", "K", "d"), "process");
}

TEST_F(SettingsFile, RefusedWriteNamesTheFullPath) {
    // A settings folder that is a plain file: every write is refused by the system.
    put("not a folder", "blocker");
    // The folder's path is a plain file, so no Config.ini can be created inside it.
    THelperSystem::setSettingsDir(path("blocker"));
    try {
        THelperSystem::GravaString(NONE, "A", "K", "1");
        FAIL() << "write succeeded";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.message().contains(path("blocker") + "/Config.ini")) << e.what();
    }
    // The refused write left no value behind.
    EXPECT_EQ(THelperSystem::LeString(NONE, "A", "K", "d"), "d");
}

TEST_F(SettingsFile, WriteInterruptedByFullDiskLeavesTheOldFile) {
    QByteArray before = "[GERAL]\nEXECUTAVEL_DUPLICADO=0\n[GRANDE]\n";
    for (int i = 0; i < 200; ++i)
        before += "CHAVE" + QByteArray::number(i) + "=" + QByteArray(40, 'v') + "\n";
    put(before);

    // The file size limit makes the system refuse the write part-way, as a full disk would.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The file is about 10 KB (200 lines of about 49 bytes), so a 4096-byte cap stops the rewrite
    // part-way. SIGXFSZ is ignored above, so the write returns an error instead of killing the
    // process.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    QString message;
    try {
        THelperSystem::GravaString(NONE, "GERAL", "EXECUTAVEL_DUPLICADO", "1");
    } catch (const Exception& e) {
        raised = true;
        message = e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // The limit and the handler were put back before any check, so a failed assertion cannot leave
    // later tests capped.
    EXPECT_TRUE(raised);
    EXPECT_TRUE(message.contains(path())) << message.toStdString();
    EXPECT_EQ(take(), before);
    // No partial copy is left beside Config.ini after the failure.
    EXPECT_EQ(QDir(fDir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Config.ini"});
}

TEST_F(SettingsFile, UnreadableExistingFileIsNotReplaced) {
    // A folder where the file should be cannot be read as a file; the write must
    // fail rather than replace it with a file holding only the new key.
    ASSERT_TRUE(QDir(fDir.path()).mkdir("Config.ini"));
    // A directory cannot be read as the file. The write must throw instead of treating the file as
    // missing.
    EXPECT_THROW(THelperSystem::GravaString(NONE, "A", "K", "1"), Exception);
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

TEST_F(SettingsFile, PasswordsMakeTheFileOwnerOnlyAndOtherwisePermissionsStay) {
    // With umask 022, a new file with no password comes out 0644, as the second row expects.
    const mode_t oldMask = ::umask(022);
    const struct {
        const char* name;
        int initialMode; // -1: no file yet
        QByteArray initial;
        const char* key;
        int expectedMode;
    } rows[] = {
        {"NewWithPassword", -1, "", "SENHA", 0600},
        {"NewWithoutPassword", -1, "", "PORTA", 0644},
        {"ExistingWithoutPassword", 0640, "[A]\nX=1\n", "PORTA", 0640},
        {"ExistingGroupWritable", 0664, "[A]\nX=1\n", "PORTA", 0664},
        {"PasswordElsewhereInFile", 0644, "[CONEXAO]\nPassword=00AB\n", "PORTA", 0600},
    };
    // A password key anywhere in the file, such as Password in the last row, makes it 0600 even
    // when the key written is PORTA. Otherwise an existing mode, 0664 included, is kept.
    for (const auto& row : rows) {
        // Each row has its own file, so one row's mode never carries into the next.
        const QString file = QStringLiteral("%1.ini").arg(row.name);
        if (row.initialMode >= 0) {
            put(row.initial, file);
            ASSERT_EQ(::chmod(QFile::encodeName(path(file)).constData(), mode_t(row.initialMode)), 0);
        }
        THelperSystem::GravaString(file, "CONEXAO", row.key, "1");
        EXPECT_EQ(mode(path(file)), row.expectedMode) << row.name;
    }
    ::umask(oldMask);
}

// Two threads write 40 keys each to different sections of one file. Every key must survive, so one
// thread's read and rewrite must not overlap the other's.
TEST_F(SettingsFile, ConcurrentWritersLoseNoUpdate) {
    const auto writer = [](const char* section) {
        for (int i = 0; i < 40; ++i)
            THelperSystem::GravaInteger(NONE, section, QStringLiteral("K%1").arg(i), i);
    };
    std::thread gui(writer, "GUI");
    std::thread run(writer, "RUN");
    gui.join();
    run.join();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(THelperSystem::LeInteger(NONE, "GUI", QStringLiteral("K%1").arg(i), -1), i);
        EXPECT_EQ(THelperSystem::LeInteger(NONE, "RUN", QStringLiteral("K%1").arg(i), -1), i);
    }
}

// A relative file name resolves against the settings folder, not the working directory.
TEST_F(SettingsFile, FileIsFoundInTheSettingsFolderWhateverTheWorkingDirectory) {
    QTemporaryDir elsewhere;
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    THelperSystem::GravaString("String_Conexao.ini", "CONEXAO", "DATABASE", "/dados/base.fdb");
    const QString read = THelperSystem::LeString("String_Conexao.ini", "CONEXAO", "DATABASE", "");
    QDir::setCurrent(oldCwd);
    EXPECT_EQ(read, "/dados/base.fdb");
    EXPECT_TRUE(QFile::exists(path("String_Conexao.ini")));
    EXPECT_FALSE(QFile::exists(elsewhere.filePath("String_Conexao.ini")));
}

// There is no fixture here, since this checks the process-wide choice of folder. setSettingsDir
// wins over NORVALIS_CONFIG_DIR, which wins over the executable's folder, and each result ends in
// '/'.
TEST(SettingsFolder, ExecutableFolderUnlessReplacedByEnvironmentOrOption) {
    QTemporaryDir fromEnv, fromOption;
    const QByteArray oldEnv = qgetenv("NORVALIS_CONFIG_DIR");
    qunsetenv("NORVALIS_CONFIG_DIR");
    THelperSystem::setSettingsDir(QString());
    EXPECT_EQ(THelperSystem::settingsDir(), QCoreApplication::applicationDirPath() + "/");
    EXPECT_EQ(THelperSystem::settingsPath(""), QCoreApplication::applicationDirPath() + "/Config.ini");

    qputenv("NORVALIS_CONFIG_DIR", QFile::encodeName(fromEnv.path()));
    EXPECT_EQ(THelperSystem::settingsDir(), fromEnv.path() + "/");

    THelperSystem::setSettingsDir(fromOption.path());
    EXPECT_EQ(THelperSystem::settingsPath("String_Conexao.ini"), fromOption.path() + "/String_Conexao.ini");

    // Clears the option and restores the variable, so later tests see the process as before.
    THelperSystem::setSettingsDir(QString());
    if (oldEnv.isNull())
        qunsetenv("NORVALIS_CONFIG_DIR");
    else
        qputenv("NORVALIS_CONFIG_DIR", oldEnv);
}

// Build defaults apply until [NUVEM] gives values. URL_BASE loses its trailing '/', the quoted key
// keeps its blanks, and the timeout is in seconds: 12 gives 12000 ms.
TEST_F(SettingsFile, DeploymentSettingsHaveDefaultsAndCanBeReplaced) {
    EXPECT_EQ(Deployment::urlBase(), "https://nuvem.norvalis.com.br");
    EXPECT_EQ(Deployment::urlTesteInternet(), "http://www.google.com/");
    EXPECT_EQ(Deployment::certificadosCA(), "");
    EXPECT_EQ(Deployment::timeoutTesteInternetMs(), 5000);
    const QString key = Deployment::chaveCriptografia();
    EXPECT_EQ(key.size(), 95);
    for (QChar c : key)
        EXPECT_TRUE((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ') << int(c.unicode());

    put("[NUVEM]\nURL_BASE=http://127.0.0.1:8080/\nURL_TESTE_INTERNET=http://exemplo.com/\n"
        "CHAVE_CRIPTOGRAFIA=\" OUTRA CHAVE \"\nCERTIFICADOS_CA=/etc/ca.pem\nTIMEOUT_TESTE_INTERNET=12\n");
    EXPECT_EQ(Deployment::urlBase(), "http://127.0.0.1:8080");
    EXPECT_EQ(Deployment::urlTesteInternet(), "http://exemplo.com/");
    EXPECT_EQ(Deployment::chaveCriptografia(), " OUTRA CHAVE ");
    EXPECT_EQ(Deployment::certificadosCA(), "/etc/ca.pem");
    EXPECT_EQ(Deployment::timeoutTesteInternetMs(), 12000);

    // Empty text and a zero timeout count as unset, so every default returns, the key included.
    put("[NUVEM]\nURL_BASE=\nCHAVE_CRIPTOGRAFIA=\nTIMEOUT_TESTE_INTERNET=0\n");
    EXPECT_EQ(Deployment::urlBase(), "https://nuvem.norvalis.com.br");
    EXPECT_EQ(Deployment::chaveCriptografia(), key);
    EXPECT_EQ(Deployment::timeoutTesteInternetMs(), 5000);
}

// A settings file is parsed again only when it changed; a change made in place
// by another program (same size, same inode, even the old modification time put
// back) must still be seen at the next read.
TEST_F(SettingsFile, ChangesMadeInPlaceByAnotherProgramAreSeenAtOnce) {
    // Each file is a way a change could go unseen by the re-reading check.
    struct Caso {
        const char* arquivo;
        bool assentado;    // written long enough ago that its parse is kept
        bool restauraHora; // the other program puts the old modification time back
    };
    const Caso casos[] = {
        {"assentado.ini", true, false},
        {"hora-restaurada.ini", true, true},
        {"recente.ini", false, false},
    };
    auto hora = [&](const QString& arquivo) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path(arquivo)).constData(), &st), 0);
        return st;
    };
    for (const Caso& c : casos)
        put("[MONITORAMENTO_BANCO]\nQTDE_LOTE=100\n", c.arquivo);
    // A file's change time cannot be set back: let the settled ones age.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    // Only the recent file is written again after the pause, so only its change time is under two
    // seconds old.
    for (const Caso& c : casos) {
        if (!c.assentado)
            put("[MONITORAMENTO_BANCO]\nQTDE_LOTE=100\n", c.arquivo);
    }
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.arquivo);
        const QString f = QString::fromLatin1(c.arquivo);
        // Read twice: the second read may come from what was parsed.
        EXPECT_EQ(THelperSystem::LeInteger(f, "MONITORAMENTO_BANCO", "QTDE_LOTE", 0), 100);
        EXPECT_EQ(THelperSystem::LeInteger(f, "MONITORAMENTO_BANCO", "QTDE_LOTE", 0), 100);
        const struct stat antes = hora(f);

        // 100 and 900 have the same length, so the size stays and only the contents change.
        put("[MONITORAMENTO_BANCO]\nQTDE_LOTE=900\n", f); // in place: same inode, same size
        if (c.restauraHora) {
            // With atime and mtime put back, only the change time and the contents still show the
            // edit.
            const timespec tempos[2] = {antes.st_atim, antes.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(f)).constData(), tempos, 0), 0);
        }
        const struct stat depois = hora(f);
        ASSERT_EQ(depois.st_ino, antes.st_ino);
        ASSERT_EQ(depois.st_size, antes.st_size);
        if (c.restauraHora) {
            ASSERT_EQ(depois.st_mtim.tv_nsec, antes.st_mtim.tv_nsec);
        }
        EXPECT_EQ(THelperSystem::LeInteger(f, "MONITORAMENTO_BANCO", "QTDE_LOTE", 0), 900);

        // Our own write is seen too, and a file taken away reads as absent.
        THelperSystem::GravaInteger(f, "MONITORAMENTO_BANCO", "QTDE_LOTE", 300);
        // A write by this process must also replace what was parsed before.
        EXPECT_EQ(THelperSystem::LeInteger(f, "MONITORAMENTO_BANCO", "QTDE_LOTE", 0), 300);
        ASSERT_TRUE(QFile::remove(path(f)));
        // A removed file gives the default, not the last value parsed.
        EXPECT_EQ(THelperSystem::LeInteger(f, "MONITORAMENTO_BANCO", "QTDE_LOTE", 7), 7);
    }
}

// A settings file that is not an ordinary file (a link to a device, a FIFO) or that is far too
// large: reads give the defaults at once instead of hanging on the FIFO or filling the memory
// from /dev/zero, ProblemaLeitura says what it is, a write is refused naming the file, and
// what was there stays as it was.
TEST_F(SettingsFile, DevicesPipesAndHugeFilesAreRefusedWithoutHangingOrGrowing) {
    struct Caso {
        const char* nome;
        std::function<void(const QString& caminho)> prepara;
        const char* problema;
        bool link; // a link that must still lead where it did
    };
    // 8 bytes for the section and key, 2 MiB of ';' and the line end make the 2097161 the message
    // reports.
    const QByteArray grande = "[A]\nK=1\n" + QByteArray(2 * 1024 * 1024, ';') + "\n";
    const Caso casos[] = {
        {"zero.ini", [](const QString& c) { ASSERT_TRUE(QFile::link("/dev/zero", c)); },
         "não é um arquivo comum (é um dispositivo de caracteres)", true},
        {"full.ini", [](const QString& c) { ASSERT_TRUE(QFile::link("/dev/full", c)); },
         "não é um arquivo comum (é um dispositivo de caracteres)", true},
        {"fifo.ini", [](const QString& c) { ASSERT_EQ(::mkfifo(QFile::encodeName(c).constData(), 0600), 0); },
         "não é um arquivo comum (é um pipe)", false},
        {"grande.ini", [&](const QString& c) { put(grande, QFileInfo(c).fileName()); },
         "tem 2097161 bytes, mais que o limite de 1 MiB (1048576 bytes)", false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString nome = QString::fromLatin1(c.nome);
        c.prepara(path(nome));
        const QString alvoAntes = QFileInfo(path(nome)).symLinkTarget();

        // A FIFO with no writer would block a read, and /dev/zero never ends, so an immediate
        // default shows the file type and size are checked before reading.
        EXPECT_EQ(THelperSystem::LeString(nome, "A", "K", "padrão"), "padrão");
        EXPECT_EQ(THelperSystem::LeInteger(nome, "A", "K", 7), 7);
        // The same reason text follows the path in the write error below.
        EXPECT_EQ(THelperSystem::ProblemaLeitura(nome), QString::fromUtf8(c.problema));
        try {
            THelperSystem::GravaString(nome, "A", "K", "2");
            ADD_FAILURE() << "write succeeded";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Não foi possível gravar o arquivo de configuração %1: %2")
                                       .arg(path(nome), QString::fromUtf8(c.problema)));
        }
        if (c.link) {
            // The refused write must not replace the link with a regular file.
            EXPECT_EQ(QFileInfo(path(nome)).symLinkTarget(), alvoAntes);
        }
        if (nome == "grande.ini") {
            // The oversized file is left byte for byte as it was.
            EXPECT_EQ(take(nome), grande);
        }
    }
    // The devices themselves are untouched, and nothing was left beside them.
    struct stat st {};
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // Looks for names like full.tmp next to the devices, where a write through the link would have
    // put its side file.
    EXPECT_TRUE(QDir("/dev").entryList({"full.tmp*", "zero.tmp*"}, QDir::System | QDir::Files).isEmpty());
}

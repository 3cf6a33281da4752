/*
 * Checks THelperSystem::doGetBuildInfo, which reads a version record out of an ELF file. The
 * running test binary and the product executable must carry the build's version. objcopy adds
 * hand-made records as a section to a copy of a system program, to test parsing, padding and
 * rejection. Empty, truncated and non-ELF files must raise an Exception naming the file.
 */
#include "util/BuildVersion.h"
#include "util/Exception.h"
#include "util/THelperSystem.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The build's version text in the four-number form.
QString expectedVersion() {
    QStringList parts = QString(NORVALIS_EXPECTED_VERSION).split('.');
    while (parts.size() < 4)
        parts << "0";
    return parts.join('.');
}

// A real ELF file without a version record: a copy of a system program.
QString plainElf(const QTemporaryDir& dir) {
    // Returns an empty string when true is not on PATH or cannot be copied; callers then skip the
    // checks that need it.
    const QString source = QStandardPaths::findExecutable("true");
    const QString copy = dir.filePath("plain");
    if (source.isEmpty() || !QFile::copy(source, copy))
        return QString();
    return copy;
}

// The test fails both when no exception comes and when the message lacks the file path.
void expectNoVersion(const QString& file) {
    try {
        THelperSystem::doGetBuildInfo(file);
        ADD_FAILURE() << "no exception for " << file.toStdString();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.message().contains(file)) << e.what();
    }
}

} // namespace

TEST(BuildInfo, RunningExecutableCarriesTheBuildVersion) {
    EXPECT_EQ(THelperSystem::doGetBuildInfo(), expectedVersion());
    EXPECT_EQ(THelperSystem::doGetBuildInfo(QCoreApplication::applicationFilePath()), expectedVersion());
}

TEST(BuildInfo, NorvalisExecutableCarriesTheBuildVersion) {
    EXPECT_EQ(THelperSystem::doGetBuildInfo(NORVALIS_EXE), expectedVersion());
}

TEST(BuildInfo, VersionRecordsWrittenIntoAnotherElfFile) {
    QTemporaryDir dir;
    const QString objcopy = QStandardPaths::findExecutable("objcopy");
    const QString plain = plainElf(dir);
    if (objcopy.isEmpty() || plain.isEmpty())
        GTEST_SKIP() << "objcopy or a system ELF program is not available";
    // The accepted rows show the normalisation: leading zeros are dropped, missing parts are
    // padded, a trailing NUL is ignored, and each part may be at most 65535. More than four parts,
    // a non-digit, a sign, an empty version or another prefix must fail.
    const struct {
        QByteArray record;
        const char* expected; // nullptr: an error
    } rows[] = {
        {QByteArray(BuildVersion::MARKER) + "1.3.2.0", "1.3.2.0"},
        {QByteArray(BuildVersion::MARKER) + "2.10.0.15" + '\0', "2.10.0.15"},
        {QByteArray(BuildVersion::MARKER) + "1.3.2.123", "1.3.2.123"},
        {QByteArray(BuildVersion::MARKER) + "01.03.02.00", "1.3.2.0"},
        {QByteArray(BuildVersion::MARKER) + "1.4", "1.4.0.0"},
        {QByteArray(BuildVersion::MARKER) + "65535.0.0.1", "65535.0.0.1"},
        {QByteArray(BuildVersion::MARKER) + "1.65536.0.0", nullptr},
        {QByteArray(BuildVersion::MARKER) + "1.2.3.4.5", nullptr},
        {QByteArray(BuildVersion::MARKER) + "1.x", nullptr},
        {QByteArray(BuildVersion::MARKER) + "-1.0", nullptr},
        {QByteArray(BuildVersion::MARKER), nullptr},
        {"OUTRA_COISA=1.0.0.0", nullptr},
    };
    int n = 0;
    for (const auto& row : rows) {
        // Each row gets its own record file and ELF copy, numbered by n, so no case reuses another
        // case's output.
        const QString content = dir.filePath(QStringLiteral("record%1").arg(n));
        const QString elf = dir.filePath(QStringLiteral("elf%1").arg(n++));
        QFile f(content);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(row.record);
        f.close();
        const QString section = QStringLiteral("%1=%2").arg(BuildVersion::SECTION_NAME, content);
        // --add-section name=file puts the record bytes into the copy as a new section named
        // BuildVersion::SECTION_NAME.
        ASSERT_EQ(QProcess::execute(objcopy, {"--add-section", section, plain, elf}), 0);
        if (row.expected) {
            EXPECT_EQ(THelperSystem::doGetBuildInfo(elf), row.expected) << row.record.toStdString();
        } else {
            expectNoVersion(elf);
        }
    }
}

TEST(BuildInfo, FilesWithoutVersionGiveAClearError) {
    QTemporaryDir dir;
    expectNoVersion(dir.filePath("does-not-exist"));

    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    expectNoVersion(write("empty", QByteArray()));
    expectNoVersion(write("text", "NORVALIS_VERSION=9.9.9.9 but not an ELF file\n"));
    expectNoVersion(write("magic-only", "\x7F"
                                        "ELF"));
    // After valid class and byte-order bytes, the header is filled with 0xFF, so the offsets and
    // sizes read from it point far outside the file.
    expectNoVersion(write("garbage-elf", QByteArray("\x7F"
                                                    "ELF\x02\x01\x01") +
                                             QByteArray(200, '\xFF')));

    QFile self(QCoreApplication::applicationFilePath());
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    // Sizes 64 and 4096 keep little beyond the headers, while half and all but 100 bytes cut away
    // the section table that ELF files usually place at the end.
    const QByteArray whole = self.readAll();
    // Cut copies of a real executable: the section table is gone or damaged.
    for (qsizetype size : {qsizetype(64), qsizetype(4096), whole.size() / 2, whole.size() - 100})
        expectNoVersion(write(qPrintable(QStringLiteral("cut%1").arg(size)), whole.left(size)));

    const QString plain = plainElf(dir);
    // An unchanged copy of true has no version section.
    if (!plain.isEmpty())
        expectNoVersion(plain);
}

/*
 * Embeds the build's version record in its own ELF section and reads it back from an executable on
 * disk. ElfReader parses just enough of the ELF header and section table, 32- or 64-bit in either
 * byte order, to return at most MAX_RECORD bytes of the section named SECTION_NAME. Any parse
 * failure throws NoVersion. readFrom turns that into an empty record, then requires the MARKER
 * prefix and cuts the text at the first NUL.
 */
#include "util/BuildVersion.h"

#include "util/Exception.h"

#include <QFile>

#include <cstring>

#ifndef NORVALIS_VERSION_TEXT
#error "NORVALIS_VERSION_TEXT must be defined by the build"
#endif

// The version record itself. The library's link options name this symbol as
// undefined, so every executable linking the library pulls it in even though
// no code refers to it; "used"/"retain" keep it through section garbage collection.
#if defined(__has_attribute)
#if __has_attribute(retain)
#define NORVALIS_RETAIN __attribute__((retain))
#endif
#endif
#ifndef NORVALIS_RETAIN
#define NORVALIS_RETAIN
#endif

extern "C" __attribute__((used, section(".norvalis_version"), aligned(1)))
NORVALIS_RETAIN const char norvalis_version_marker[] = NORVALIS_VERSION_MARKER NORVALIS_VERSION_TEXT;

namespace {

// Upper bounds that keep a damaged or hostile file from making us read much.
constexpr quint64 MAX_SECTIONS = 1u << 16;
constexpr quint64 MAX_NAMES = 1u << 20;
// After the 17-byte marker, a 256-byte cap leaves at most 239 bytes of version text.
constexpr quint64 MAX_RECORD = 256;

struct NoVersion {};

class ElfReader {
  public:
    explicit ElfReader(QFile& file) : fFile(file) {}

    QByteArray versionSection() {
        // 64 bytes is the 64-bit ELF header size and 52 the 32-bit one, so shorter files are
        // rejected.
        const QByteArray ident = read(0, qMin<quint64>(64, quint64(fFile.size())));
        if (ident.size() < 52 || !ident.startsWith("\x7F"
                                                   "ELF"))
            throw NoVersion{};
        // Class byte 1 means 32-bit and 2 means 64-bit. Data byte 1 means little-endian and 2
        // big-endian. The next check rejects any other value.
        f64 = ident.at(4) == 2;
        fBig = ident.at(5) == 2;
        if ((ident.at(4) != 1 && !f64) || (ident.at(5) != 1 && !fBig))
            throw NoVersion{};
        const quint64 shoff = f64 ? num(ident, 0x28, 8) : num(ident, 0x20, 4);
        const quint64 shentsize = num(ident, f64 ? 0x3A : 0x2E, 2);
        quint64 shnum = num(ident, f64 ? 0x3C : 0x30, 2);
        quint64 shstrndx = num(ident, f64 ? 0x3E : 0x32, 2);
        // The entry size must cover a standard section header (40 or 64 bytes) so that field()
        // stays inside each entry.
        if (shoff == 0 || shentsize < (f64 ? 64u : 40u))
            throw NoVersion{};
        // Files with many sections keep the real counts in section 0.
        if (shnum == 0 || shstrndx == 0xFFFF) {
            const QByteArray first = read(shoff, shentsize);
            if (shnum == 0)
                shnum = field(first, 4);
            if (shstrndx == 0xFFFF)
                shstrndx = num(first, f64 ? 0x28 : 0x18, 4);
        }
        // The shstrndx < shnum check keeps header(shstrndx) inside the table read next.
        if (shnum == 0 || shnum > MAX_SECTIONS || shstrndx >= shnum)
            throw NoVersion{};
        // With at most 65536 entries of at most 65535 bytes, the product stays far below overflow.
        // read() rejects tables past the file's end.
        const QByteArray table = read(shoff, shnum * shentsize);
        const auto header = [&](quint64 i) {
            return table.mid(qsizetype(i * shentsize), qsizetype(shentsize));
        };

        const QByteArray strtab = header(shstrndx);
        if (field(strtab, 4) > MAX_NAMES)
            throw NoVersion{};
        const QByteArray names = read(field(strtab, 3), field(strtab, 4));

        for (quint64 i = 0; i < shnum; ++i) {
            const QByteArray sh = header(i);
            const quint64 nameOffset = num(sh, 0, 4);
            // QByteArray keeps its data NUL-terminated, so strcmp from an in-range offset stops
            // inside names.
            if (nameOffset >= quint64(names.size()))
                continue;
            if (std::strcmp(names.constData() + nameOffset, BuildVersion::SECTION_NAME) != 0)
                continue;
            const quint32 SHT_NOBITS = 8;
            // A NOBITS section occupies no file bytes, so its offset would point at unrelated
            // data.
            if (num(sh, 4, 4) == SHT_NOBITS)
                throw NoVersion{};
            return read(field(sh, 3), qMin(field(sh, 4), MAX_RECORD));
        }
        throw NoVersion{};
    }

  private:
    // Checking offset against the size first keeps size() - offset from wrapping. A short read is
    // rejected too.
    QByteArray read(quint64 offset, quint64 size) {
        if (offset > quint64(fFile.size()) || size > quint64(fFile.size()) - offset ||
            !fFile.seek(qint64(offset)))
            throw NoVersion{};
        QByteArray bytes = fFile.read(qint64(size));
        if (quint64(bytes.size()) != size)
            throw NoVersion{};
        return bytes;
    }

    quint64 num(const QByteArray& bytes, qsizetype at, int width) const {
        if (at < 0 || at + width > bytes.size())
            throw NoVersion{};
        quint64 value = 0;
        for (int i = 0; i < width; ++i) {
            // For little-endian input the bytes are taken from the highest address down. For
            // example, 34 12 with width 2 yields 0x1234.
            const quint64 byte = static_cast<unsigned char>(bytes.at(at + (fBig ? i : width - 1 - i)));
            value = (value << 8) | byte;
        }
        return value;
    }

    // Section header fields that are word-sized: 3 = sh_offset, 4 = sh_size.
    quint64 field(const QByteArray& sh, int which) const {
        if (f64)
            return num(sh, which == 3 ? 0x18 : 0x20, 8);
        return num(sh, which == 3 ? 0x10 : 0x14, 4);
    }

    QFile& fFile;
    // versionSection sets these before its first num() call. Every later read depends on them.
    bool f64 = false;
    bool fBig = false;
};

} // namespace

// Only a failure to open the file gets its own message. Every parse failure ends in "no version".
QString BuildVersion::readFrom(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Não foi possível ler a versão do arquivo %1: %2").arg(path, file.errorString()));
    QByteArray record;
    try {
        record = ElfReader(file).versionSection();
    } catch (const NoVersion&) {
        record.clear();
    }
    const qsizetype markerSize = qsizetype(sizeof MARKER - 1);
    if (!record.startsWith(QByteArrayView(MARKER, markerSize)))
        throw Exception(QStringLiteral("O arquivo %1 não contém informação de versão").arg(path));
    QByteArray text = record.sliced(markerSize);
    // A record cut by MAX_RECORD may hold no NUL, in which case all of the remainder is kept.
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return QString::fromUtf8(text);
}

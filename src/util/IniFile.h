#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The text of one Windows-style settings file, edited line by line.
//
// A write changes or adds exactly one line; every other line keeps its bytes,
// so comments, blank lines, the line ends (CR LF or LF), the byte-order mark and
// text in the Windows code page survive a write untouched. Lines are decoded as
// UTF-8 when they are valid UTF-8 and as Windows-1252 otherwise, which covers the
// files that Windows editors and the Windows builds of the monitor leave behind.
class IniFile {
  public:
    explicit IniFile(const QByteArray& bytes = QByteArray());

    // Value of the first key named key in the first section named section, both
    // compared without regard to case. Blanks around the value are removed, and so
    // are the quotation marks of a value wholly enclosed in matching ' or ".
    std::optional<QString> value(const QString& section, const QString& key) const;

    // Replaces the value of the key, or adds the key (and the section) when absent.
    // New text is written as UTF-8. Raises Exception for a name or value that could
    // not be read back as written (a line break, an empty name, ']' in a section
    // name, '=' in a key name).
    void setValue(const QString& section, const QString& key, const QString& value);

    // Whether some section holds a key of this name (case-insensitive).
    bool hasKey(const QString& key) const;

    QByteArray toBytes() const;

  private:
    enum class Kind { Other, Section, Key };
    struct Line {
        QByteArray text; // bytes without the line end
        QByteArray eol;  // "\r\n", "\n" or empty for an unterminated last line
    };
    struct Parsed {
        Kind kind = Kind::Other;
        QString name;             // section or key name
        QString value;            // key value, unquoted
        qsizetype valueStart = 0; // byte offset in Line::text where the value begins
    };
    // The section's first header line and the line after its last line.
    struct Span {
        qsizetype header = -1;
        qsizetype end = -1;
    };

    static Parsed parse(const QByteArray& text);
    Span findSection(const QString& section) const;
    qsizetype findKey(const Span& span, const QString& key) const;
    QByteArray lineEnd() const;
    void insertLine(qsizetype at, const QByteArray& text);

    enum class Encoding { Bytes, Utf16LE, Utf16BE };
    Encoding fEncoding = Encoding::Bytes;
    bool fBom = false;
    QList<Line> fLines;
};

// Windows-1252 bytes to text; the five unassigned codes map to the C1 controls
// of the same value, as Windows itself does.
QString decodeWindows1252(QByteArrayView bytes);
// Valid UTF-8 (no overlong forms, surrogates or codes above U+10FFFF).
bool isValidUtf8(QByteArrayView bytes);

#pragma once
#include <QByteArray>
#include <QString>
#include <QStringView>

// Compact streaming JSON writer. Members appear in the order they are written.
// String escapes: '"', '\\' and '/' get a reverse solidus; \b \f \n \r \t;
// any other control character as \u00XX; everything else as itself (UTF-8).
class TJsonWriter {
  public:
    TJsonWriter& beginObject();
    TJsonWriter& endObject();
    TJsonWriter& beginArray();
    TJsonWriter& endArray();
    // Starts a member inside an object; the next value or container is its value.
    TJsonWriter& key(QStringView name);
    TJsonWriter& value(QStringView text);
    // key + string value in one call.
    TJsonWriter& member(QStringView name, QStringView text);

    // The document so far, as UTF-8 bytes and as text.
    const QByteArray& utf8() const;
    QString text() const { return QString::fromUtf8(utf8()); }
    void reserve(qsizetype bytes) { fOut.reserve(bytes); }

    // A point of the document to come back to: what was written after it can be taken
    // back whole (a record whose row turned out unreadable halfway).
    struct TMarca {
        qsizetype tamanho = 0;
        QByteArray abertos;
        bool depoisDeChave = false;
    };
    TMarca marca() const { return {fLength, fHasElement, fAfterKey}; }
    void volta(const TMarca& aMarca) {
        fLength = aMarca.tamanho;
        fHasElement = aMarca.abertos;
        fAfterKey = aMarca.depoisDeChave;
    }

    // Appends the escaped form of text (without quotes) to out.
    static void appendEscaped(QByteArray& out, QStringView text);

  private:
    void separator();
    // Checks that a member may start here and marks the object as holding one;
    // true when a comma must come first.
    bool startMember(QStringView name);
    // Writes text escaped, between quotation marks.
    void quoted(QStringView text);
    // Where `bytes` more bytes may be written; done() then records how far they went.
    char* room(qsizetype bytes) {
        if (fLength + bytes > fOut.size())
            grow(bytes);
        return fOut.data() + fLength;
    }
    void grow(qsizetype bytes);
    void done(const char* end) { fLength = end - fOut.constData(); }
    void put(char c) { *room(1) = c, ++fLength; }

    // The text is written straight into fOut, whose size runs ahead of it: fLength
    // counts the bytes written. utf8() cuts fOut back to them.
    mutable QByteArray fOut;
    qsizetype fLength = 0;
    // One flag per open container: whether it already holds an element.
    QByteArray fHasElement;
    bool fAfterKey = false;
};

#pragma once
#include <QByteArray>
#include <QString>

// Text that reaches us as bytes in a known character set. Firebird columns and
// text BLOBs declared without a character set (NONE) hold whatever bytes the
// writing program used; on Brazilian point-of-sale machines that is
// Windows-1252, so NONE text is read in the connection's legacy character set.
class TCharset {
  public:
    enum TTipo { csUTF8, csWIN1252, csISO8859_1 };

    // The CHARSET setting: empty gives WIN1252; WIN1252, ISO8859_1 and UTF8
    // (upper or lower case, also CP1252, LATIN1 and UTF-8). Raises Exception
    // "Conjunto de caracteres não suportado: X" for anything else.
    static TTipo DoNome(const QString& ANome);
    static QString Nome(TTipo ATipo);

    // Never yields invalid text: malformed UTF-8 becomes U+FFFD, and the five
    // bytes Windows-1252 leaves undefined become the C1 controls of the same number.
    static QString Decodificar(const QByteArray& ABytes, TTipo ATipo);
    // Characters the set cannot hold become '?'.
    static QByteArray Codificar(QStringView ATexto, TTipo ATipo);

    // How bytes of the Firebird character set number AId are read on a
    // connection whose NONE text is in ALegado. The connection asks the
    // server for UTF8, so declared sets arrive transliterated; only NONE
    // (and text BLOBs, which keep their own set) need a choice here.
    static TTipo DoFirebird(int AId, TTipo ALegado);
    static constexpr int FB_NONE = 0;
    static constexpr int FB_OCTETS = 1;
};

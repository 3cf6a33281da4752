/*
 * Splits a statement text into runs of plain text and named markers in one left-to-right scan,
 * then rebuilds the text with its markers in a chosen placeholder style. Analisar copies quoted
 * text, comments, dollar-quoted bodies and "::" whole into the pending plain run, so nothing
 * inside them becomes a marker. Each ":name" closes that run and adds a piece holding its distinct
 * parameter index. Texto only walks the pieces Analisar built, so it needs an analysed object.
 */
#include "db/TMarcadoresSQL.h"

namespace {

bool isNameStart(QChar c) {
    return c.isLetter() || c == u'_';
}

bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

} // namespace

TMarcadoresSQL TMarcadoresSQL::Analisar(const QString& ASQL) {
    TMarcadoresSQL result;
    QString plain;
    const qsizetype n = ASQL.size();
    qsizetype i = 0;

    auto copyUntil = [&](qsizetype end) {
        plain += QStringView(ASQL).mid(i, end - i);
        i = end;
    };

    while (i < n) {
        const QChar c = ASQL.at(i);
        // An unclosed quote runs to the end of the text through qMin; 'it''s' stays one piece
        // because a doubled quote skips two characters.
        if (c == u'\'' || c == u'"') {
            // Quoted text or identifier; a doubled quote stays inside.
            qsizetype j = i + 1;
            while (j < n) {
                if (ASQL.at(j) == c) {
                    if (j + 1 < n && ASQL.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            copyUntil(qMin(j + 1, n));
        } else if (c == u'-' && i + 1 < n && ASQL.at(i + 1) == u'-') {
            // The comment is copied up to, not including, its newline, which the next pass copies
            // as an ordinary character.
            qsizetype j = ASQL.indexOf(u'\n', i);
            copyUntil(j < 0 ? n : j);
        } else if (c == u'/' && i + 1 < n && ASQL.at(i + 1) == u'*') {
            qsizetype j = ASQL.indexOf(QStringLiteral("*/"), i + 2);
            copyUntil(j < 0 ? n : j + 2);
        } else if (c == u'$' && (i == 0 || !isNameChar(ASQL.at(i - 1)))) {
            // PostgreSQL dollar quoting: $tag$ ... $tag$ (the tag may be empty).
            qsizetype j = i + 1;
            while (j < n && (ASQL.at(j).isLetterOrNumber() || ASQL.at(j) == u'_'))
                ++j;
            // A non-empty tag that starts with a digit is refused, so "$1" is copied one character
            // at a time and is not taken as a dollar quote.
            if (j < n && ASQL.at(j) == u'$' && !(j > i + 1 && ASQL.at(i + 1).isDigit())) {
                const QString tag = ASQL.mid(i, j - i + 1);
                const qsizetype close = ASQL.indexOf(tag, j + 1);
                // An unclosed tag copies the rest of the text.
                copyUntil(close < 0 ? n : close + tag.size());
            } else {
                copyUntil(i + 1);
            }
        } else if (c == u':' && i + 1 < n && ASQL.at(i + 1) == u':') {
            // Both colons are copied at once, so the second one is never seen as the start of a
            // marker.
            copyUntil(i + 2);
        } else if (c == u':' && i + 1 < n && isNameStart(ASQL.at(i + 1))) {
            qsizetype j = i + 1;
            // A marker name stops at '$', which isNameChar would accept.
            while (j < n && (ASQL.at(j).isLetterOrNumber() || ASQL.at(j) == u'_'))
                ++j;
            const QString name = ASQL.mid(i + 1, j - i - 1);
            int index = -1;
            // Names match without regard to case, so ":Id" and ":ID" share one index.
            for (int k = 0; k < result.fNomes.size(); ++k) {
                if (result.fNomes.at(k).compare(name, Qt::CaseInsensitive) == 0) {
                    index = k;
                    break;
                }
            }
            if (index < 0) {
                index = static_cast<int>(result.fNomes.size());
                result.fNomes.append(name);
            }
            // An empty run is not stored, so two adjacent markers leave no empty piece between
            // them.
            if (!plain.isEmpty())
                result.fTrechos.push_back({plain, -1});
            plain.clear();
            result.fTrechos.push_back({QString(), index});
            result.fOcorrencias.push_back(index);
            i = j;
        } else {
            copyUntil(i + 1);
        }
    }
    if (!plain.isEmpty())
        result.fTrechos.push_back({plain, -1});
    return result;
}

QString TMarcadoresSQL::Texto(TEstilo AEstilo) const {
    QString out;
    int occurrence = 0;
    for (const TTrecho& t : fTrechos) {
        if (t.parametro < 0) {
            out += t.texto;
            continue;
        }
        ++occurrence;
        switch (AEstilo) {
        case TEstilo::Interrogacao:
            out += u'?';
            break;
        case TEstilo::Numerado:
            // For "a=:x or b=:y or c=:x" this gives $1, $2, $1, Nomeado gives :p1, :p2, :p3, and
            // Interrogacao gives ?, ?, ?.
            out += u'$' + QString::number(t.parametro + 1);
            break;
        case TEstilo::Nomeado:
            out += QStringLiteral(":p") + QString::number(occurrence);
            break;
        }
    }
    return out;
}

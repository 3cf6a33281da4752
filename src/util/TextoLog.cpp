#include "util/TextoLog.h"

namespace TextoLog {

namespace {

QString hex(char16_t c, int digitos) {
    return QStringLiteral("%1").arg(uint(c), digitos, 16, QLatin1Char('0')).toUpper();
}

bool letra(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A character of a URI scheme after its first letter.
bool deEsquema(QChar c) {
    return letra(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// Where an address's authority ends: its path, query or fragment, or a character that no
// address holds unencoded (the quotes and blanks around it in a message).
bool fimDaAutoridade(QChar c) {
    return c == u'/' || c == u'?' || c == u'#' || c == u'"' || c == u'<' || c == u'>' || c.isSpace();
}

} // namespace

QString id(const QString& AId) {
    QString out;
    out.reserve(qMin(AId.size(), LIMITE_ID) + 3);
    for (qsizetype i = 0; i < AId.size(); ++i) {
        const char16_t c = AId.at(i).unicode();
        QString peca;
        if (c == u'\\')
            peca = QStringLiteral("\\\\");
        else if (c == u'\n')
            peca = QStringLiteral("\\n");
        else if (c == u'\r')
            peca = QStringLiteral("\\r");
        else if (c == u'\t')
            peca = QStringLiteral("\\t");
        else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            peca = QStringLiteral("\\x") + hex(c, 2);
        else if (c == 0x2028 || c == 0x2029)
            peca = QStringLiteral("\\u") + hex(c, 4);
        else if (QChar::isHighSurrogate(c) && i + 1 < AId.size() && AId.at(i + 1).isLowSurrogate())
            peca = AId.mid(i++, 2); // a character outside the BMP is never cut in half
        else
            peca = QChar(c);
        if (out.size() + peca.size() > LIMITE_ID)
            return out + QStringLiteral("...");
        out += peca;
    }
    return out;
}

QString semCredenciais(const QString& ATexto) {
    QString out;
    bool oculto = false;
    qsizetype copiado = 0;
    qsizetype de = 0;
    for (;;) {
        const qsizetype marca = ATexto.indexOf(QStringLiteral("://"), de);
        if (marca < 0)
            break;
        de = marca + 3;
        // A scheme before it: a letter, then letters, digits, '+', '-' or '.'.
        qsizetype inicioEsquema = marca;
        while (inicioEsquema > 0 && deEsquema(ATexto.at(inicioEsquema - 1)))
            --inicioEsquema;
        while (inicioEsquema < marca && !letra(ATexto.at(inicioEsquema)))
            ++inicioEsquema;
        if (inicioEsquema == marca)
            continue;
        const qsizetype inicio = marca + 3;
        qsizetype fim = inicio;
        qsizetype arroba = -1;
        for (; fim < ATexto.size() && !fimDaAutoridade(ATexto.at(fim)); ++fim)
            if (ATexto.at(fim) == u'@')
                arroba = fim;
        if (arroba < 0)
            continue;
        out += QStringView(ATexto).mid(copiado, inicio - copiado);
        out += QStringLiteral("***");
        oculto = true;
        copiado = arroba;
        de = fim;
    }
    if (!oculto)
        return ATexto;
    out += QStringView(ATexto).mid(copiado);
    return out;
}

} // namespace TextoLog

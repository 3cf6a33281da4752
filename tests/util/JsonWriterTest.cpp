/*
 * Checks TJsonWriter, which builds compact JSON text. appendEscaped turns a string into escaped
 * UTF-8, and chained begin, key, member, value and end calls lay out objects and arrays in call
 * order. Exact bytes are compared, output is parsed back with Qt's strict parser, and calls made
 * out of order must throw Exception.
 */
#include "util/Exception.h"
#include "util/TJsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
// Starts from an empty buffer, so each row's expected bytes are exactly what one call adds.
QByteArray escaped(const QString& text) {
    QByteArray out;
    TJsonWriter::appendEscaped(out, text);
    return out;
}
} // namespace

TEST(JsonWriter, EscapesExactlyTheNamedCharacters) {
    const struct {
        QString in;
        QByteArray out;
    } rows[] = {
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"/", "\\/"},
        {"<nfeProc></nfeProc>", "<nfeProc><\\/nfeProc>"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {QString(QChar(1)), "\\u0001"},
        {QString(QChar(0)), "\\u0000"},
        {QString(QChar(0x1F)), "\\u001f"},
        {QString(QChar(0x7F)), "\x7F"},
        {"ação Ç", "a\xC3\xA7\xC3\xA3o \xC3\x87"},
        {"€", "\xE2\x82\xAC"},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80"},
        {QString(QChar(0xD800)), "\xEF\xBF\xBD"}, // a lone surrogate has no UTF-8 form
        {"'", "'"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(escaped(row.in), row.out) << row.out.toStdString();
}

TEST(JsonWriter, CompactDocumentInInsertionOrder) {
    TJsonWriter w;
    // Members come out in call order, not sorted: the expected text has "z" before "a".
    w.beginObject().member(u"cnpj", u"12345678000190").key(u"vendas").beginArray();
    w.beginObject().member(u"id", u"1").member(u"observacao", u"").key(u"itens").beginArray().endArray();
    w.key(u"pagamentos")
        .beginArray()
        .beginObject()
        .member(u"z", u"1")
        .member(u"a", u"2")
        .endObject()
        .endArray();
    w.endObject();
    w.beginObject().member(u"id", u"2").endObject();
    w.endArray().endObject();
    EXPECT_EQ(w.utf8(),
              QByteArray(R"({"cnpj":"12345678000190","vendas":[{"id":"1","observacao":"","itens":[],)"
                         R"("pagamentos":[{"z":"1","a":"2"}]},{"id":"2"}]})"));
    EXPECT_EQ(w.text(), QString::fromUtf8(w.utf8()));
}

// Every code below 0x80, plus accents, a four-byte character and a closing tag, must be read back
// unchanged as a key and as a value.
TEST(JsonWriter, EveryTextSurvivesAStrictParser) {
    QString all;
    for (char16_t c = 0; c < 0x80; ++c)
        all += QChar(c);
    all += "çãé€\xF0\x9F\x98\x80 </xml>";
    TJsonWriter w;
    w.beginObject().member(all, all).key(u"lista").beginArray().value(all).value(u"").endArray().endObject();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(w.utf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(doc.object().value(all).toString(), all);
    EXPECT_EQ(doc.object().value("lista").toArray().at(0).toString(), all);
    EXPECT_EQ(doc.object().value("lista").toArray().at(1).toString(), "");
}

// Each line breaks one rule: an empty key, a value with no key, a key inside an array, a closer of
// the wrong kind, closing while a key waits, and a second top-level value.
TEST(JsonWriter, MisuseRaises) {
    EXPECT_THROW(TJsonWriter().beginObject().key(u""), Exception);
    EXPECT_THROW(TJsonWriter().beginObject().value(u"sem chave"), Exception);
    EXPECT_THROW(TJsonWriter().beginArray().key(u"k"), Exception);
    EXPECT_THROW(TJsonWriter().beginObject().endArray(), Exception);
    EXPECT_THROW(TJsonWriter().beginArray().endObject(), Exception);
    EXPECT_THROW(TJsonWriter().beginObject().key(u"k").endObject(), Exception);
    EXPECT_THROW(TJsonWriter().beginObject().endObject().beginObject(), Exception);
}

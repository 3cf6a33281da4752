/*
 * Checks the text forms that ValueForms produces: numbers in a fixed general notation, date and
 * time texts, comma-to-dot and line-break rewrites, MIME Base64 lines and form percent-encoding.
 * Each test compares outputs with literal expected strings, mostly from tables of rows, so a
 * failing row names itself through the streamed text.
 */
#include "util/ValueForms.h"

#include <QJsonDocument>
#include <QLocale>
#include <QRandomGenerator>
#include <clocale>
#include <gtest/gtest.h>

using namespace ValueForms;

// The rows pin the switch to exponent form: 123456789012345 has 15 digits and stays plain while
// 1E15 does not, and 0.0001 stays plain while 0.00001 becomes 1E-5; exponents use an uppercase E
// with no plus sign or leading zeros, and negative zero loses its sign.
TEST(ValueForms, FloatTextIsShortestGeneralFormWith15Digits) {
    const struct {
        double value;
        const char* text;
    } rows[] = {
        {12.5, "12.5"},
        {100, "100"},
        {0.1 + 0.2, "0.3"},
        {1e20, "1E20"},
        {1.5e-7, "1.5E-7"},
        {-2.25, "-2.25"},
        {0.0, "0"},
        {-0.0, "0"},
        {1e15, "1E15"},
        {123456789012345.0, "123456789012345"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {1234.5678, "1234.5678"},
        {-1.25e-10, "-1.25E-10"},
        {1.7976931348623157e308, "1.79769313486232E308"},
    };
    // Qt applications switch the C library to the user's locale; a decimal comma
    // there must not leak into the text.
    std::setlocale(LC_ALL, "pt_BR.UTF-8");
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    for (const auto& row : rows)
        EXPECT_EQ(floatText(row.value), row.text) << row.text;
    // EXPECT rather than ASSERT inside the loop keeps a failing row from skipping this restore, so
    // later tests do not run under the Brazilian locale.
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
}

TEST(ValueForms, DateTimeTexts) {
    const QDateTime afternoon(QDate(2024, 3, 5), QTime(14, 7, 9));
    const QDateTime midnight(QDate(2024, 3, 5), QTime(0, 0, 0));
    const QDateTime justAfterMidnight(QDate(2024, 3, 5), QTime(0, 0, 0, 1));
    const QDateTime lastSecond(QDate(2024, 12, 31), QTime(23, 59, 59));

    EXPECT_EQ(formattedDateTime(afternoon), "2024-03-05 14:07:09");
    EXPECT_EQ(formattedDateTime(lastSecond), "2024-12-31 23:59:59");
    EXPECT_EQ(formattedDateTime(zeroDateTime()), "1899-12-30 00:00:00");
    // A default-constructed, invalid QDateTime is expected to print the same 1899-12-30 date as
    // zeroDateTime().
    EXPECT_EQ(formattedDateTime(QDateTime()), "1899-12-30 00:00:00");

    EXPECT_EQ(timestampText(afternoon), "05/03/2024 14:07:09");
    // The time part is dropped only at exactly midnight: one millisecond later keeps it, even
    // though it then prints as 00:00:00.
    EXPECT_EQ(timestampText(midnight), "05/03/2024");
    EXPECT_EQ(timestampText(justAfterMidnight), "05/03/2024 00:00:00");
    EXPECT_EQ(timestampText(lastSecond), "31/12/2024 23:59:59");
    EXPECT_EQ(timestampText(zeroDateTime()), "30/12/1899");
}

TEST(ValueForms, TextForms) {
    EXPECT_EQ(decimalText("12,5"), "12.5");
    EXPECT_EQ(decimalText("1,234,5"), "1.234.5");
    EXPECT_EQ(decimalText("7"), "7");
    EXPECT_EQ(joinedDateTime("2024-03-05 14:07:09.0000"), "2024-03-05 14:07:09");
    EXPECT_EQ(joinedDateTime("2024-03-05 14:07:09.1234"), "2024-03-05 14:07:09.1234");
    EXPECT_EQ(joinedDateTime(""), "");
    // Each CR and each LF becomes one blank, so a CR LF pair turns into two.
    EXPECT_EQ(flatten("linha 1\r\nlinha 2"), "linha 1  linha 2");
    EXPECT_EQ(flatten("a\nb\rc\n\r"), "a b c  ");
    EXPECT_EQ(flatten("sem quebra"), "sem quebra");
}

TEST(ValueForms, Base64LinesOfExactly76Characters) {
    EXPECT_EQ(base64Mime(QByteArray()), QByteArray());
    EXPECT_EQ(base64Mime(QByteArray(57, 'x')).size(), 76); // 57 bytes: one full line, no break
    EXPECT_FALSE(base64Mime(QByteArray(57, 'x')).contains('\n'));
    // 58 bytes make 80 Base64 characters, so the break falls after character 76 and the last line
    // holds 4.
    EXPECT_EQ(base64Mime(QByteArray(58, 'x')), QByteArray(58, 'x').toBase64().insert(76, "\r\n"));

    // A fixed seed keeps the 5000 bytes the same on every run; they encode to 6668 characters,
    // which is 87 full lines plus a last line of 56.
    QByteArray payload(5000, Qt::Uninitialized);
    QRandomGenerator rng(7);
    for (char& c : payload)
        c = char(rng.bounded(256));
    const QByteArray encoded = base64Mime(payload);
    EXPECT_FALSE(encoded.endsWith("\r\n"));
    const QList<QByteArray> lines = encoded.split('\n');
    ASSERT_GT(lines.size(), 1);
    QByteArray joined;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        QByteArray line = lines[i];
        if (!last) {
            // Splitting at LF leaves the CR of each CR LF at the end of the line before it.
            ASSERT_TRUE(line.endsWith('\r'));
            line.chop(1);
            EXPECT_EQ(line.size(), 76) << "line " << i;
        } else {
            EXPECT_GT(line.size(), 0);
            EXPECT_LE(line.size(), 76);
        }
        joined += line;
    }
    EXPECT_EQ(QByteArray::fromBase64(joined, QByteArray::AbortOnBase64DecodingErrors), payload);
}

TEST(ValueForms, PercentEncodingKeepsOnlyLettersDigitsAndThreeMarks) {
    const struct {
        QByteArray in;
        const char* out;
    } rows[] = {
        {"AZaz09-._", "AZaz09-._"},
        {"a b", "a%20b"},
        {"\r\n", "%0D%0A"},
        {"+/=", "%2B%2F%3D"},
        {"~*'()!", "%7E%2A%27%28%29%21"},
        {"\xC3\xA7", "%C3%A7"},
        {QByteArray("\0\xFF", 2), "%00%FF"},
        {"{\"cnpj\":\"1\"}", "%7B%22cnpj%22%3A%221%22%7D"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(percentEncodeForm(row.in), QByteArray(row.out)) << row.out;
}

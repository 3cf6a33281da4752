#include "TempSettings.h"

#include "util/Exception.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

namespace {

QString randomText(QRandomGenerator& rng, int length) {
    QString text;
    for (int i = 0; i < length; ++i)
        text += QChar(char16_t(rng.bounded(1, 255))); // codes 1 to 254
    return text;
}

bool isUpperHex(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(?:[0-9A-F]{2})+$"));
    return form.match(text).hasMatch();
}

} // namespace

using Scrambler = TempSettings;

TEST_F(Scrambler, RoundTripOverRandomTexts) {
    QRandomGenerator rng(20240305);
    // The build's key (95 characters) and two short keys, so that texts of up to
    // 200 characters wrap around each key at least once.
    const QString keys[] = {Deployment::chaveCriptografia(), QStringLiteral("K"), QStringLiteral("AB 9")};
    for (const QString& key : keys) {
        for (int n = 0; n < 400; ++n) {
            const QString clear = randomText(rng, n < 200 ? n + 1 : int(rng.bounded(1, 201)));
            const QString scrambled = THelperSystem::doCrypt("C", clear, key);
            ASSERT_TRUE(isUpperHex(scrambled)) << scrambled.toStdString();
            ASSERT_EQ(scrambled.size(), 2 + 2 * clear.size());
            ASSERT_EQ(THelperSystem::doCrypt("D", scrambled, key), clear);
            ASSERT_EQ(THelperSystem::doCrypt("D", scrambled.toLower(), key), clear);
        }
    }
}

TEST_F(Scrambler, DeploymentKeyIsUsedAndCanBeConfigured) {
    const QString scrambled = THelperSystem::doCrypt("C", "senha123");
    EXPECT_EQ(THelperSystem::doCrypt("D", scrambled), "senha123");
    EXPECT_EQ(THelperSystem::doCrypt("D", scrambled, Deployment::chaveCriptografia()), "senha123");

    put("[NUVEM]\nCHAVE_CRIPTOGRAFIA=ZZZ 123\n");
    const QString other = THelperSystem::doCrypt("C", "senha123");
    EXPECT_EQ(THelperSystem::doCrypt("D", other, "ZZZ 123"), "senha123");
    EXPECT_NE(THelperSystem::doCrypt("D", scrambled), "senha123");
}

TEST_F(Scrambler, SameTextScramblesDifferentlyEachTime) {
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const QString s = THelperSystem::doCrypt("C", "secret");
        EXPECT_EQ(THelperSystem::doCrypt("D", s), "secret");
        seen.insert(s);
    }
    EXPECT_GT(seen.size(), 1);
}

// Worked by hand with the one-character key "K" (code 75):
//   offset 0x10, 'a' (97): (97 + 16) mod 255 = 113, 113 xor 75 = 58 = 0x3A.
//   offset 0xF0, 'a': (97 + 240) mod 255 = 82, 82 xor 75 = 25 = 0x19; unscrambling
//   takes the "value <= offset" branch: 82 + 255 - 240 = 97.
TEST_F(Scrambler, UnscramblesHandWorkedValues) {
    const struct {
        const char* scrambled;
        const char* clear;
    } rows[] = {
        {"103A", "a"},  {"103a", "a"}, {"F019", "a"},
        {"10A", "1"},   // three characters: the third is a one-digit pair (10 xor 75 = 65, 65 - 16 = 49)
        {"103AZ", "a"}, // odd length of five or more: the last character is never read
    };
    for (const auto& row : rows)
        EXPECT_EQ(THelperSystem::doCrypt("D", row.scrambled, "K"), row.clear) << row.scrambled;
}

TEST_F(Scrambler, MalformedScrambledTextRaises) {
    for (const char* bad : {"1", "12", "ZZ3A", "10ZZ", "103A1G", "10 A", "0x3A"})
        EXPECT_THROW(THelperSystem::doCrypt("D", bad), Exception) << bad;
}

TEST_F(Scrambler, OnlyUpperCaseCAndDActOnNonEmptyText) {
    for (const char* action : {"c", "d", "X", "", "CD", " C"})
        EXPECT_EQ(THelperSystem::doCrypt(action, "secret"), "") << action;
    EXPECT_EQ(THelperSystem::doCrypt("C", ""), "");
    EXPECT_EQ(THelperSystem::doCrypt("D", ""), "");
}

TEST_F(Scrambler, UnusableKeyRaises) {
    EXPECT_THROW(THelperSystem::doCrypt("C", "x", ""), Exception);
    EXPECT_THROW(THelperSystem::doCrypt("C", "x", QStringLiteral("chave €")), Exception);
}

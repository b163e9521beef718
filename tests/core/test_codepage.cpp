// Windows-1251 <-> UTF-8 conversion and case-insensitive comparison.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>

#include "core/codepage.h"

namespace {

using core::cp1251ToUtf8;
using core::utf8ToCp1251;

std::string allBytes()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

TEST(Codepage, EveryByteSurvivesTheRoundTripThroughUtf8)
{
    const std::string bytes = allBytes();
    EXPECT_EQ(utf8ToCp1251(cp1251ToUtf8(bytes)), bytes);

    std::set<char32_t> codePoints;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const char32_t cp = core::cp1251ToUnicode(byte);
        EXPECT_TRUE(codePoints.insert(cp).second) << "byte " << b << " shares its code point";
        EXPECT_EQ(static_cast<unsigned char>(core::unicodeToCp1251(cp)), byte) << "byte " << b;
    }
}

// `text` converted by the C library's iconv, or nothing when it stops at a byte or character
// that the target has none for.
std::optional<std::string> iconvConvert(const char* to, const char* from, const std::string& text)
{
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert from " << from << " to " << to;
        return std::nullopt;
    }
    std::string in = text;
    std::string out(4 * text.size() + 4, '\0');
    char* inAt = in.data();
    std::size_t inLeft = in.size();
    char* outAt = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(cd, &inAt, &inLeft, &outAt, &outLeft);
    const int error = errno;
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1)) {
        EXPECT_EQ(error, EILSEQ) << "iconv failed otherwise than on a character it has no mapping for";
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
}

TEST(Codepage, TableAgreesWithTheCLibraryForEveryByte)
{
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::optional<std::string> utf8 = iconvConvert("UTF-8", "CP1251", byte);
        if (!utf8) {
            // 0x98 is the one byte the code page leaves undefined, so the C library has no
            // character for it; our table's U+0098 for it only keeps every byte string
            // through a round trip, and there is nothing to compare it with.
            EXPECT_EQ(b, 0x98) << "the C library has no character for byte " << b;
            continue;
        }
        EXPECT_EQ(cp1251ToUtf8(byte), *utf8) << "byte " << b;
        EXPECT_EQ(utf8ToCp1251(*utf8), byte) << "byte " << b;
        EXPECT_EQ(iconvConvert("CP1251", "UTF-8", cp1251ToUtf8(byte)), std::optional(byte)) << "byte " << b;
    }
}

TEST(Codepage, KnownCharacters)
{
    struct Case {
        unsigned char byte;
        std::string utf8;
    };
    const Case cases[] = {
        {0x41, "A"}, {0xC0, "А"}, {0xDF, "Я"},      {0xE0, "а"},
        {0xFF, "я"}, {0xA8, "Ё"}, {0xB8, "ё"},      {0xB9, "№"},
        {0x88, "€"}, {0x96, "–"}, {0xA0, "\u00A0"}, {0x98, "\u0098"},
        {0xD1, "С"}, {0xFB, "ы"}, {0xF0, "р"},      {0x00, std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        const std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(cp1251ToUtf8(byte), c.utf8) << "byte " << int(c.byte);
        EXPECT_EQ(utf8ToCp1251(c.utf8), byte) << "byte " << int(c.byte);
    }
    EXPECT_EQ(utf8ToCp1251("Сыр"), "\xD1\xFB\xF0");
}

TEST(Codepage, UnmappableAndMalformedInputBecomesQuestionMarks)
{
    struct Case {
        const char* name;
        std::string utf8;
        std::string expected;
    };
    const Case cases[] = {
        {"latin-1 letter", "a\u00E4b", "a?b"},
        {"CJK", "\u4E2D", "?"},
        {"four-byte emoji", "x\U0001F600y", "x?y"},
        {"C1 control other than U+0098", "\u0080", "?"},
        {"lone continuation byte", "\x80z", "?z"},
        {"lead byte cut short by ASCII", "\xD0z", "?z"},
        {"lead byte at the end", "ab\xD0", "ab?"},
        {"three-byte sequence cut short", "\xE2\x82z", "?z"},
        {"invalid lead byte", "\xFF\xFE", "??"},
        {"overlong slash", "\xC0\xAF", "?"},
        {"overlong three-byte", "\xE0\x80\xAF", "?"},
        {"surrogate half", "\xED\xA0\x80", "?"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "?"},
        {"valid Cyrillic after a broken one", "\xD0\xD0\x96", "?\xC6"},  // Ж
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8ToCp1251(c.utf8), c.expected) << c.name;
}

// Lower case by the Unicode rules for the letters that the code page holds: Latin A-Z,
// Cyrillic А-Я, the Cyrillic capitals U+0400..U+040F and Ґ. Everything else folds to itself.
char32_t unicodeLower(char32_t cp)
{
    if (cp >= U'A' && cp <= U'Z')
        return cp + 0x20;
    if (cp >= 0x0410 && cp <= 0x042F)
        return cp + 0x20;
    if (cp >= 0x0400 && cp <= 0x040F)
        return cp + 0x50;
    if (cp == 0x0490)
        return 0x0491;
    return cp;
}

TEST(Codepage, FoldCaseAgreesWithUnicodeForEveryByte)
{
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const char32_t lower = unicodeLower(core::cp1251ToUnicode(byte));
        EXPECT_EQ(core::foldCase1251(byte), static_cast<unsigned char>(core::unicodeToCp1251(lower)))
            << "byte " << b;
    }
    EXPECT_EQ(core::foldCase1251(0xA8), 0xB8);  // Ё -> ё
    EXPECT_EQ(core::foldCase1251(0xB8), 0xB8);
    EXPECT_EQ(core::foldCase1251(0xC5), 0xE5);  // Е -> е, not ё
}

TEST(Codepage, PrefixCompareIgnoresCase)
{
    struct Case {
        const char* text;
        const char* prefix;
        bool expected;
    };
    const Case cases[] = {
        {"Молоко", "мОЛ", true}, {"молоко", "МОЛОКО", true}, {"Ёжик", "ё", true},
        {"ёжик", "Ё", true},     {"Ежевика", "Ё", false},    {"Ёжик", "Е", false},
        {"Apple", "aPP", true},  {"Apple", "Аpp", false},  // Cyrillic А is no Latin A
        {"ab", "abc", false},    {"abc", "", true},          {"", "", true},
        {"Ўзбек", "ў", true},    {"1/2", "1/2", true},       {"[x", "{x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::startsWithNoCase1251(utf8ToCp1251(c.text), utf8ToCp1251(c.prefix)), c.expected)
            << c.text << " / " << c.prefix;
}

}  // namespace

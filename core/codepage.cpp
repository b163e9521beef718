/*
 * Converts text between Windows-1251 and UTF-8 and folds case for prefix comparison, working from
 * two constant tables. On the way out, kHighHalf turns each byte into a code point, which
 * appendUtf8 encodes; on the way in, a code point is gathered from its UTF-8 bytes, checked, and
 * looked up in the same table in reverse. Case folding has its own table, built at compile time,
 * so no call leaves state behind for the next.
 */
#include "codepage.h"

#include <array>

namespace core {
namespace {

// Unicode of the bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

// Lower case of every byte.
constexpr std::array<unsigned char, 256> makeFoldTable()
{
    // Starts as the identity, so that a byte with no lower case of its own folds to itself.
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(i);
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = static_cast<unsigned char>(c + 0x20);
    // The main Cyrillic capitals lie 0x20 below their small letters, as the Latin ones do: 0xC0
    // becomes 0xE0.
    for (int c = 0xC0; c <= 0xDF; ++c)
        t[c] = static_cast<unsigned char>(c + 0x20);
    // The remaining letters keep no fixed distance between the cases, so each pair is listed,
    // capital first: 0xA8 (Ё) becomes 0xB8 (ё).
    constexpr std::pair<int, int> pairs[] = {
        {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
        {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
        {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
    };
    for (auto [upper, lower] : pairs)
        t[upper] = static_cast<unsigned char>(lower);
    return t;
}
constexpr auto kFold = makeFoldTable();

// Stops at three bytes, because every code point in kHighHalf is below 0x10000. U+0410 takes two:
// 0xC0 | 0x10 = 0xD0, then 0x80 | 0x10 = 0x90.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

char32_t cp1251ToUnicode(unsigned char byte)
{
    return byte < 0x80 ? char32_t(byte) : char32_t(kHighHalf[byte - 0x80]);
}

char unicodeToCp1251(char32_t cp)
{
    if (cp < 0x80)
        return static_cast<char>(cp);
    // This run is in the same order in both encodings, so arithmetic spares the search: U+0430
    // gives 0xC0 + 0x20 = 0xE0.
    if (cp >= 0x0410 && cp <= 0x044F)
        return static_cast<char>(0xC0 + (cp - 0x0410));
    // The position in the table is the byte less 0x80: U+20AC is found at index 8 and gives 0x88.
    for (std::size_t i = 0; i < kHighHalf.size(); ++i)
        if (kHighHalf[i] == cp)
            return static_cast<char>(0x80 + i);
    return '?';
}

std::string cp1251ToUtf8(std::string_view text)
{
    std::string out;
    // Room for two bytes a character, which Cyrillic letters need; three-byte ones such as U+20AC
    // may still make the string grow.
    out.reserve(text.size() * 2);
    for (char c : text)
        appendUtf8(out, cp1251ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

std::string utf8ToCp1251(std::string_view s)
{
    std::string out;
    // Each sequence, good or bad, yields one byte, so the result is never longer than the input.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int extra = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            // A continuation byte with no lead before it, or a byte from 0xF8 up, costs one '?'
            // and is passed over alone.
            out += '?';
            ++i;
            continue;
        }
        // Takes six bits from each continuation byte and stops early at the end of the text or at
        // a byte of another kind.
        std::size_t j = i + 1;
        for (; j < s.size() && j <= i + extra; ++j) {
            const auto cb = static_cast<unsigned char>(s[j]);
            if ((cb & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (cb & 0x3F);
        }
        // Reading resumes at the byte that broke the sequence, so that it is not lost: D0 41 gives
        // "?A".
        if (j != i + 1 + extra) {  // truncated or broken sequence
            out += '?';
            i = j;
            continue;
        }
        // The least code point for each number of continuation bytes; a lower one was written
        // longer than needed. C0 80 decodes to 0, below 0x80, and becomes '?', as surrogates do.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        const bool wellFormed = cp >= kMin[extra] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        out += wellFormed ? unicodeToCp1251(cp) : '?';
        i = j;
    }
    return out;
}

unsigned char foldCase1251(unsigned char byte)
{
    return kFold[byte];
}

bool startsWithNoCase1251(std::string_view text, std::string_view prefix)
{
    // Also keeps the loop inside the text. An empty prefix matches every text.
    if (prefix.size() > text.size())
        return false;
    // The casts keep bytes above 0x7F from becoming negative indexes where char is signed.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (kFold[static_cast<unsigned char>(text[i])] != kFold[static_cast<unsigned char>(prefix[i])])
            return false;
    return true;
}

}  // namespace core

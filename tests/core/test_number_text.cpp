// Text to extended and back, with the separator the user's settings give.
#include "core/c_number.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "test_seed.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>

namespace {

using core::FloatToStr;
using core::StrToFloat;
using core::TryStrToFloat;

struct ValidCase {
    const char* name;
    const char* text;
    char separator;
    long double expected;
};

const ValidCase kValid[] = {
    {"Integer", "7", ',', 7.0L},
    {"Fraction", "3,5", ',', 3.5L},
    {"FullStopSeparator", "3.5", '.', 3.5L},
    {"LeadingAndTrailingSpaces", "   12,25   ", ',', 12.25L},
    {"PlusSign", "+2", ',', 2.0L},
    {"MinusSign", "-2,5", ',', -2.5L},
    {"NoIntegerDigits", ",25", ',', 0.25L},
    {"NoFractionDigits", "4,", ',', 4.0L},
    {"LoneSeparator", ",", ',', 0.0L},
    {"SignedLoneSeparator", "-,", ',', 0.0L},
    {"LoneSeparatorInSpaces", "  ,  ", ',', 0.0L},
    {"Exponent", "2E3", ',', 2000.0L},
    {"LowerCaseExponent", "2e3", ',', 2000.0L},
    {"NegativeExponent", "25E-1", ',', 2.5L},
    {"PlusExponent", "2,5E+1", ',', 25.0L},
    {"ExponentWithoutDigits", "7E", ',', 7.0L},
    {"ExponentSignWithoutDigits", "7E-", ',', 7.0L},
    {"LeadingZeros", "000,00100", ',', 0.001L},
    {"ExponentOf500IsRead", "1E500", ',', 1E500L},
    {"ExponentFrom499Reads4999", "0E4999", ',', 0.0L},
    {"ManyZerosBalanceExponent", "0,0000000001E4940", ',', 1E4930L},
    {"LargeMantissaSmallExponent", "10000000000E-4940", ',', 1E-4930L},
    {"NearTheTop", "1,1E4932", ',', 1.1E4932L},
    {"UnderflowToZero", "1E-4990", ',', 0.0L},
    {"UnderflowToDenormal", "1E-4940", ',', 1E-4940L},
    {"SmallestDenormal", "3,7E-4951", ',', LDBL_TRUE_MIN},
    // Up to 19 digits and a power of ten up to 10^27 take the short way; it must round as
    // the long way does.
    {"NineteenDigits", "9999999999999999999", ',', 9999999999999999999.0L},
    {"NineteenDigitsRounded", "3,141592653589793238", ',', 3.141592653589793238L},
    {"PriceRounded", "54994,57", ',', 54994.57L},
    {"LargestExactPower", "123456789E27", ',', 123456789E27L},
    {"SmallestExactPower", "123456789E-27", ',', 123456789E-27L},
    {"PastTheExactPowers", "123456789E-28", ',', 123456789E-28L},
};

class StrToFloatValid : public testing::TestWithParam<ValidCase> {};

TEST_P(StrToFloatValid, ReadsTheValue)
{
    const ValidCase& c = GetParam();
    EXPECT_EQ(StrToFloat(c.text, c.separator), c.expected) << c.text;
    long double value = -1;
    EXPECT_TRUE(TryStrToFloat(c.text, c.separator, value));
    EXPECT_EQ(value, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, StrToFloatValid, testing::ValuesIn(kValid),
                         [](const auto& info) { return std::string(info.param.name); });

struct InvalidCase {
    const char* name;
    std::string text;
    char separator;
};

const InvalidCase kInvalid[] = {
    {"Empty", "", ','},
    {"SpacesOnly", "   ", ','},
    {"SignOnly", "-", ','},
    {"TwoSigns", "+-1", ','},
    {"FullStopWithCommaSeparator", "12.5", ','},
    {"CommaWithFullStopSeparator", "12,5", '.'},
    {"TwoSeparators", "1,2,3", ','},
    {"Tab", "\t1", ','},
    {"TrailingTab", "1\t", ','},
    {"SpaceAfterSign", "- 1", ','},
    {"SpaceInsideNumber", "1 000", ','},
    {"ExponentOnly", "E5", ','},
    {"SeparatorInExponent", "1E2,5", ','},
    {"Letters", "abc", ','},
    {"TrailingLetter", "12a", ','},
    {"Infinity", "INF", ','},
    {"NotANumber", "NAN", ','},
    {"Hexadecimal", "0x10", ','},
    {"Currency", "12 руб", ','},
    {"ExponentDigitAfter500StaysUnread", "0E5000", ','},
    {"NegativeExponentDigitAfter500", "1E-5000", ','},
    {"OverflowOfExtended", "1,2E4932", ','},
    {"FarOverflow", "1E4999", ','},
    {"NulByteInside", std::string("1\0", 2), ','},
};

class StrToFloatInvalid : public testing::TestWithParam<InvalidCase> {};

TEST_P(StrToFloatInvalid, RaisesWithTheTextQuoted)
{
    const InvalidCase& c = GetParam();
    long double value = 42;
    EXPECT_FALSE(TryStrToFloat(c.text, c.separator, value));
    EXPECT_EQ(value, 42) << "a failed conversion leaves the value alone";
    try {
        StrToFloat(c.text, c.separator);
        FAIL() << "no error for '" << c.text << "'";
    } catch (const core::EConvertError& e) {
        EXPECT_EQ(e.message(), "'" + c.text + "' is not a valid floating point value");
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, StrToFloatInvalid, testing::ValuesIn(kInvalid),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StrToFloat, RoundsCorrectlyToExtended)
{
    // 0.1 and a halfway case of the 64-bit mantissa: 2^64 + 1 lies between two extended
    // values (2^64 and 2^64 + 2) and rounds to the even one; a digit further up does not.
    EXPECT_EQ(StrToFloat("0,1", ','), 0.1L);
    EXPECT_EQ(StrToFloat("18446744073709551617", ','), 18446744073709551616.0L);
    EXPECT_EQ(StrToFloat("18446744073709551617,000000000000000000001", ','), 18446744073709551618.0L);
    EXPECT_NE(static_cast<long double>(StrToFloat("0,1", ',')), static_cast<long double>(0.1));
}

TEST(StrToFloat, AgreesWithTheCLibraryOnRandomDecimals)
{
    // Up to 20 digits with the separator anywhere and exponents around the short way's
    // bounds; the C library's strtold (glibc's, MinGW-w64's) rounds correctly to extended.
    std::mt19937_64 random(test_seed::fixed(42));
    for (int i = 0; i < 20000; ++i) {
        std::string digits = std::to_string(random() % 9 + 1);
        for (auto n = random() % 20; n > 0; --n)
            digits += static_cast<char>('0' + random() % 10);
        const auto point = random() % (digits.size() + 1);
        const int exponent = static_cast<int>(random() % 80) - 40;
        const std::string text =
            digits.substr(0, point) + ',' + digits.substr(point) + 'E' + std::to_string(exponent);
        std::string cText = text;
        cText[point] = '.';
        EXPECT_EQ(StrToFloat(text, ','), core::strtoldInCLocale(cText.c_str(), nullptr)) << text;
    }
}

TEST(StrToFloat, KeepsTheSignOfZero)
{
    EXPECT_TRUE(std::signbit(StrToFloat("-0", ',')));
    EXPECT_FALSE(std::signbit(StrToFloat("0", ',')));
}

struct FormatCase {
    const char* name;
    long double value;
    const char* comma;  // the text with a comma as separator
};

const FormatCase kFormat[] = {
    {"Zero", 0.0L, "0"},
    {"NegativeZero", -0.0L, "0"},
    {"Integer", 7.0L, "7"},
    {"Fraction", 15.5L, "15,5"},
    {"Negative", -6.0L, "-6"},
    {"ThreeTenthsFromDouble", 0.30000000000000004, "0,3"},
    {"ThreeTimesTenth", static_cast<double>(3.0L * 0.1L), "0,3"},
    {"FiveHundredths", static_cast<double>(0.1L * 0.5L), "0,05"},
    {"TenToThe15", 1e15L, "1E15"},
    {"JustBelowTenToThe15", 999999999999999.0L, "999999999999999"},
    {"FifteenDigitsInteger", 123456789012345.0L, "123456789012345"},
    {"TenToThe16", 1e16L, "1E16"},
    {"EighteenDigits", 123456789012345678.0L, "1,23456789012346E17"},
    {"TenThousandth", 0.0001L, "0,0001"},
    {"HundredThousandth", 0.00001L, "1E-5"},
    {"NegativeSmall", -0.00001234L, "-1,234E-5"},
    {"RoundingCarry", 9.9999999999999999L, "10"},
    {"CarryIntoExponentForm", 999999999999999.9L, "1E15"},
    {"SixteenthDigitFive", 1.000000000000005L, "1,00000000000001"},
    {"SixteenthDigitFour", 1.000000000000004L, "1"},
    {"RoundsToEighteenDigitsFirst", 1.000000000000004999999L, "1,00000000000001"},
    {"FifteenDigitsFraction", 1.23456789012345L, "1,23456789012345"},
    {"TrailingZerosInPlain", 1200.0L, "1200"},
    {"LargeExtended", 1.5E4000L, "1,5E4000"},
    {"DoubleMax", DBL_MAX, "1,79769313486232E308"},
};

class FloatToStrCase : public testing::TestWithParam<FormatCase> {};

TEST_P(FloatToStrCase, WritesFifteenDigits)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(FloatToStr(c.value, ','), c.comma);
    std::string fullStop = c.comma;
    for (char& ch : fullStop)
        if (ch == ',')
            ch = '.';
    EXPECT_EQ(FloatToStr(c.value, '.'), fullStop);
}

INSTANTIATE_TEST_SUITE_P(Values, FloatToStrCase, testing::ValuesIn(kFormat),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FloatToStr, ReadsBackThroughStrToFloat)
{
    for (const long double value : {0.25L, -1234.5L, 1e-7L, 6.02214076e23L, 1e300L}) {
        const std::string text = FloatToStr(value, ',');
        EXPECT_EQ(FloatToStr(StrToFloat(text, ','), ','), text);
    }
}

}  // namespace

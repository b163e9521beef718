#include "number_text.h"

#include "c_number.h"
#include "errors.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace core {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// 10^0 to 10^27, each exact in extended (5^27 still fits its 64-bit mantissa).
constexpr int kExactPowers = 28;
constexpr auto kPowersOfTen = [] {
    std::array<long double, kExactPowers> powers{};
    long double p = 1;
    for (long double& power : powers) {
        power = p;
        p *= 10;
    }
    return powers;
}();

// The value of the digits `digits` read as 0.d1d2... times ten to the power `exponent10`,
// correctly rounded to extended precision; false when it lies beyond the extended range.
// `digits` is non-empty and starts with a non-zero digit.
bool decimalToExtended(const std::string& digits, std::int64_t exponent10, bool negative, long double& value)
{
    // The largest extended value is about 1.19E4932 and the smallest denormal about
    // 3.6E-4951: far outside those bounds the answer is known without converting.
    if (exponent10 > 4940)
        return false;
    if (exponent10 < -4960) {
        value = negative ? -0.0L : 0.0L;
        return true;
    }

    // Up to 19 digits make an integer that extended holds exactly, and so is every power of
    // ten up to 10^27: one multiplication or division, rounded once, gives the correctly
    // rounded value. Prices and quantities all take this way.
    const auto count = static_cast<std::int64_t>(digits.size());
    const std::int64_t scale = exponent10 - count;
    if (count <= 19 && scale >= -kExactPowers + 1 && scale < kExactPowers) {
        std::uint64_t mantissa = 0;
        for (char d : digits)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(d - '0');
        const auto m = static_cast<long double>(mantissa);
        const long double result = scale >= 0 ? m * kPowersOfTen[scale] : m / kPowersOfTen[-scale];
        value = negative ? -result : result;
        return true;
    }

    // "[-]d.ddddE±x" with a full stop, whatever the separator of the text was.
    std::string normalised;
    normalised.reserve(digits.size() + 16);
    if (negative)
        normalised += '-';
    normalised += digits[0];
    normalised += '.';
    normalised.append(digits, 1, std::string::npos);
    normalised += 'E';
    normalised += std::to_string(exponent10 - 1);

    const char* first = normalised.data();
    const char* last = first + normalised.size();
    long double result = 0;
    const auto [ptr, ec] = readLongDouble(first, last, result);
    if (ec == std::errc() && ptr == last) {
        value = result;
        return true;
    }
    if (ec != std::errc::result_out_of_range || ptr != last)
        return false;
    if (exponent10 > 0)
        return false;  // beyond the largest value

    // Below the smallest normal value from_chars gives up; the C library's reader, in the
    // "C" locale so that its decimal point is the full stop, rounds into the denormals.
    char* end = nullptr;
    value = strtoldInCLocale(first, &end);
    if (std::isnan(value)) {
        value = negative ? -0.0L : 0.0L;
        return true;
    }
    return !std::isinf(value);
}

bool parseNumber(std::string_view text, char separator, long double& value)
{
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size && text[i] == ' ')
        ++i;

    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    // All mantissa digits without leading zeros; `pointShift` counts the integer digits
    // among them so that the value is 0.digits times ten to the power pointShift.
    std::string digits;
    std::int64_t pointShift = 0;
    bool tookMantissa = false;
    while (i < size && isDigit(text[i])) {
        if (!digits.empty() || text[i] != '0')
            digits += text[i];
        if (!digits.empty())
            ++pointShift;
        tookMantissa = true;
        ++i;
    }
    if (i < size && text[i] == separator) {
        tookMantissa = true;
        ++i;
        while (i < size && isDigit(text[i])) {
            if (digits.empty() && text[i] == '0')
                --pointShift;
            else
                digits += text[i];
            ++i;
        }
    }
    if (!tookMantissa)
        return false;

    int exponent = 0;
    if (i < size && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < size && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        // A digit after the exponent has reached 500 stays unread (and spoils the text).
        while (i < size && isDigit(text[i]) && exponent < 500) {
            exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (negativeExponent)
            exponent = -exponent;
    }

    while (i < size && text[i] == ' ')
        ++i;
    if (i != size)
        return false;

    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    if (digits.empty()) {
        value = negative ? -0.0L : 0.0L;
        return true;
    }
    return decimalToExtended(digits, pointShift + exponent, negative, value);
}

}  // namespace

bool TryStrToFloat(std::string_view text, char decimalSeparator, long double& value)
{
    long double result = 0;
    if (!parseNumber(text, decimalSeparator, result))
        return false;
    value = result;
    return true;
}

long double StrToFloat(std::string_view text, char decimalSeparator)
{
    long double value = 0;
    if (!parseNumber(text, decimalSeparator, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

std::string FloatToStr(long double value, char decimalSeparator)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";

    // 18 significant digits, rounded to nearest: "d.ddddddddddddddddde±x".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17Le", std::fabs(value));
    std::string digits;
    const char* p = buffer;
    for (; *p != 'e'; ++p)
        if (isDigit(*p))
            digits += *p;
    int exponent = std::atoi(p + 1) + 1;  // value = 0.d1d2... times ten to this power

    // Down to 15 digits: up when the 16th is 5 or more, else cut.
    const bool roundUp = digits[15] >= '5';
    digits.resize(15);
    if (roundUp) {
        int k = 14;
        while (k >= 0 && digits[static_cast<std::size_t>(k)] == '9') {
            digits[static_cast<std::size_t>(k)] = '0';
            --k;
        }
        if (k >= 0) {
            ++digits[static_cast<std::size_t>(k)];
        } else {
            digits.insert(digits.begin(), '1');
            digits.pop_back();
            ++exponent;
        }
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int n = static_cast<int>(digits.size());

    std::string out;
    if (value < 0)
        out += '-';
    if (exponent >= -3 && exponent <= 15) {
        if (exponent > 0) {
            if (n <= exponent) {
                out += digits;
                out.append(static_cast<std::size_t>(exponent - n), '0');
            } else {
                out.append(digits, 0, static_cast<std::size_t>(exponent));
                out += decimalSeparator;
                out.append(digits, static_cast<std::size_t>(exponent), std::string::npos);
            }
        } else {
            out += '0';
            out += decimalSeparator;
            out.append(static_cast<std::size_t>(-exponent), '0');
            out += digits;
        }
    } else {
        out += digits[0];
        if (n > 1) {
            out += decimalSeparator;
            out.append(digits, 1, std::string::npos);
        }
        out += 'E';
        out += std::to_string(exponent - 1);  // carries its own minus sign, never a plus
    }
    return out;
}

}  // namespace core

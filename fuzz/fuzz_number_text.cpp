// Fuzz target: number text. Any text, with a comma and with a full stop as the decimal
// separator: StrToFloat and TryStrToFloat never crash and agree with a reference reader of
// the number syntax written here on its own; an accepted text has the value the C library
// gives for the same decimal number; FloatToStr's text of it reads back to a value that
// writes as the same text.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/number_text.h"

namespace {

void fail(const char* what, std::string_view text, char separator)
{
    std::fprintf(stderr, "fuzz_number_text: %s (separator '%c', text '%.*s')\n", what, separator,
                 static_cast<int>(text.size()), text.data());
    std::abort();
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

struct Reference {
    bool accepted = false;
    std::string plain;  // the same number as the C library reads it: [-]ddd.ddde[-]x
};

// Spaces, sign, digits, separator and digits (at least one character of these two parts),
// E or e with sign and digits read while the exponent is below 500, spaces, end.
Reference referenceRead(std::string_view text, char separator)
{
    Reference r;
    std::size_t i = 0;
    const auto at = [&](char c) { return i < text.size() && text[i] == c; };
    const auto digitAt = [&] { return i < text.size() && digit(text[i]); };

    while (at(' '))
        ++i;
    if (at('-')) {
        r.plain += '-';
        ++i;
    } else if (at('+')) {
        ++i;
    }
    const std::size_t integerStart = i;
    while (digitAt())
        ++i;
    const std::string_view integer = text.substr(integerStart, i - integerStart);
    std::string_view fraction;
    bool hasSeparator = false;
    if (at(separator)) {
        hasSeparator = true;
        const std::size_t fractionStart = ++i;
        while (digitAt())
            ++i;
        fraction = text.substr(fractionStart, i - fractionStart);
    }
    if (integer.empty() && !hasSeparator)
        return r;
    r.plain += integer.empty() ? std::string_view("0") : integer;
    r.plain += '.';
    r.plain += fraction;

    long exponent = 0;
    bool negativeExponent = false;
    if (at('E') || at('e')) {
        ++i;
        if (at('-') || at('+'))
            negativeExponent = text[i++] == '-';
        while (digitAt() && exponent < 500)
            exponent = exponent * 10 + (text[i++] - '0');
    }
    while (at(' '))
        ++i;
    if (i != text.size())
        return r;
    r.plain += 'e';
    if (negativeExponent)
        r.plain += '-';
    r.plain += std::to_string(exponent);
    r.accepted = true;
    return r;
}

bool sameValue(long double a, long double b)
{
    return a == b && std::signbit(a) == std::signbit(b);
}

// Significant digits of a number text: digits before any exponent, leading zeros not counted.
std::size_t significantDigits(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text.substr(0, text.find('E'))) {
        if (!digit(c) || (count == 0 && c == '0'))
            continue;
        ++count;
    }
    return count;
}

void checkWriteBack(long double value, char separator)
{
    const std::string text = core::FloatToStr(value, separator);
    if (!referenceRead(text, separator).accepted)
        fail("FloatToStr gives a text outside the number syntax", text, separator);
    if (text.find(' ') != std::string::npos || significantDigits(text) > 15)
        fail("FloatToStr gives spaces or more than 15 significant digits", text, separator);

    long double back = 0;
    if (!core::TryStrToFloat(text, separator, back))
        fail("FloatToStr's text does not read back", text, separator);
    if (core::FloatToStr(back, separator) != text)
        fail("FloatToStr's text reads back to a value written otherwise", text, separator);
    if (value != 0 && std::signbit(back) != std::signbit(value))
        fail("FloatToStr's text reads back with another sign", text, separator);
    // Fifteen digits, the first of them not zero: off by at most half a unit in the 15th.
    if (std::fabs(value) >= LDBL_MIN && std::fabs(back - value) > 0.51e-14L * std::fabs(value))
        fail("FloatToStr's text is further from the value than 15 digits allow", text, separator);
}

void checkText(std::string_view text, char separator)
{
    long double value = 0;
    const bool accepted = core::TryStrToFloat(text, separator, value);

    bool raised = false;
    long double thrown = 0;
    try {
        thrown = core::StrToFloat(text, separator);
    } catch (const core::EConvertError& e) {
        raised = true;
        if (e.message() != "'" + std::string(text) + "' is not a valid floating point value")
            fail("StrToFloat's message does not quote the text", text, separator);
    }
    if (raised == accepted || (accepted && !sameValue(thrown, value)))
        fail("StrToFloat and TryStrToFloat disagree", text, separator);

    const Reference reference = referenceRead(text, separator);
    if (!reference.accepted) {
        if (accepted)
            fail("accepted a text outside the number syntax", text, separator);
        return;
    }

    // The program starts in the "C" locale, so strtold's decimal point is the full stop.
    const long double expected = std::strtold(reference.plain.c_str(), nullptr);
    if (std::isinf(expected)) {
        if (accepted)
            fail("accepted a value beyond the extended range", text, separator);
        return;
    }
    if (!accepted)
        fail("refused a text of the number syntax", text, separator);
    if (!sameValue(value, expected))
        fail("the value differs from the correctly rounded one", text, separator);

    checkWriteBack(value, separator);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkText(text, ',');
    checkText(text, '.');
    return 0;
}

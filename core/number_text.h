// Number text: the run-time library's StrToFloat and FloatToStr, with a given decimal separator.
#pragma once

#include <string>
#include <string_view>

namespace core {

// Spaces, sign, digits, separator and digits, exponent (E, sign, digits, read while below
// 500), spaces. Raises EConvertError "'%s' is not a valid floating point value" with the
// text as given, also for a value beyond the extended range.
long double StrToFloat(std::string_view text, char decimalSeparator);

// Same syntax; false instead of raising.
bool TryStrToFloat(std::string_view text, char decimalSeparator, long double& value);

// General format, 15 significant digits; plain notation for exponents -3..15, else d.dddEx.
std::string FloatToStr(long double value, char decimalSeparator);

}  // namespace core

// Reading a long double (the 80-bit extended type on both systems) from normalised digits,
// whatever locale the process runs in. One of the few things besides file_calls.h that differ
// between the systems (c_number_posix.cpp, c_number_windows.cpp): on Linux std::from_chars
// and glibc's strtold_l; MinGW-w64's std::from_chars reads a long double only as a double, so
// on Windows both are MinGW-w64's own strtold, correctly rounded to the extended type.
#pragma once

#include <charconv>

namespace core {

// As std::from_chars() for `text` of digits, '.', 'E' and a sign: correctly rounded, and
// result_out_of_range (the value untouched) past the largest value or below the smallest
// normal one.
std::from_chars_result readLongDouble(const char* first, const char* last, long double& value);

// The C library's reader as in the "C" locale (a full stop as the decimal point), rounding
// into the denormals; `end` as strtold() gives it. NaN when it cannot be had.
long double strtoldInCLocale(const char* text, char** end);

}  // namespace core

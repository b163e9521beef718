#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "c_number.h"

namespace core {
namespace {

// MinGW-w64's strtold (gdtoa's, correctly rounded to the 80-bit type) reads the decimal point
// of the C library's locale, which is "C" unless someone set another: the text is given that.
long double readLocal(const std::string& text, bool& whole, bool& range)
{
    const char* point = std::localeconv()->decimal_point;
    std::string local;
    for (char c : text) {
        if (c == '.' && point && point[0] != '\0')
            local += point;
        else
            local += c;
    }
    char* end = nullptr;
    errno = 0;
    const long double value = std::strtold(local.c_str(), &end);
    whole = !local.empty() && *end == '\0';
    range = errno == ERANGE;
    return value;
}

}  // namespace

std::from_chars_result readLongDouble(const char* first, const char* last, long double& value)
{
    bool whole = false, range = false;
    const long double read = readLocal(std::string(first, last), whole, range);
    if (!whole)
        return {first, std::errc::invalid_argument};
    if (range || std::isinf(read) || (read != 0 && std::fabs(read) < std::numeric_limits<long double>::min()))
        return {last, std::errc::result_out_of_range};
    value = read;
    return {last, std::errc()};
}

long double strtoldInCLocale(const char* text, char** end)
{
    bool whole = false, range = false;
    const std::string copy(text);
    const long double value = readLocal(copy, whole, range);
    if (end)  // only whether all of it was read counts here
        *end = const_cast<char*>(text) + (whole ? copy.size() : 0);
    return value;
}

}  // namespace core

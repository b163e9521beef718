#include <locale.h>

#include <cstdlib>
#include <limits>

#include "c_number.h"

namespace core {

std::from_chars_result readLongDouble(const char* first, const char* last, long double& value)
{
    return std::from_chars(first, last, value);
}

long double strtoldInCLocale(const char* text, char** end)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (cLocale == locale_t{}) {
        if (end)
            *end = const_cast<char*>(text);
        return std::numeric_limits<long double>::quiet_NaN();
    }
    return strtold_l(text, end, cLocale);
}

}  // namespace core

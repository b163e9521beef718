// make_records COUNT FILE [--separator C] [--seed N]: writes COUNT random records to FILE,
// with the locale's decimal separator unless one is given.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/decimal_separator.h"
#include "records.h"

int main(int argc, char** argv)
{
    std::string positional[2];
    // Counts the positional arguments, and 3 marks a wrong call. Once it is 3, no later argument
    // can bring it back to 2, so the usage text answers an unknown option, a third name, an option
    // without its value or a separator that is not exactly one byte.
    int given = 0;
    char separator = 0;
    std::uint64_t seed = bench::kDefaultSeed;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--separator" && i + 1 < argc && std::string(argv[i + 1]).size() == 1)
            separator = argv[++i][0];
        else if (arg == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (given < 2 && !arg.starts_with("--"))
            positional[given++] = arg;
        else
            given = 3;
    }
    if (given != 2) {
        std::fprintf(stderr, "usage: make_records COUNT FILE [--separator C] [--seed N]\n");
        return 2;
    }
    if (!separator) {
        platform::watchDecimalSeparator();
        separator = platform::DecimalSeparator();
    }
    try {
        // Text that does not begin with a number, or a number too large, makes stoull throw; the
        // handler below reports it before a file is opened.
        const auto count = static_cast<std::size_t>(std::stoull(positional[0]));
        bench::writeRecords(positional[1], count, separator, seed);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_records: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Build tool: copies a UTF-8 text file as Windows-1251 (the help project and contents files
// declare the Russian language, whose help files hold their texts in that code page).
// A character that the code page cannot hold, or input that is not UTF-8, fails the build
// with the place it was found, rather than turning into '?' in the help file.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// Line and column (1-based, counted in characters) of byte `offset` of UTF-8 `text`.
std::string placeOf(std::string_view text, std::size_t offset)
{
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            ++line;
            column = 1;
        } else if ((b & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The UTF-8 sequence that starts at `offset`, as it reads, with its code point when it is one.
std::string describe(std::string_view text, std::size_t offset)
{
    const auto lead = static_cast<unsigned char>(text[offset]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::string_view sequence = text.substr(offset, length);
    char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    bool wellFormed = lead < 0x80 || (lead >= 0xC0 && sequence.size() == length);
    for (std::size_t i = 1; wellFormed && i < sequence.size(); ++i) {
        const auto b = static_cast<unsigned char>(sequence[i]);
        wellFormed = (b & 0xC0) == 0x80;
        codePoint = (codePoint << 6) | (b & 0x3F);
    }
    if (!wellFormed) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", lead);
        return std::string("a byte that is not UTF-8 (") + hex + ")";
    }
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(codePoint));
    return "\"" + std::string(sequence) + "\" (" + code + "), which Windows-1251 has no byte for";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <utf-8 input> <windows-1251 output>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << argv[0] << ": cannot read " << argv[1] << "\n";
        return 1;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const iconv_t cd = iconv_open("CP1251", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::cerr << argv[0] << ": no conversion from UTF-8 to Windows-1251: " << std::strerror(errno) << "\n";
        return 1;
    }
    // Every character takes one byte in the code page, so the output is never longer.
    std::string recoded(text.size(), '\0');
    char* from = const_cast<char*>(text.data());
    std::size_t fromLeft = text.size();
    char* to = recoded.data();
    std::size_t toLeft = recoded.size();
    const std::size_t result = iconv(cd, &from, &fromLeft, &to, &toLeft);
    const int error = errno;
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1)) {
        const auto offset = static_cast<std::size_t>(from - text.data());
        std::cerr << argv[1] << ":" << placeOf(text, offset) << ": ";
        if (error == EILSEQ)
            std::cerr << describe(text, offset) << "\n";
        else if (error == EINVAL)
            std::cerr << "the file ends inside a UTF-8 sequence\n";
        else
            std::cerr << "cannot be recoded to Windows-1251: " << std::strerror(error) << "\n";
        return 1;
    }
    recoded.resize(recoded.size() - toLeft);

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << recoded;
    out.close();
    if (!out) {
        std::cerr << argv[0] << ": cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}

// Build tool: copies a UTF-8 text file as Windows-1251 (the help project and contents files
// declare the Russian language, whose help files hold their texts in that code page).
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "core/codepage.h"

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
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << core::utf8ToCp1251(text);
    out.close();
    if (!out) {
        std::cerr << argv[0] << ": cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}

// Windows-1251 text: conversion to and from UTF-8, and case-insensitive comparison.
#pragma once

#include <string>
#include <string_view>

namespace core {

// Every byte 0x00..0xFF maps to one Unicode character (0x98, unassigned in the code page,
// maps to U+0098), so any byte string survives a round trip through UTF-8.
std::string cp1251ToUtf8(std::string_view text);

// A character that the code page cannot hold, and every malformed UTF-8 sequence,
// becomes '?'.
std::string utf8ToCp1251(std::string_view utf8);

// One Unicode code point to its byte, or '?' when the code page has none.
char unicodeToCp1251(char32_t codePoint);
char32_t cp1251ToUnicode(unsigned char byte);

// Lower case of a Latin or Cyrillic letter of the code page (Ё/ё included); other bytes
// are returned unchanged.
unsigned char foldCase1251(unsigned char byte);

// True when `text` begins with `prefix`, letters compared without regard to case.
bool startsWithNoCase1251(std::string_view text, std::string_view prefix);

}  // namespace core

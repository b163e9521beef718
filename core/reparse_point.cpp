#include "reparse_point.h"

#include <string_view>

namespace core::reparse_point {
namespace {

// The documented layout of a reparse point's data (REPARSE_DATA_BUFFER; not every MinGW-w64
// declares it), all numbers little-endian:
//   0  ULONG  ReparseTag
//   4  USHORT ReparseDataLength   the bytes from offset 8 on
//   6  USHORT Reserved
//   8  USHORT SubstituteNameOffset, 10 SubstituteNameLength   (in bytes, from the names)
//  12  USHORT PrintNameOffset,      14 PrintNameLength
//  a symbolic link: 16 ULONG Flags (SYMLINK_FLAG_RELATIVE 1), its names from 20;
//  a junction: its names from 16.
constexpr std::size_t kHeader = 8;
constexpr std::uint32_t kRelative = 1;  // SYMLINK_FLAG_RELATIVE

std::uint32_t numberAt(const unsigned char* bytes, std::size_t at, int size)
{
    std::uint32_t n = 0;
    for (int i = size - 1; i >= 0; --i)
        n = (n << 8) | bytes[at + static_cast<std::size_t>(i)];
    return n;
}

// The name at `offset`, `length` bytes into the names: false where it lies past the data.
bool nameAt(const unsigned char* names, std::size_t available, std::uint32_t offset, std::uint32_t length,
            std::u16string& name)
{
    if (length % 2 != 0 || offset > available || length > available - offset)
        return false;
    name.clear();
    for (std::uint32_t i = 0; i < length; i += 2)
        name.push_back(static_cast<char16_t>(numberAt(names, offset + i, 2)));
    return true;
}

bool startsWith(const std::u16string& s, std::u16string_view start)
{
    return s.compare(0, start.size(), start) == 0;
}

bool isDriveLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

}  // namespace

bool isLink(std::uint32_t tag)
{
    return tag == kSymbolicLink || tag == kJunction;
}

bool targetOf(const unsigned char* bytes, std::size_t size, std::u16string& target)
{
    if (size < kHeader)
        return false;
    const std::uint32_t tag = numberAt(bytes, 0, 4);
    const std::size_t data = numberAt(bytes, 4, 2);
    if (!isLink(tag) || data > size - kHeader)
        return false;
    const std::size_t fixed = tag == kSymbolicLink ? 12 : 8;  // the names' places, and the flags
    if (data < fixed)
        return false;
    const unsigned char* names = bytes + kHeader + fixed;
    const std::size_t available = data - fixed;
    std::u16string substitute, print;
    if (!nameAt(names, available, numberAt(bytes, 8, 2), numberAt(bytes, 10, 2), substitute) ||
        !nameAt(names, available, numberAt(bytes, 12, 2), numberAt(bytes, 14, 2), print))
        return false;
    const bool relative = tag == kSymbolicLink && (numberAt(bytes, 16, 4) & kRelative) != 0;
    if (relative) {
        target = substitute.empty() ? print : substitute;
        return true;
    }
    // The system's own name of an absolute path: "\??\C:\x", "\??\UNC\server\share\x", or a
    // volume's "\??\Volume{...}\x".
    if (startsWith(substitute, u"\\??\\")) {
        const std::u16string rest = substitute.substr(4);
        if (startsWith(rest, u"UNC\\"))
            target = u"\\\\" + rest.substr(4);
        else if (rest.size() >= 2 && isDriveLetter(rest[0]) && rest[1] == u':')
            target = rest;
        else
            target = u"\\\\?\\" + rest;
        return true;
    }
    target = print.empty() ? substitute : print;
    return true;
}

}  // namespace core::reparse_point

// What a Windows symbolic link or junction names, read from crafted bytes of its reparse point
// laid out as the system keeps them: relative and absolute links, the system's prefixes taken
// off, and bytes that hold no link or are cut short.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/reparse_point.h"

namespace {

using core::reparse_point::kJunction;
using core::reparse_point::kSymbolicLink;

void put(std::vector<unsigned char>& bytes, std::uint32_t n, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

// A reparse point of `tag` holding the print name after the substitute name, as the system
// writes them.
std::vector<unsigned char> reparsePoint(std::uint32_t tag, const std::u16string& substitute,
                                        const std::u16string& print, std::uint32_t flags = 0)
{
    const auto substituteBytes = static_cast<std::uint32_t>(substitute.size() * 2);
    const auto printBytes = static_cast<std::uint32_t>(print.size() * 2);
    const std::uint32_t fixed = tag == kSymbolicLink ? 12 : 8;
    std::vector<unsigned char> bytes;
    put(bytes, tag, 4);
    put(bytes, fixed + substituteBytes + printBytes, 2);
    put(bytes, 0, 2);
    put(bytes, 0, 2);
    put(bytes, substituteBytes, 2);
    put(bytes, substituteBytes, 2);
    put(bytes, printBytes, 2);
    if (tag == kSymbolicLink)
        put(bytes, flags, 4);
    for (const char16_t c : substitute + print)
        put(bytes, c, 2);
    return bytes;
}

TEST(ReparsePoint, ALinksTargetIsReadAsTheLinkKeepsIt)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        std::u16string target;
    };
    const Case cases[] = {
        {"relative", reparsePoint(kSymbolicLink, u"..\\data\\x.dat", u"..\\data\\x.dat", 1), u"..\\data\\x.dat"},
        {"relative, no substitute name", reparsePoint(kSymbolicLink, u"", u"x.dat", 1), u"x.dat"},
        {"absolute", reparsePoint(kSymbolicLink, u"\\??\\C:\\data\\x.dat", u"C:\\data\\x.dat"), u"C:\\data\\x.dat"},
        {"absolute, no print name", reparsePoint(kSymbolicLink, u"\\??\\D:\\x.dat", u""), u"D:\\x.dat"},
        {"on a share", reparsePoint(kSymbolicLink, u"\\??\\UNC\\server\\share\\x.dat", u"\\\\server\\share\\x.dat"),
         u"\\\\server\\share\\x.dat"},
        {"on a volume by its name", reparsePoint(kSymbolicLink, u"\\??\\Volume{1234}\\x.dat", u""),
         u"\\\\?\\Volume{1234}\\x.dat"},
        {"a junction", reparsePoint(kJunction, u"\\??\\C:\\Users\\Ёлка", u"C:\\Users\\Ёлка"), u"C:\\Users\\Ёлка"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string target;
        ASSERT_TRUE(core::reparse_point::targetOf(c.bytes.data(), c.bytes.size(), target));
        EXPECT_TRUE(target == c.target);
    }
}

TEST(ReparsePoint, BytesOfNoLinkOrCutShortNameNothing)
{
    const auto link = reparsePoint(kSymbolicLink, u"\\??\\C:\\x.dat", u"C:\\x.dat");
    std::vector<unsigned char> pastTheData = link;
    pastTheData[10] = 200;  // the substitute name's length reaches past the data
    std::vector<unsigned char> oddLength = link;
    oddLength[10] = 3;
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"a cloud file's placeholder", reparsePoint(0x9000001A, u"\\??\\C:\\x", u"")},
        {"a deduplicated file", reparsePoint(0x80000013, u"\\??\\C:\\x", u"")},
        {"cut within the header", {link.begin(), link.begin() + 6}},
        {"cut within the names", {link.begin(), link.end() - 2}},
        {"a name past the data", pastTheData},
        {"a name of an odd length", oddLength},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string target = u"untouched";
        EXPECT_FALSE(core::reparse_point::targetOf(c.bytes.data(), c.bytes.size(), target));
    }
    EXPECT_FALSE(core::reparse_point::isLink(0x9000001A));
    EXPECT_TRUE(core::reparse_point::isLink(kSymbolicLink) && core::reparse_point::isLink(kJunction));
}

}  // namespace

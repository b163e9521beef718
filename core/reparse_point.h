// What a symbolic link or a junction names on Windows, read from the bytes of its reparse
// point (what FSCTL_GET_REPARSE_POINT answers for it): the documented layout, read byte by
// byte, so that it is the same on any system and can be checked on crafted bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace core::reparse_point {

inline constexpr std::uint32_t kSymbolicLink = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
inline constexpr std::uint32_t kJunction = 0xA0000003;      // IO_REPARSE_TAG_MOUNT_POINT

// True for the tags of links: symbolic links and junctions (folder links). Every other tag
// (a cloud file's placeholder, a deduplicated file, ...) is a file or folder of its own.
bool isLink(std::uint32_t tag);

// The target of the symbolic link or junction whose reparse point `bytes` holds, as the link
// keeps it: a relative one as written (read from the link's folder), an absolute one as a path
// CreateFileW takes (the system's "\??\" taken off: "C:\x", "\\server\share\x",
// "\\?\Volume{...}\x"). False where the bytes hold no such link or are cut short.
bool targetOf(const unsigned char* bytes, std::size_t size, std::u16string& target);

}  // namespace core::reparse_point

// The journal's byte helpers, shared by the files of journal_format: little-endian numbers
// and texts written, and a reader of a payload's fields that checks every length against what
// is left. Internal to core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "file_identity.h"

namespace core::journal_format {
namespace {

// Least significant byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02
// 01, which get32() puts together again.
inline void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

inline void put64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

inline void putText(std::string& out, std::string_view text)
{
    put32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Always 42 bytes: two flags of one byte and five numbers of eight. Fields::identity() reads them
// in this same order, so a change here needs the same change there.
inline void putIdentity(std::string& out, const FileIdentity& id)
{
    out.push_back(static_cast<char>(id.exists));
    put64(out, id.size);
    put64(out, static_cast<std::uint64_t>(id.mtimeNs));
    put64(out, id.inode);
    put64(out, id.device);
    out.push_back(static_cast<char>(id.hasHash));
    put64(out, id.hash);
}

// The caller makes sure that four bytes are there. The cast to unsigned char keeps a byte of 0x80
// or more from spreading its sign over the higher bits.
inline std::uint32_t get32(const char* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

inline std::uint64_t get64(const char* p)
{
    return static_cast<std::uint64_t>(get32(p)) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
}

// Reads fields from a payload, every length checked against what is left.
class Fields {
public:
    // Holds a view, not a copy: what bytes(), text() and rest() return points into the caller's
    // buffer and is valid only as long as that is.
    explicit Fields(std::string_view bytes) : rest_(bytes) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return rest_.empty(); }

    std::uint8_t u8()
    {
        if (!need(1))
            return 0;
        const auto v = static_cast<std::uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return v;
    }
    std::uint32_t u32()
    {
        if (!need(4))
            return 0;
        const std::uint32_t v = get32(rest_.data());
        rest_.remove_prefix(4);
        return v;
    }
    std::uint64_t u64()
    {
        if (!need(8))
            return 0;
        const std::uint64_t v = get64(rest_.data());
        rest_.remove_prefix(8);
        return v;
    }
    std::string_view bytes(std::size_t n)
    {
        if (!need(n))
            return {};
        const std::string_view v = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return v;
    }
    // Takes what is left, none included, and never fails by itself; atEnd() is true afterwards.
    std::string_view rest()
    {
        return std::exchange(rest_, std::string_view());
    }
    std::string_view text()
    {
        // When the length itself is cut off, n is 0, yet need(0) still refuses because the failure
        // is remembered.
        const std::uint32_t n = u32();
        if (!need(n))
            return {};
        const std::string_view v = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return v;
    }
    FileIdentity identity()
    {
        FileIdentity id;
        id.exists = u8() != 0;
        id.size = u64();
        id.mtimeNs = static_cast<std::int64_t>(u64());
        id.inode = u64();
        id.device = u64();
        id.hasHash = u8() != 0;
        id.hash = u64();
        return id;
    }

private:
    // A failure sticks: later reads take nothing and give 0 or an empty view, even where fewer
    // bytes would do. So a caller may read a whole payload and ask ok() once, before it uses the
    // values.
    bool need(std::size_t n)
    {
        if (ok_ && rest_.size() >= n)
            return true;
        ok_ = false;
        return false;
    }
    std::string_view rest_;
    bool ok_ = true;
};

}  // namespace
}  // namespace core::journal_format

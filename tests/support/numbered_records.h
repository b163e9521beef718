// Records that tell themselves apart, for the tests of the record file's saves: record `n`
// holds `n` in its first four bytes and a pattern of `n` after, and the bytes of a run of them
// are what a file of those records holds; and a file's records as Open reads them.
#pragma once

#include <cstddef>
#include <string>

#include "core/product_record.h"
#include "core/record_file.h"

namespace support {

inline core::TProduct recordNumber(int n)
{
    core::TProduct record;
    for (std::size_t i = 0; i < record.bytes.size(); ++i)
        record.bytes[i] = static_cast<unsigned char>(n * 37 + i * 11);
    for (std::size_t i = 0; i < 4; ++i)  // every record its own
        record.bytes[i] = static_cast<unsigned char>(n >> (8 * i));
    return record;
}

inline std::string bytesOf(const core::TProduct& record)
{
    return std::string(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
}

inline std::string recordsBytes(int first, int count)
{
    std::string bytes;
    for (int n = first; n < first + count; ++n)
        bytes += bytesOf(recordNumber(n));
    return bytes;
}

// The records of the file `target` as Open reads them, one after another.
inline std::string readRecords(const std::string& target)
{
    core::RecordFile file;
    file.assign(target);
    file.reset();
    std::string bytes;
    while (!file.eof()) {
        core::TProduct record;
        file.read(record);
        bytes += bytesOf(record);
    }
    file.close();
    return bytes;
}

}  // namespace support

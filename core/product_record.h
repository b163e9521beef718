// TProduct: one 80-byte record of the product file, five length-prefixed single-byte texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

struct TProduct {
    static constexpr std::size_t kSize = 80;
    std::array<unsigned char, kSize> bytes{};
};

struct FieldLayout {
    std::size_t offset;    // of the length byte
    std::size_t capacity;  // characters after it
};

// Name, Quantity, Price, ShelfLife, Producer: table columns 0..4.
inline constexpr std::array<FieldLayout, 5> kProductFields = {{
    {0, 20},
    {21, 10},
    {32, 10},
    {43, 15},
    {59, 20},
}};

using ProductTexts = std::array<std::string, 5>;
using ProductTextViews = std::array<std::string_view, 5>;

// Each text is cut to its field's capacity; the bytes after it in the field are zeroed.
void encodeProduct(TProduct& record, const ProductTextViews& texts);

// A length byte above the field's capacity is read as the capacity.
ProductTexts decodeProduct(const TProduct& record);
// True when a length byte is above its field's capacity: the texts decoded are then not what the
// record says, and encoding them again gives other bytes.
bool lengthPastCapacity(const TProduct& record);
// The same texts as views into the record, valid while it is unchanged.
ProductTextViews decodeProductViews(const TProduct& record);

// Whole records in a file of `fileSize` bytes; a remainder under 80 bytes is ignored.
std::uint64_t recordCountForSize(std::uint64_t fileSize);

}  // namespace core

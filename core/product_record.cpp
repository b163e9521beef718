#include "product_record.h"

#include <algorithm>
#include <cstring>

namespace core {

void encodeProduct(TProduct& record, const ProductTextViews& texts)
{
    for (std::size_t f = 0; f < kProductFields.size(); ++f) {
        const auto [offset, capacity] = kProductFields[f];
        const std::size_t n = std::min(texts[f].size(), capacity);
        unsigned char* field = record.bytes.data() + offset;
        field[0] = static_cast<unsigned char>(n);
        if (n > 0)  // an empty view may carry a null pointer, which memcpy must not get
            std::memcpy(field + 1, texts[f].data(), n);
        // Zero the rest, so no text of an earlier record is left behind in the file.
        std::memset(field + 1 + n, 0, capacity - n);
    }
}

ProductTexts decodeProduct(const TProduct& record)
{
    const ProductTextViews views = decodeProductViews(record);
    ProductTexts texts;
    for (std::size_t f = 0; f < views.size(); ++f)
        texts[f].assign(views[f]);
    return texts;
}

ProductTextViews decodeProductViews(const TProduct& record)
{
    ProductTextViews texts;
    for (std::size_t f = 0; f < kProductFields.size(); ++f) {
        const auto [offset, capacity] = kProductFields[f];
        const unsigned char* field = record.bytes.data() + offset;
        const std::size_t n = std::min<std::size_t>(field[0], capacity);
        texts[f] = std::string_view(reinterpret_cast<const char*>(field + 1), n);
    }
    return texts;
}

bool lengthPastCapacity(const TProduct& record)
{
    for (const auto& [offset, capacity] : kProductFields)
        if (record.bytes[offset] > capacity)
            return true;
    return false;
}

std::uint64_t recordCountForSize(std::uint64_t fileSize)
{
    return fileSize / TProduct::kSize;
}

}  // namespace core

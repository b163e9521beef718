// The 80-byte record: encoding, decoding and the record count of a file size.
#include <gtest/gtest.h>

#include <string>

#include "core/codepage.h"
#include "core/product_record.h"

namespace {

using core::kProductFields;
using core::ProductTexts;
using core::ProductTextViews;
using core::TProduct;

// The views point into the given texts, which must outlive their use. The order of the five texts
// is that of kProductFields.
ProductTextViews views(const ProductTexts& texts)
{
    return {texts[0], texts[1], texts[2], texts[3], texts[4]};
}

TEST(ProductRecord, LayoutOfTheExampleRecord)
{
    TProduct record;
    // A filler other than zero shows up in the comparison wherever encoding fails to clear a byte.
    record.bytes.fill(0xEE);  // whatever an earlier record left
    core::encodeProduct(record, {"abc", "5", "12", "", "Z"});

    // A field is one length byte followed by its capacity in text bytes. Capacities 20, 10, 10, 15
    // and 20 put the fields at 0, 21, 32, 43 and 59, and the last one ends at 59 + 21 = 80.
    std::array<unsigned char, 80> expected{};
    // The literals are split after the length byte because a, b, c and the digits would otherwise
    // be read as part of the hex escape. The empty field uses the counted constructor, as a plain
    // "\0" literal would give a string of no bytes.
    const std::pair<std::size_t, std::string> bytesAt[] = {
        {0,
         "\x03"
         "abc"},
        {21,
         "\x01"
         "5"},
        {32,
         "\x02"
         "12"},
        {43, std::string(1, '\0')},
        {59,
         "\x01"
         "Z"},
    };
    for (const auto& [offset, bytes] : bytesAt)
        for (std::size_t i = 0; i < bytes.size(); ++i)
            expected[offset + i] = static_cast<unsigned char>(bytes[i]);
    EXPECT_EQ(record.bytes, expected);  // the rest of every field zeroed

    const ProductTexts decoded = core::decodeProduct(record);
    EXPECT_EQ(decoded, (ProductTexts{"abc", "5", "12", "", "Z"}));
}

TEST(ProductRecord, CyrillicNameIsStoredAsCodePageBytes)
{
    TProduct record;
    // The converted string is a temporary that lives until the end of this statement, long enough
    // for the view made from it. The length byte counts code page bytes: three here, where UTF-8
    // would need six.
    core::encodeProduct(record, {core::utf8ToCp1251("Сыр"), "", "", "", ""});
    EXPECT_EQ(record.bytes[0], 0x03);
    EXPECT_EQ(record.bytes[1], 0xD1);
    EXPECT_EQ(record.bytes[2], 0xFB);
    EXPECT_EQ(record.bytes[3], 0xF0);
}

TEST(ProductRecord, TextsAreCutToTheirFieldsCapacity)
{
    struct Case {
        const char* name;
        std::size_t field;
        std::size_t length;
    };
    // Lengths lie at the capacity or above it. The price of 300 also exceeds what one byte can
    // hold: a length stored before the cut would wrap to 300 - 256 = 44 and not read 10.
    const Case cases[] = {
        {"name of 25 cut to 20", 0, 25},       {"name of exactly 20 kept", 0, 20},
        {"quantity of 11 cut to 10", 1, 11},   {"price of 300 cut to 10", 2, 300},
        {"shelf life of 16 cut to 15", 3, 16}, {"producer of exactly 20 kept", 4, 20},
        {"producer of 21 cut to 20", 4, 21},
    };
    for (const Case& c : cases) {
        std::string text;
        // Neighbouring letters differ, so a text cut at the wrong end or shifted by a byte does
        // not compare equal.
        for (std::size_t i = 0; i < c.length; ++i)
            text += static_cast<char>('A' + i % 26);
        ProductTexts texts;
        texts[c.field] = text;

        TProduct record;
        core::encodeProduct(record, views(texts));
        const auto [offset, capacity] = kProductFields[c.field];
        const std::size_t kept = std::min(c.length, capacity);
        EXPECT_EQ(record.bytes[offset], kept) << c.name;
        EXPECT_EQ(core::decodeProduct(record)[c.field], text.substr(0, kept)) << c.name;
        // The next field is not touched by the overflow.
        if (c.field + 1 < kProductFields.size()) {
            // The last field has no successor to look at. For a quantity of 11, the eleventh byte
            // would land at 21 + 1 + 10 = 32, which is the length byte of the price.
            EXPECT_EQ(record.bytes[kProductFields[c.field + 1].offset], 0) << c.name;
        }
    }
}

TEST(ProductRecord, ALongerEarlierTextLeavesNothingBehind)
{
    // These texts fill their fields to the last byte. In the code page the name has 22 bytes and
    // the producer 21, so both are cut to 20.
    const ProductTexts longer = {core::utf8ToCp1251("Молоко пастеризованное"), "1234567890", "9999999999",
                                 "123456789012345", core::utf8ToCp1251("Производитель номер 1")};
    const ProductTexts shorter = {core::utf8ToCp1251("Сок"), "1", "2", "3", core::utf8ToCp1251("Я")};
    TProduct record;
    core::encodeProduct(record, views(longer));
    core::encodeProduct(record, views(shorter));
    TProduct fresh;
    // The raw bytes are compared with a fresh record because decoding stops at the length byte and
    // would hide remains of the longer text.
    core::encodeProduct(fresh, views(shorter));
    EXPECT_EQ(record.bytes, fresh.bytes);
}

// Views of no text, some with a null pointer, make a record of zeros (clean under the
// sanitizers).
TEST(ProductRecord, EmptyTextsMakeARecordOfZeros)
{
    TProduct record;
    // The filler proves that the zeros are written by the encoder even when there is no text to
    // copy.
    record.bytes.fill(0xAA);
    core::encodeProduct(record, {std::string_view(), std::string_view(""), {}, {}, {}});
    EXPECT_EQ(record.bytes, TProduct{}.bytes);
}

TEST(ProductRecord, LengthByteAboveCapacityIsReadAsCapacity)
{
    TProduct record;
    // The pattern goes in first and the length bytes are overwritten afterwards, so the text bytes
    // keep known values.
    for (std::size_t i = 0; i < record.bytes.size(); ++i)
        record.bytes[i] = static_cast<unsigned char>('a' + i % 26);
    for (const auto& field : kProductFields)
        record.bytes[field.offset] = 0xFF;

    // A length of 255 taken literally would read from one field into the next and, for the last
    // field, past the end of the 80 bytes.
    const ProductTexts texts = core::decodeProduct(record);
    for (std::size_t f = 0; f < kProductFields.size(); ++f) {
        const auto [offset, capacity] = kProductFields[f];
        EXPECT_EQ(texts[f],
                  std::string(reinterpret_cast<const char*>(record.bytes.data() + offset + 1), capacity))
            << "field " << f;
    }
}

TEST(ProductRecord, EveryByteValueRoundTrips)
{
    // 256 byte values spread over several records, every field filled to capacity.
    int next = 0;
    // One pass uses 20 + 10 + 10 + 15 + 20 = 75 values, so four passes use 300 and cover all 256.
    // Zero bytes are among them, which means the length byte and not a terminator must end a text.
    for (int pass = 0; pass < 4; ++pass) {
        ProductTexts texts;
        for (std::size_t f = 0; f < kProductFields.size(); ++f)
            for (std::size_t i = 0; i < kProductFields[f].capacity; ++i)
                texts[f] += static_cast<char>(next++ % 256);
        TProduct record;
        core::encodeProduct(record, views(texts));
        EXPECT_EQ(core::decodeProduct(record), texts) << "pass " << pass;
    }
    // Guards the coverage itself: smaller capacities or fewer passes would leave byte values
    // untried without any other check failing.
    EXPECT_GE(next, 256);
}

TEST(ProductRecord, RecordCountOfAFileSize)
{
    // Only whole records count: 170 bytes are two records and a rest of 10 that is ignored. The
    // last case needs a size beyond 32 bits.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0},
        {79, 0},
        {80, 1},
        {159, 1},
        {170, 2},
        {80'000'000, 1'000'000},
        {80'000'079, 1'000'000},
        {1ULL << 40, (1ULL << 40) / 80},
    };
    for (const auto& [size, count] : cases)
        EXPECT_EQ(core::recordCountForSize(size), count) << size << " bytes";
}

}  // namespace

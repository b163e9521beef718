// The content hash against answers worked out apart from this program (xxhsum -H3 for XXH3-64,
// xxhsum -H1 for XXH64 with seed 0, each over a file of the bytes), fed at once and in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "core/content_hash.h"
#include "test_seed.h"

namespace {

// Bytes i*step modulo 256 for i below `size`.
std::string counting(std::size_t size, unsigned step)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * step) % 256);
    return bytes;
}

struct KnownAnswer {
    const char* name;
    std::string bytes;
    std::uint64_t xxh3;
};

// One length of each of XXH3's ways through its input: none, 1-3, 4-8, 9-16, 17-128, 129-240
// and longer.
const KnownAnswer kAnswers[] = {
    {"empty", "", 0x2d06800538d394c2ULL},
    {"a", "a", 0xe6c632b61e964e1fULL},
    {"abc", "abc", 0x78af5f94892f3950ULL},
    {"abcdefg", "abcdefg", 0x5a40dc3fd44c052fULL},
    {"message digest", "message digest", 0x160d8e9329be94f9ULL},
    {"the alphabet", "abcdefghijklmnopqrstuvwxyz", 0x810f9ca067fbb90cULL},
    {"80 digits", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     0x7f58aa2520c681f9ULL},
    {"200 bytes counting", counting(200, 1), 0xf42a8864feaf0703ULL},
    {"1000 bytes by sevens", counting(1000, 7), 0x10ad30264426c830ULL},
};

TEST(ContentHash, KnownAnswers)
{
    for (const KnownAnswer& k : kAnswers) {
        EXPECT_EQ(core::contentHash(k.bytes.data(), k.bytes.size()), k.xxh3) << k.name;
        core::ContentHasher byBytes;  // one byte a call, and the result asked on the way
        for (const char c : k.bytes) {
            byBytes.update(&c, 1);
            (void)byBytes.finish();
        }
        EXPECT_EQ(byBytes.finish(), k.xxh3) << k.name;
    }
}

// Pieces of every size, empty ones among them, give what the whole gives at once; so does a
// copy of a hasher part way, fed the rest.
TEST(ContentHash, PiecesJoinedHashAsTheWhole)
{
    std::mt19937 random(test_seed::fixed(11));
    std::string data(300, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    for (std::size_t size = 0; size <= data.size(); ++size) {
        const std::uint64_t whole = core::contentHash(data.data(), size);
        core::ContentHasher pieces;
        std::optional<core::ContentHasher> copy;
        for (std::size_t at = 0; at < size;) {
            const std::size_t n = std::min<std::size_t>(size - at, random() % 70);
            pieces.update(data.data() + at, n);
            at += n;
            if (!copy && at >= size / 2) {
                copy.emplace(pieces);
                copy->update(data.data() + at, size - at);
            }
        }
        EXPECT_EQ(pieces.finish(), whole) << size;
        if (copy) {
            EXPECT_EQ(copy->finish(), whole) << size;
        }
    }
}

// The former hash is XXH64 where the length modulo 8 is below 4, and not known elsewhere.
TEST(ContentHash, FormerHashIsXxh64WhereItCanBeTold)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::uint64_t> xxh64;
    };
    const Case cases[] = {
        {"empty", "", 0xef46db3751d8e999ULL},
        {"abc (3)", "abc", 0x44bc2cf5ad770999ULL},
        {"the alphabet (26)", "abcdefghijklmnopqrstuvwxyz", 0xcfe1f278fa89835cULL},
        {"80 digits (80)", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         0xe04a477f19ee145dULL},
        {"abcd (4)", "abcd", std::nullopt},
        {"abcdefg (7)", "abcdefg", std::nullopt},
        {"message digest (14)", "message digest", std::nullopt},
    };
    for (const Case& c : cases) {
        core::FormerContentHasher whole;
        whole.update(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(whole.finish(), c.xxh64) << c.name;
        core::FormerContentHasher halves;
        halves.update(c.bytes.data(), c.bytes.size() / 2);
        halves.update(c.bytes.data() + c.bytes.size() / 2, c.bytes.size() - c.bytes.size() / 2);
        EXPECT_EQ(halves.finish(), c.xxh64) << c.name;
    }
}

}  // namespace

/*
 * Builds the records in memory from one seeded random engine, then writes them out in a single
 * call. One Generator serves a whole run: its constructor draws the stock of producers, then
 * makeRecords has it encode record after record into one TProduct and copies each to its place in
 * the buffer. All draws advance the same engine, so adding, dropping or reordering one changes
 * what follows, and a seed no longer gives the file it gave before.
 */
#include "records.h"

#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/product_record.h"

namespace bench {
namespace {

// First letters and how often a name begins with each (Windows-1251 capitals): many
// products begin with П, С, К or М, a few with a Latin letter, none but the last with Ё.
struct Initial {
    char letter;
    int weight;
};
constexpr Initial kInitials[] = {
    {'\xCF', 120}, {'\xD1', 100}, {'\xCA', 100}, {'\xCC', 80}, {'\xC1', 60}, {'\xC2', 50}, {'\xD2', 50},
    {'\xCE', 40},  {'\xD0', 40},  {'\xC3', 40},  {'\xC0', 30}, {'\xD8', 30}, {'\xD7', 30}, {'\xDF', 30},
    {'\xD5', 30},  {'\xD4', 30},  {'\xCB', 30},  {'\xC4', 30}, {'\xC7', 20}, {'\xCD', 20}, {'\xC5', 10},
    {'\xC6', 10},  {'\xC8', 10},  {'\xD3', 10},  {'\xD6', 10}, {'\xDD', 10}, {'\xDE', 10}, {'\xC9', 2},
    {'\xD9', 2},   {'M', 12},     {'C', 10},     {'S', 8},     {'P', 8},     {'B', 6},     {'D', 6},
    {'K', 5},      {'N', 5},      {'L', 4},      {'A', 4},     {'F', 4},     {'G', 3},     {'H', 3},
    {'R', 3},      {'T', 3},      {'V', 2},      {'W', 2},     {'E', 2},     {'O', 2},     {'Z', 1},
    {'Q', 1},      {'X', 1},      {'Y', 1},      {'I', 1},     {'J', 1},     {'U', 1},
};

bool isLatin(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

class Generator {
public:
    Generator(std::uint64_t seed, char separator) : random_(seed), separator_(separator)
    {
        // A letter goes in as many times as its weight, so an even pick gives the wanted shares: П
        // fills 120 of the 1133 places. This must come before the producers, since word() picks
        // from the list and an empty one would mean a modulo by zero.
        for (const Initial& i : kInitials)
            for (int k = 0; k < i.weight; ++k)
                initials_.push_back(i.letter);
        // Producers repeat: a few hundred firms supply everything.
        for (int i = 0; i < 400; ++i)
            producers_.push_back(word(length()));
    }

    void record(core::TProduct& product)
    {
        const std::string name = word(length());
        const std::string quantity = decimal(below(5000), below(4));
        // below(3) / 2 is 0, 0 or 1, so about two prices in three have two decimals and the rest
        // one.
        const std::string price = decimal(1 + below(99999), 2 - below(3) / 2);
        const std::string shelfLife = std::to_string(1 + below(260));
        const std::string& producer = below(10) == 0 ? word(length()) : producers_[below(producers_.size())];
        core::encodeProduct(product, {name, quantity, price, shelfLife, producer});
    }

    void last(core::TProduct& product)
    {
        std::string name = word(length());
        name[0] = kLastInitialUpper;
        core::encodeProduct(product, {name, "1", "1", "1", producers_[0]});
    }

private:
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

    // 1 to 20, most names of 6 to 15 characters.
    std::size_t length() { return 1 + below(10) + below(11); }

    std::string word(std::size_t n)
    {
        std::string w;
        w.reserve(n);
        const char first = initials_[below(initials_.size())];
        const bool latin = isLatin(first);
        w += below(10) == 0 ? lower(first) : first;  // now and then all in small letters
        while (w.size() < n) {
            // A space needs three characters before it, no space beside it and room for a letter
            // after it: with n = 5 it can stand only at index 3.
            if (below(12) == 0 && w.size() >= 3 && w.back() != ' ' && w.size() + 1 < n) {
                w += ' ';
                continue;
            }
            // 0xE0 to 0xFF are а to я in Windows-1251; ё lies outside, at 0xB8, so it is never
            // drawn here.
            w += latin ? static_cast<char>('a' + below(26)) : static_cast<char>(0xE0 + below(32));
        }
        return w;
    }

    static char lower(char c)
    {
        // The step of 0x20 holds for А to Я (0xCF becomes 0xEF) but not for Ё, whose small letter
        // is 0x10 away.
        return isLatin(c) ? static_cast<char>(c | 0x20)
                          : static_cast<char>(static_cast<unsigned char>(c) + 0x20);
    }

    // `whole` and then `decimals` random digits after the separator (none: no separator).
    std::string decimal(std::size_t whole, std::size_t decimals)
    {
        std::string text = std::to_string(whole);
        if (decimals > 0) {
            text += separator_;
            for (std::size_t i = 0; i < decimals; ++i)
                text += static_cast<char>('0' + below(10));
        }
        return text;
    }

    std::mt19937_64 random_;
    char separator_;
    std::vector<char> initials_;
    std::vector<std::string> producers_;
};

}  // namespace

std::string makeRecords(std::size_t count, char separator, std::uint64_t seed)
{
    Generator generator(seed, separator);
    std::string bytes(count * core::TProduct::kSize, '\0');
    core::TProduct product;
    for (std::size_t i = 0; i < count; ++i) {
        // A count of 1 gives the marked record alone; 0 gives no bytes.
        if (i + 1 == count)
            generator.last(product);
        else
            generator.record(product);
        std::memcpy(bytes.data() + i * core::TProduct::kSize, product.bytes.data(), core::TProduct::kSize);
    }
    return bytes;
}

void writeRecords(const std::string& path, std::size_t count, char separator, std::uint64_t seed)
{
    const std::string bytes = makeRecords(count, separator, seed);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // A failed open, write or final flush in close() leaves the stream's error state set, so one
    // test after close() covers them.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace bench

// Fuzz target: incremental completion of the name list. Any entries and any sequence of
// typed keys, caret moves and selections by the program: the highlighted range stays inside
// the text, the selected entry is one of the list (or none), and each key does what the
// name list promises.
//
// Input: a count byte (0..8 entries), then for each entry a length byte (0..23) and its
// bytes; then steps of two bytes (action, argument):
//   action % 8 in 0..4  type the argument byte
//   action % 8 == 5     the user puts the range elsewhere: from (action / 8) to the argument,
//                       each taken modulo the text's length + 1 (so it may run backwards)
//   action % 8 == 6     the program sets the selected entry to argument % (count + 1) - 1,
//                       which shows that entry's text, all of it highlighted
//   action % 8 == 7     Backspace, Tab or Escape
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/completion.h"

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_completion: %s\n", what);
        std::abort();
    }
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    std::string bytes(std::size_t n)
    {
        n = std::min(n, size_ - at_);
        std::string s(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

int lowestMatch(const std::vector<std::string>& entries, const std::string& prefix)
{
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (core::startsWithNoCase1251(entries[i], prefix))
            return static_cast<int>(i);
    return -1;
}

void checkKey(const core::NameBoxState& before, char key, const core::CompletionResult& result,
              const std::vector<std::string>& entries)
{
    const core::NameBoxState& after = result.state;
    const int size = static_cast<int>(after.text.size());
    require(0 <= after.selStart && after.selStart <= after.selEnd && after.selEnd <= size,
            "highlighted range outside the text");
    require(after.itemIndex == before.itemIndex ||
                (after.itemIndex >= -1 && after.itemIndex < static_cast<int>(entries.size())),
            "selected entry outside the list");

    // The range as the text box holds it.
    const int length = static_cast<int>(before.text.size());
    int start = std::clamp(before.selStart, 0, length);
    int end = std::clamp(before.selEnd, 0, length);
    if (start > end)
        std::swap(start, end);

    if (key == core::kEscape || key == core::kTab) {
        require(!result.handled && !result.fireChange && after.text == before.text &&
                    after.itemIndex == before.itemIndex,
                "Escape or Tab changed the text box");
        return;
    }
    require(result.handled, "a typed key other than Escape and Tab was not handled");

    if (key == core::kBackspace) {
        require(result.fireChange, "Backspace without a change event");
        require(after.selStart == after.selEnd, "Backspace left a range highlighted");
        if (before.text.empty()) {
            require(after.text.empty() && after.itemIndex == before.itemIndex,
                    "Backspace in an empty text box changed something");
            return;
        }
        require(after.itemIndex == -1, "Backspace left an entry selected");
        const int removed = end > start ? end - start : (start > 0 ? 1 : 0);
        require(size == length - removed, "Backspace removed the wrong number of characters");
        return;
    }

    const std::string typed =
        before.text.substr(0, static_cast<std::size_t>(end > start ? start : length)) + key;
    const int found = lowestMatch(entries, typed);
    require(core::findByPrefix(entries, typed) == found, "findByPrefix is not the lowest matching entry");
    if (found < 0) {
        require(result.fireChange && after.itemIndex == before.itemIndex,
                "ordinary typing changed the entry");
        require(size == length - (end - start) + 1 && after.selStart == start + 1 &&
                    after.selEnd == start + 1 && after.text[static_cast<std::size_t>(start)] == key,
                "ordinary typing did not put the key in place of the range");
        return;
    }
    const std::string& entry = entries[static_cast<std::size_t>(found)];
    require(after.itemIndex == found, "completion selected another entry than the lowest match");
    require(result.fireChange == (found != before.itemIndex), "change event on completion wrong");
    require(after.text.compare(0, typed.size(), typed) == 0, "completion lost the typed letters");
    require(after.text.size() == entry.size() && core::startsWithNoCase1251(entry, after.text),
            "completed text is not the entry");
    require(after.selStart == static_cast<int>(typed.size()) && after.selEnd == size,
            "completion does not highlight the rest of the entry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input(data, size);
    std::vector<std::string> entries(input.next() % 9);
    for (auto& entry : entries)
        entry = input.bytes(input.next() % 24);
    require(core::findByPrefix(entries, "") == (entries.empty() ? -1 : 0),
            "the empty prefix matches entry 0");

    core::NameBoxState state;
    while (!input.empty()) {
        const std::uint8_t action = input.next();
        const std::uint8_t argument = input.next();
        const int length = static_cast<int>(state.text.size());
        switch (action % 8) {
            case 5:
                state.selStart = (action / 8) % (length + 1);
                state.selEnd = argument % (length + 1);
                break;
            case 6:
                state.itemIndex = argument % static_cast<int>(entries.size() + 1) - 1;
                state.text =
                    state.itemIndex < 0 ? std::string() : entries[static_cast<std::size_t>(state.itemIndex)];
                state.selStart = 0;
                state.selEnd = static_cast<int>(state.text.size());
                break;
            default: {
                static constexpr char kSpecial[] = {core::kBackspace, core::kTab, core::kEscape};
                const char key = action % 8 == 7 ? kSpecial[argument % 3] : static_cast<char>(argument);
                const core::CompletionResult result = core::completeKey(state, key, entries);
                checkKey(state, key, result, entries);
                state = result.state;
            }
        }
    }
    return 0;
}

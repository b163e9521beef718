/*
 * Works out what a name box holds after one key: the key joins the text typed so far, a search
 * finds the first entry that begins with it, and the rest of that entry is added as a highlighted
 * tail for the next key to replace. The overloads taking a vector or a count only adapt their list
 * for the last one, which does the work. The caller's state is not altered; the new one is
 * returned.
 */
#include "completion.h"

#include <algorithm>

#include "codepage.h"

namespace core {
namespace {

// The range as a text box holds it: inside the text, start not after end.
NameBoxState normalised(NameBoxState s)
{
    // Clamping comes before the swap, so the positions used later for erase, substr and replace
    // cannot lie outside the text.
    const int size = static_cast<int>(s.text.size());
    s.selStart = std::clamp(s.selStart, 0, size);
    s.selEnd = std::clamp(s.selEnd, 0, size);
    if (s.selStart > s.selEnd)
        std::swap(s.selStart, s.selEnd);
    return s;
}

CompletionResult backspace(NameBoxState s)
{
    if (s.selEnd > s.selStart) {
        s.text.erase(static_cast<std::size_t>(s.selStart), static_cast<std::size_t>(s.selEnd - s.selStart));
        s.itemIndex = -1;
        s.selEnd = s.selStart;
    } else if (!s.text.empty()) {
        // With the caret at the very start no character goes, but the entry is still deselected.
        s.itemIndex = -1;
        if (s.selStart > 0) {
            s.text.erase(static_cast<std::size_t>(s.selStart - 1), 1);
            --s.selStart;
        }
        s.selEnd = s.selStart;
    }
    return {true, std::move(s), true};
}

}  // namespace

int findByPrefix(const std::vector<std::string>& entries, const std::string& prefix)
{
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (startsWithNoCase1251(entries[i], prefix))
            return static_cast<int>(i);
    return -1;
}

int findByPrefix(int count, const EntryAt& entry, std::string_view prefix)
{
    for (int i = 0; i < count; ++i)
        if (startsWithNoCase1251(entry(i), prefix))
            return i;
    return -1;
}

CompletionResult completeKey(const NameBoxState& before, char key, const std::vector<std::string>& entries)
{
    // The views point into the caller's vector, which is only read during this call.
    return completeKey(before, key, static_cast<int>(entries.size()),
                       [&entries](int i) { return std::string_view(entries[static_cast<std::size_t>(i)]); });
}

CompletionResult completeKey(const NameBoxState& before, char key, int count, const EntryAt& entry)
{
    return completeKey(before, key, entry, [count, &entry](std::string_view prefix) {
        return findByPrefix(count, entry, prefix);
    });
}

CompletionResult completeKey(const NameBoxState& before, char key, const EntryAt& entries,
                             const FindFirst& find)
{
    NameBoxState s = normalised(before);
    if (key == kEscape || key == kTab)
        return {false, std::move(s), false};
    if (key == kBackspace)
        return backspace(std::move(s));

    // A highlight counts as the completed tail, not as typed text: "Apple" with "pple" highlighted
    // and the key 'p' searches for "Ap".
    const bool highlighted = s.selEnd > s.selStart;
    const std::string typed =
        (highlighted ? s.text.substr(0, static_cast<std::size_t>(s.selStart)) : s.text) + key;
    const int found = find(typed);

    if (found < 0) {
        // Ordinary typing: the character takes the place of the highlighted range.
        s.text.replace(static_cast<std::size_t>(s.selStart), static_cast<std::size_t>(s.selEnd - s.selStart),
                       1, key);
        s.selStart = s.selEnd = s.selStart + 1;
        return {true, std::move(s), true};
    }

    const std::string_view entry = entries(found);
    // Compared before itemIndex is overwritten; further letters of the entry already selected fire
    // no change.
    const bool changed = found != s.itemIndex;
    s.itemIndex = found;
    // The typed letters keep their case and only the tail comes from the entry: "ap" on "Apple"
    // gives "apple" with 2 to 5 highlighted. The min keeps substr from throwing if the entry is
    // shorter than the typed text.
    s.text = typed;
    s.text.append(entry.substr(std::min(typed.size(), entry.size())));
    s.selStart = static_cast<int>(typed.size());
    s.selEnd = static_cast<int>(s.text.size());
    return {true, std::move(s), changed};
}

}  // namespace core

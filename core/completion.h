// Incremental completion of the name list: what one typed key does to its text box.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

struct NameBoxState {
    std::string text;
    int selStart = 0;  // highlighted range; equal to selEnd (the caret) when none
    int selEnd = 0;
    int itemIndex = -1;  // selected entry, -1 when none
};

struct CompletionResult {
    bool handled = false;     // false: the key takes its ordinary course (Esc, Tab)
    NameBoxState state;       // the text box and selection after the key
    bool fireChange = false;  // the list's change event fires
};

inline constexpr char kBackspace = 8;
inline constexpr char kTab = 9;
inline constexpr char kEscape = 27;

// Entry i of a list of `count` entries, read where the list keeps them.
using EntryAt = std::function<std::string_view(int)>;

// The lowest index whose entry begins with `prefix` (case folded), or -1.
int findByPrefix(const std::vector<std::string>& entries, const std::string& prefix);
int findByPrefix(int count, const EntryAt& entry, std::string_view prefix);

// The lowest index whose entry begins with the prefix (case folded), or -1: findByPrefix
// above, or a quicker search of the same entries.
using FindFirst = std::function<int(std::string_view)>;

// One typed byte. Entries are Windows-1251 texts in list order.
CompletionResult completeKey(const NameBoxState& before, char key, const std::vector<std::string>& entries);
CompletionResult completeKey(const NameBoxState& before, char key, int count, const EntryAt& entry);
CompletionResult completeKey(const NameBoxState& before, char key, const EntryAt& entry,
                             const FindFirst& find);

}  // namespace core

// What the start-up offer of unsaved changes does with the journals of windows that are gone:
// which to set aside as broken, and which one journal to offer this start.
#pragma once

#include <optional>
#include <vector>

#include "journal_recovery.h"

namespace core {

struct RecoveryOffer {
    // Broken journals, in the order given: each is set aside and never offered.
    std::vector<JournalInfo> broken;
    // The one journal offered this start: the first of the list that is not broken. None
    // when there is no such journal.
    std::optional<JournalInfo> offered;
    // The offered journal cannot be recovered (its file changed and no copy was kept): the
    // user is told so instead of asked, and it is set aside.
    bool cannotRecover = false;
};

// Decides on `journals` as abandonedJournals() gives them, the newest last change first.
// Journals after the offered one stay as they are, for later starts.
RecoveryOffer recoveryOffer(const std::vector<JournalInfo>& journals);

}  // namespace core

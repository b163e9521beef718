// Which abandoned journals the start-up offer sets aside, and which one it offers.
#include "core/recovery_offer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using core::JournalInfo;
using core::JournalState;

// One letter a journal, newest first, as abandonedJournals() lists them: R restorable,
// T restorable with its damaged tail cut, N not restorable, B broken. Journal i is "j<i>".
std::vector<JournalInfo> journals(const std::string& states)
{
    std::vector<JournalInfo> result;
    for (std::size_t i = 0; i < states.size(); ++i) {
        JournalInfo info;
        // Appended, not "j" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) about that.
        info.path = "j";
        info.path += std::to_string(i);
        info.currentFileName = "file";
        info.currentFileName += std::to_string(i);
        info.currentFileName += ".txt";
        info.lastChangeMs = 1'000'000 - static_cast<std::int64_t>(i);
        switch (states[i]) {
            case 'R':
                info.state = JournalState::Restorable;
                break;
            case 'T':
                info.state = JournalState::Restorable, info.tailCut = true;
                break;
            case 'N':
                info.state = JournalState::NotRestorable;
                break;
            default:
                info.state = JournalState::Broken;
                break;
        }
        result.push_back(info);
    }
    return result;
}

struct OfferCase {
    const char* name;
    const char* states;
    std::vector<std::string> broken;  // paths set aside, in order
    const char* offered;              // path offered, or nullptr
    bool cannotRecover;
};

const OfferCase kCases[] = {
    {"NoJournals", "", {}, nullptr, false},
    {"OnlyRestorable", "R", {}, "j0", false},
    {"NewestOfSeveralOffered", "RRR", {}, "j0", false},
    {"TailCutStillOffered", "T", {}, "j0", false},
    {"OnlyNotRestorable", "N", {}, "j0", true},
    {"AllBroken", "BBB", {"j0", "j1", "j2"}, nullptr, false},
    // Broken ones go whatever their place; the first whole one after them is offered.
    {"BrokenBeforeAndAfterOffered", "BRB", {"j0", "j2"}, "j1", false},
    {"BrokenThenNotRestorable", "BBN", {"j0", "j1"}, "j2", true},
    // A newer journal that cannot be recovered is the one told about this start; the older
    // restorable one waits for the next.
    {"NotRestorableBeforeRestorable", "NR", {}, "j0", true},
    {"RestorableBeforeNotRestorable", "RN", {}, "j0", false},
    {"MixedOrder", "BNBRT", {"j0", "j2"}, "j1", true},
};

class RecoveryOfferTable : public testing::TestWithParam<OfferCase> {};

TEST_P(RecoveryOfferTable, Decides)
{
    const OfferCase& c = GetParam();
    const std::vector<JournalInfo> given = journals(c.states);
    const core::RecoveryOffer offer = core::recoveryOffer(given);

    std::vector<std::string> broken;
    for (const JournalInfo& info : offer.broken) {
        EXPECT_EQ(info.state, JournalState::Broken) << info.path;
        broken.push_back(info.path);
    }
    EXPECT_EQ(broken, c.broken);

    if (!c.offered) {
        EXPECT_FALSE(offer.offered.has_value());
    } else {
        ASSERT_TRUE(offer.offered.has_value());
        EXPECT_EQ(offer.offered->path, c.offered);
        // The journal offered is given whole: its file's name and time go into the question.
        const JournalInfo& original = given[static_cast<std::size_t>(offer.offered->path[1] - '0')];
        EXPECT_EQ(offer.offered->currentFileName, original.currentFileName);
        EXPECT_EQ(offer.offered->lastChangeMs, original.lastChangeMs);
        EXPECT_EQ(offer.offered->tailCut, original.tailCut);
    }
    EXPECT_EQ(offer.cannotRecover, c.cannotRecover);
}

INSTANTIATE_TEST_SUITE_P(Journals, RecoveryOfferTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OfferCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

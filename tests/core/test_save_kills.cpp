// Saves killed at each of their writes, flushes, renames and removals, and half way through
// each write, on the system's own files: the same tests on Linux and on Windows (there with the
// real Win32 calls under Wine). After every kill the file reads as exactly the old records or
// exactly the new, the outcome turns from old to new once and never back, and the next Open or
// Save tidies what the killed save left: a file written in place is put back from its copy, a
// temporary file is removed, nothing stays for good.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/file_calls.h"
#include "core/record_file.h"
#include "support/kills.h"
#include "support/numbered_records.h"
#include "support/system_files.h"

namespace {

namespace fs = std::filesystem;
using core::RecordFile;
using support::KillingCalls;
using support::KillPoint;
using support::pathOf;
using support::readRecords;

using support::recordNumber;
using support::recordsBytes;

// The file as it was, and the save that is killed: more records, so that a half-written file
// differs from both.
constexpr int kOldFirst = 0, kOldCount = 3, kNewFirst = 100, kNewCount = 5;
const std::string kOld = recordsBytes(kOldFirst, kOldCount);
const std::string kNew = recordsBytes(kNewFirst, kNewCount);

enum class Content { Old, New, Neither };

void PrintTo(Content content, std::ostream* out)
{
    *out << (content == Content::Old ? "the old records" : content == Content::New ? "the new records" : "neither");
}

Content contentOf(const std::string& bytes)
{
    return bytes == kOld ? Content::Old : bytes == kNew ? Content::New : Content::Neither;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(pathOf(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// True where the save wrote the file in place.
bool save(const std::string& target, int first, int count, const core::FileCalls& calls = core::FileCalls::system())
{
    RecordFile file(calls);
    file.assign(target);
    file.rewrite();
    for (int n = first; n < first + count; ++n)
        file.write(recordNumber(n));
    const bool inPlace = file.writesInPlace();
    file.close();
    return inPlace;
}

// The hidden entries of a folder, which only a save makes: its temporary files, and the copy of a
// file written in place.
struct Hidden {
    int temporaries = 0;
    int copies = 0;
};

Hidden hiddenIn(const std::string& folder)
{
    Hidden hidden;
    for (const auto& entry : fs::directory_iterator(pathOf(folder))) {
        const std::string name = support::utf8(entry.path().filename());
        if (name.front() != '.')
            continue;
        if (name.find(".backup-") != std::string::npos)
            ++hidden.copies;
        else
            ++hidden.temporaries;
    }
    return hidden;
}

enum class Tidy { ByOpen, BySave };

struct Case {
    const char* name;
    bool twoNames;  // written in place, behind a copy
    Tidy tidy;      // what comes after the kill
};

const Case kCases[] = {
    {"RenamedOverTidiedByOpen", false, Tidy::ByOpen},
    {"RenamedOverTidiedBySave", false, Tidy::BySave},
    {"WrittenInPlaceTidiedByOpen", true, Tidy::ByOpen},
    {"WrittenInPlaceTidiedBySave", true, Tidy::BySave},
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class KilledSaves : public ::testing::TestWithParam<Case> {
protected:
    // A folder holding the old records as stock.dat, and under a second name too where asked.
    std::string target(const std::string& folder) const { return in(folder, "stock.dat"); }
    std::string second(const std::string& folder) const { return in(folder, "second.dat"); }
    std::string in(const std::string& folder, const char* name) const
    {
        return core::file_calls::inFolder(dir_ / folder, name);
    }

    void makeOld(const std::string& folder) const
    {
        const fs::path at = pathOf(dir_ / folder);
        fs::remove_all(at);
        fs::create_directory(at);
        std::ofstream(pathOf(target(folder)), std::ios::binary) << kOld;
        if (GetParam().twoNames)
            fs::create_hard_link(pathOf(target(folder)), pathOf(second(folder)));
    }

    // Run in the child: the save of the new records, killed at `point`.
    void saveKilled(const std::string& folder, KillPoint point) const
    {
        makeOld(folder);
        KillingCalls killing(point);
        save(target(folder), kNewFirst, kNewCount, killing.calls());
        killing.finished();
    }

    // What the kill left, and what the next Open or Save made of it.
    struct Seen {
        Content killed;  // the file's bytes right after the kill
        Hidden hidden;   // what the killed save left beside it
        Content tidied;  // the records after the next Open or Save
    };
    Seen judge(const std::string& folder) const
    {
        const std::string file = target(folder);
        Seen seen{contentOf(readFile(file)), hiddenIn(dir_ / folder), Content::Neither};
        if (GetParam().tidy == Tidy::ByOpen) {
            seen.tidied = contentOf(readRecords(file));
            EXPECT_EQ(hiddenIn(dir_ / folder).copies, 0) << "the Open left the copy to be put back again";
            EXPECT_EQ(contentOf(readFile(file)), seen.tidied) << "the file holds more than its records";
            save(file, kNewFirst, kNewCount);  // the next save
        } else {
            RecordFile next;
            next.assign(file);
            next.rewrite();
            next.assign({});  // given up
            seen.tidied = contentOf(readRecords(file));
        }
        EXPECT_NE(seen.tidied, Content::Neither) << "neither the old records nor the new";
        const Hidden left = hiddenIn(dir_ / folder);
        EXPECT_EQ(left.temporaries + left.copies, 0) << "the next save left what the killed one made";
        if (GetParam().twoNames) {
            EXPECT_EQ(readFile(second(folder)), readFile(file)) << "the file's names read differently";
        }
        return seen;
    }

    support::KillFolder dir_{"snedar-save-kills-"};
};

TEST_P(KilledSaves, LeaveTheOldFileOrTheNewAndTheNextOpenOrSaveTidies)
{
    const Case& c = GetParam();
    makeOld("dry");
    KillingCalls counting;
    EXPECT_EQ(save(target("dry"), kNewFirst, kNewCount, counting.calls()), c.twoNames)
        << "the save did not write in place exactly where the file has two names";
    ASSERT_EQ(readRecords(target("dry")), kNew);
    const std::vector<KillingCalls::Call> calls = counting.made();

    // Every kill first, each in a folder of its own: a Windows child runs the test anew up to its
    // own kill, and so does no more than this.
    const std::vector<KillPoint> points = KillingCalls::pointsOf(calls);
    for (std::size_t i = 0; i < points.size(); ++i)
        EXPECT_EXIT(saveKilled(std::to_string(i), points[i]), support::killedNow, "")
            << "killed " << KillingCalls::describe(points[i], calls);

    bool turnedNew = false, backToOld = false;
    int olds = 0, news = 0, halfWrittenPutBack = 0, temporariesRemoved = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE("killed " + KillingCalls::describe(points[i], calls));
        const Seen seen = judge(std::to_string(i));
        olds += seen.tidied == Content::Old;
        news += seen.tidied == Content::New;
        backToOld |= turnedNew && seen.tidied == Content::Old;
        turnedNew |= seen.tidied == Content::New;
        if (seen.hidden.copies > 0) {
            EXPECT_EQ(seen.tidied, Content::Old) << "the copy of the file as it was was not put back";
        }
        if (seen.killed == Content::Neither) {
            EXPECT_GT(seen.hidden.copies, 0) << "a file half written with no copy beside it to put back";
            halfWrittenPutBack += seen.hidden.copies > 0;
        }
        temporariesRemoved += seen.hidden.temporaries > 0;
    }
    EXPECT_FALSE(backToOld) << "a later kill gave back the old records after an earlier one left the new";
    EXPECT_GT(olds, 0) << "no kill came before the save took effect";
    EXPECT_GT(news, 0) << "no kill came after the save took effect";
    if (c.twoNames) {
        EXPECT_GT(halfWrittenPutBack, 0) << "no kill left a half-written file for the next Open or Save to put back";
    } else {
        EXPECT_GT(temporariesRemoved, 0) << "no kill left a temporary file for the next save to remove";
    }
    std::cout << "[ figures  ] " << points.size() << " kills over " << calls.size() << " calls: old " << olds
              << ", new " << news << "; half-written files put back " << halfWrittenPutBack
              << ", temporary files removed " << temporariesRemoved << "\n";
}

INSTANTIATE_TEST_SUITE_P(Saves, KilledSaves, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

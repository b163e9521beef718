// What a save keeps of a file on Windows besides its records, where the new file is renamed
// over it (a file written in place keeps all of it by itself): its access list, with entries of
// its own or kept from the folder's, and the attributes its user sets. A case whose change the
// system does not keep on the file before the save is skipped, saying so: Wine makes a file's
// access list from its Unix mode, and of the attributes keeps only hidden and system (read-only
// it reads from the mode, archive it gives every file).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "core/record_file.h"
#include "support/numbered_records.h"
#include "support/system_files.h"

namespace {

using core::RecordFile;
using core::TProduct;
using support::pathOf;

using support::recordNumber;
using support::recordsBytes;

std::wstring wide(const std::string& path)
{
    return pathOf(path).wstring();
}

// The file's owner and access list as the system writes them down ("O:…D:P(A;;FA;;;WD)…"),
// the list's protection ("P") and inheritance ("AI", "ID") among them.
std::string securityText(const std::string& path)
{
    constexpr SECURITY_INFORMATION kParts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, kParts, nullptr, nullptr, nullptr, nullptr,
                                &descriptor) != ERROR_SUCCESS)
        return "(unreadable)";
    LPWSTR text = nullptr;
    std::string out = "(unwritable)";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, kParts, &text, nullptr)) {
        out = support::utf8(std::filesystem::path(text));
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return out;
}

// Sets the file's access list anew from its own, changed by `change`, as Explorer's security
// page does: kept from the folder's entries or taking them.
void changeAccessList(const std::string& path, const std::function<PACL(PACL)>& change, bool keepFromFolder)
{
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &list, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    PACL changed = change(list);
    const DWORD what = DACL_SECURITY_INFORMATION |
                       (keepFromFolder ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    std::wstring name = wide(path);
    EXPECT_EQ(::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, nullptr, nullptr, changed, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    if (changed != list)
        ::LocalFree(changed);
    ::LocalFree(descriptor);
}

// An entry of the file's own for a well-known group (no folder passes it on), put in front of
// the rest as SetEntriesInAcl puts it.
std::function<PACL(PACL)> entryFor(WELL_KNOWN_SID_TYPE group, ACCESS_MODE mode, DWORD rights)
{
    return [=](PACL list) -> PACL {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof sid;
        if (!::CreateWellKnownSid(group, nullptr, sid, &size))
            return list;
        EXPLICIT_ACCESSW entry{};
        entry.grfAccessPermissions = rights;
        entry.grfAccessMode = mode;
        entry.grfInheritance = NO_INHERITANCE;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
        PACL changed = nullptr;
        return ::SetEntriesInAclW(1, &entry, list, &changed) == ERROR_SUCCESS ? changed : list;
    };
}

class SaveKeeps : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream out(pathOf(target_), std::ios::binary);
        out << recordsBytes(1, 3);
        ASSERT_TRUE(out.good());
    }

    // Saves four records over the target: whether they were written into it in place.
    bool save()
    {
        RecordFile file;
        file.assign(target_);
        file.rewrite();
        const bool inPlace = file.writesInPlace();
        for (int n = 40; n < 44; ++n)
            file.write(recordNumber(n));
        file.close();
        std::ifstream in(pathOf(target_), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), recordsBytes(40, 4));
        return inPlace;
    }

    support::TempFolder dir_{"snedar-keeps-"};
    const std::string target_ = dir_ / "stock.dat";
};

struct AccessCase {
    const char* name;
    std::function<PACL(PACL)> change;
    bool keepFromFolder;
};

void PrintTo(const AccessCase& c, std::ostream* out)
{
    *out << c.name;
}

class AccessLists : public SaveKeeps, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessLists, AreKeptByTheSavedFile)
{
    const AccessCase& c = GetParam();
    const std::string before = securityText(target_);
    changeAccessList(target_, c.change, c.keepFromFolder);
    const std::string changed = securityText(target_);
    if (changed == before)
        GTEST_SKIP() << "the system kept no such change of the file's access list (" << changed
                     << "): Wine makes it from the Unix mode, which holds no entry for another group and no protection";
    EXPECT_FALSE(save()) << "written in place, which keeps the list by itself";
    EXPECT_EQ(securityText(target_), changed);
}

INSTANTIATE_TEST_SUITE_P(
    , AccessLists,
    ::testing::Values(
        AccessCase{"EveryoneAllowedToWrite", entryFor(WinWorldSid, GRANT_ACCESS, FILE_GENERIC_WRITE), false},
        AccessCase{"GuestsDeniedWriting", entryFor(WinBuiltinGuestsSid, DENY_ACCESS, FILE_WRITE_DATA | FILE_APPEND_DATA),
                   false},
        AccessCase{"KeptFromTheFolders", [](PACL list) { return list; }, true}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// The attributes a user sets and the system keeps for each file. Archive says that the file
// changed since a backup program last cleared it: the saved file has it whatever the old one had.
constexpr DWORD kUserAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

struct AttributeCase {
    const char* name;
    DWORD attributes;
    DWORD before;  // the attributes it had until just before the save, or 0
};

void PrintTo(const AttributeCase& c, std::ostream* out)
{
    *out << c.name;
}

class Attributes : public SaveKeeps, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(Attributes, AreKeptByTheSavedFile)
{
    const AttributeCase& c = GetParam();
    const std::wstring name = wide(target_);
    if (c.before) {
        ASSERT_TRUE(::SetFileAttributesW(name.c_str(), c.before));
    }
    ASSERT_TRUE(::SetFileAttributesW(name.c_str(), c.attributes ? c.attributes : FILE_ATTRIBUTE_NORMAL));
    const DWORD held = ::GetFileAttributesW(name.c_str()) & kUserAttributes & ~FILE_ATTRIBUTE_ARCHIVE;
    if (held != (c.attributes & ~FILE_ATTRIBUTE_ARCHIVE))
        GTEST_SKIP() << "the system kept " << std::hex << held << " of the attributes " << c.attributes
                     << ": Wine keeps only hidden and system";
    EXPECT_FALSE(save()) << "written in place, which keeps the attributes by themselves";
    EXPECT_EQ(::GetFileAttributesW(name.c_str()) & kUserAttributes, c.attributes | FILE_ATTRIBUTE_ARCHIVE);
}

INSTANTIATE_TEST_SUITE_P(
    , Attributes,
    ::testing::Values(AttributeCase{"Hidden", FILE_ATTRIBUTE_HIDDEN, 0},
                      AttributeCase{"SystemAndArchive", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, 0},
                      AttributeCase{"NotContentIndexed", FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0},
                      AttributeCase{"HiddenAndReadOnlyUntilJustBefore", FILE_ATTRIBUTE_HIDDEN,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
                      // The new file's name begins with a dot, which Wine shows as hidden.
                      AttributeCase{"None", 0, 0}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) { return std::string(info.param.name); });

}  // namespace

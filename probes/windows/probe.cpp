// Probes of the Windows save, lock and journal paths, run under Wine: each scenario prints what
// happened (the error the save raised, what the folder and the file hold afterwards). Built with
// MinGW-w64 against build-windows-core/'s core (probes/windows/run.sh).
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/document.h"
#include "core/errors.h"
#include "core/file_identity.h"
#include "core/journal.h"
#include "core/journal_keeper.h"
#include "core/record_file.h"
#include "core/record_io.h"

namespace fs = std::filesystem;
using core::RecordFile;
using core::TProduct;

namespace {

std::string base;  // the probe's folder, UTF-8

std::wstring wide(const std::string& s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}
std::string utf8(const std::wstring& w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
    return s;
}

TProduct recordNumber(int n)
{
    TProduct r;
    for (std::size_t i = 0; i < r.bytes.size(); ++i)
        r.bytes[i] = static_cast<unsigned char>(n * 29 + i * 5);
    return r;
}
std::string recordsBytes(int first, int count)
{
    std::string b;
    for (int n = first; n < first + count; ++n) {
        const TProduct r = recordNumber(n);
        b.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
    }
    return b;
}
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(fs::path(wide(path)), std::ios::binary);
    out << bytes;
}
std::string readFile(const std::string& path)
{
    std::ifstream in(fs::path(wide(path)), std::ios::binary);
    if (!in)
        return "(cannot read)";
    return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string describe(const std::string& bytes)
{
    if (bytes == "(cannot read)")
        return bytes;
    if (bytes.size() % 80 != 0)
        return std::to_string(bytes.size()) + " bytes, not whole records";
    std::string out = std::to_string(bytes.size() / 80) + " records";
    if (bytes.size() >= 80) {
        for (int n = 0; n < 1000; ++n)
            if (bytes.compare(0, 80, recordsBytes(n, 1)) == 0) {
                out += " starting with #" + std::to_string(n);
                break;
            }
    }
    return out;
}
std::vector<std::string> listing(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(wide(folder)), ec))
        names.push_back(utf8(e.path().filename().wstring()));
    return names;
}
void printListing(const std::string& folder)
{
    std::printf("    folder holds:");
    for (const auto& n : listing(folder))
        std::printf(" [%s]", n.c_str());
    std::printf("\n");
}
std::string folder(const std::string& name)
{
    const std::string f = base + "\\" + name;
    std::error_code ec;
    fs::remove_all(fs::path(wide(f)), ec);
    fs::create_directories(fs::path(wide(f)));
    return f;
}

// Saves records first..first+count-1 to path: "ok" or the error's message.
std::string save(const std::string& path, int first, int count, const std::function<void()>& beforeClose = {},
                 const core::FileCalls& calls = core::FileCalls::system())
{
    try {
        RecordFile file(calls);
        file.assign(path);
        file.rewrite();
        for (int n = first; n < first + count; ++n)
            file.write(recordNumber(n));
        file.sync();
        if (beforeClose)
            beforeClose();
        file.close();
        return "ok";
    } catch (const core::EInOutError& e) {
        return "EInOutError " + std::to_string(e.errorCode()) + " \"" + e.message() + "\"";
    }
}
std::string open(const std::string& path, std::string* bytes = nullptr)
{
    try {
        RecordFile file;
        file.assign(path);
        file.reset();
        std::string b;
        while (!file.eof()) {
            TProduct r;
            file.read(r);
            b.append(reinterpret_cast<const char*>(r.bytes.data()), 80);
        }
        file.close();
        if (bytes)
            *bytes = b;
        return "ok, " + describe(b);
    } catch (const core::EInOutError& e) {
        return "EInOutError " + std::to_string(e.errorCode()) + " \"" + e.message() + "\"";
    }
}

HANDLE hold(const std::string& path, DWORD share, DWORD access = GENERIC_READ)
{
    return CreateFileW(wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// ---- scenarios ----------------------------------------------------------------------------

void wineSemantics()
{
    const std::string f = folder("semantics");
    const std::string a = f + "\\a.dat", b = f + "\\b.dat";
    writeFile(a, "a");
    writeFile(b, "b");
    HANDLE h = hold(a, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    BOOL ok = MoveFileExW(wide(b).c_str(), wide(a).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    std::printf("  MoveFileExW over a file another handle holds (sharing all): %s, error %lu\n", ok ? "done" : "failed",
                ok ? 0 : GetLastError());
    CloseHandle(h);
    writeFile(b, "b");
    h = hold(b, FILE_SHARE_READ);
    ok = DeleteFileW(wide(b).c_str());
    std::printf("  DeleteFileW of a file held with share-read only: %s, error %lu\n", ok ? "done" : "failed",
                ok ? 0 : GetLastError());
    CloseHandle(h);
    writeFile(a, std::string(1000, 'x'));
    h = hold(a, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ | GENERIC_WRITE);
    OVERLAPPED o{};
    ok = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 100, 0, &o);
    HANDLE r = hold(a, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    char buf[10];
    DWORD got = 0;
    BOOL read = ReadFile(r, buf, 10, &got, nullptr);
    std::printf("  a lock of bytes 0-99 (%s); another handle's ReadFile of them: %s, error %lu\n",
                ok ? "taken" : "refused", read ? "read" : "failed", read ? 0 : GetLastError());
    CloseHandle(r);
    CloseHandle(h);
}

void heldOpenByAnother()
{
    const std::string f = folder("held");
    const std::string t = f + "\\stock.dat";
    for (DWORD share : {DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE),
                        DWORD(FILE_SHARE_READ)}) {
        writeFile(t, recordsBytes(1, 3));
        HANDLE h = hold(t, share);
        std::printf("  target held for reading, sharing %s%s%s: save says %s\n", share & FILE_SHARE_READ ? "R" : "",
                    share & FILE_SHARE_WRITE ? "W" : "", share & FILE_SHARE_DELETE ? "D" : "", save(t, 10, 2).c_str());
        CloseHandle(h);
        std::printf("    target now: %s\n", describe(readFile(t)).c_str());
        printListing(f);
    }
}

// The journal's copy of the base file (made aside after the first change) still reads the file
// when the user saves it: the copy's handle is on the target while the save renames over it.
void saveWhileBaseCopyRuns(bool slowDisk, int count, int waitMs)
{
    const std::string f = folder("basecopy");
    const std::string journals = folder("basecopy-journals");
    const std::string t = f + "\\stock.dat";
    writeFile(t, recordsBytes(1, count));
    core::FileCalls slow;  // a slow disk under the journal's folder
    slow.write = [slowDisk](int fd, const void* buffer, std::size_t size) -> ssize_t {
        if (slowDisk && size >= 1 << 19)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return core::FileCalls::system().write(fd, buffer, size);
    };
    core::Document d;
    core::JournalKeeper keeper(d, journals, slow);
    std::vector<std::string> said;
    keeper.onFailure = [&](const std::string& reason) { said.push_back(reason); };
    // Open, as the window does.
    core::ProductTable loaded;
    int records = 0;
    core::FileContent content = core::FileContent::Unknown;
    {
        RecordFile file;
        file.assign(t);
        file.reset();
        TProduct buffer;
        core::readRecords(file, buffer, loaded, records, content, 1 << 20, [](std::uint64_t) { return true; });
    }
    const core::FileIdentity identity = core::identify(t, true);
    d.openInto(loaded, records, {t, identity, {t, identity, false, content}, {}});
    d.add({"new", "1", "1", "", ""});  // the first change: the journal begins, the copy starts aside
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    d.willWrite(t);
    const std::string result = save(t, 1, count + 1);
    std::printf("  Save right after the first change, the base copy still running: %s\n", result.c_str());
    std::printf("    target now: %s\n", describe(readFile(t)).c_str());
    printListing(f);
    keeper.discard();
}

void symbolicLink()
{
    // The links are made from the Linux side (probes/windows/run.sh) as Unix symbolic links.
    const std::string f = base + "\\links";
    const std::string link = f + "\\link.dat", real = f + "\\real.dat";
    std::printf("  before: real.dat %s; link.dat %s\n", describe(readFile(real)).c_str(),
                describe(readFile(link)).c_str());
    core::file_calls::Status st;
    core::file_calls::statusOf(link, st, false);
    std::printf("  statusOf(link.dat, no follow): type %d (0 regular, 2 link)\n", static_cast<int>(st.type));
    std::printf("  save through link.dat: %s\n", save(link, 50, 2).c_str());
    std::printf("  after: real.dat %s; link.dat %s\n", describe(readFile(real)).c_str(),
                describe(readFile(link)).c_str());
    // A link made by Windows' own call.
    const std::string wlink = f + "\\wlink.dat";
    const BOOL made = CreateSymbolicLinkW(wide(wlink).c_str(), wide(real).c_str(), 0);
    std::printf("  CreateSymbolicLinkW: %s (error %lu)\n", made ? "made" : "failed", made ? 0 : GetLastError());
    if (made) {
        core::file_calls::statusOf(wlink, st, false);
        std::printf("  statusOf(wlink.dat, no follow): type %d\n", static_cast<int>(st.type));
        std::printf("  save through wlink.dat: %s\n", save(wlink, 60, 2).c_str());
        std::printf("  after: real.dat %s; wlink.dat %s\n", describe(readFile(real)).c_str(),
                    describe(readFile(wlink)).c_str());
        const DWORD attributes = GetFileAttributesW(wide(wlink).c_str());
        std::printf("  wlink.dat still a link: %s\n",
                    attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? "yes" : "no");
    }
    printListing(f);
}

void names()
{
    const std::string f = folder("names");
    std::string longFolder = f;
    while (longFolder.size() < 235)
        longFolder += "\\" + std::string(20, 'd');
    fs::create_directories(fs::path(wide(longFolder)));
    struct Case {
        const char* what;
        std::string path;
    };
    const std::wstring lone = std::wstring(L"x") + wchar_t(0xD800) + L".dat";
    HANDLE h = CreateFileW(wide(f + "\\").append(lone).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        DWORD w = 0;
        const std::string b = recordsBytes(1, 2);
        WriteFile(h, b.data(), (DWORD)b.size(), &w, nullptr);
        CloseHandle(h);
    }
    const std::string surrogatePath = f + "\\" + utf8(lone);  // as a UTF-8 conversion of the name gives it
    const Case cases[] = {
        {"path of 250 characters", longFolder.substr(0, 235) + "\\" + std::string(250 - 236, 'n')},
        {"path of 275 characters", longFolder.substr(0, 235) + "\\" + std::string(275 - 236, 'n')},
        {"emoji name", f + "\\\xF0\x9F\x8D\x8E apple.dat"},
        {"trailing dot", f + "\\dot.dat."},
        {"trailing space", f + "\\space.dat "},
        {"NUL", f + "\\NUL"},
        {"CON.txt", f + "\\CON.txt"},
        {"COM1.dat", f + "\\COM1.dat"},
        {"stream", f + "\\file.dat:stream"},
        {"lone surrogate (UTF-8 of the listing)", surrogatePath},
    };
    for (const Case& c : cases) {
        std::printf("  %s (%zu bytes):\n", c.what, c.path.size());
        std::printf("    save: %s\n", save(c.path, 1, 2).c_str());
        std::printf("    open: %s\n", open(c.path).c_str());
        std::printf("    save again: %s\n", save(c.path, 7, 3).c_str());
        std::printf("    open: %s\n", open(c.path).c_str());
    }
    printListing(f);
    printListing(longFolder.substr(0, 235));
}

// Another program writes the target in place while the save writes the new file: the save
// replaces that change without a word.
void changedDuringSave()
{
    const std::string f = folder("during");
    const std::string t = f + "\\stock.dat";
    writeFile(t, recordsBytes(1, 3));
    const core::FileIdentity noted = core::identify(t, true);
    std::printf("  changed by another before Save: %s\n", core::changedByAnother({t, noted, false, core::FileContent::Records}, t) ? "yes" : "no");
    const std::string result = save(t, 10, 3, [&] {
        // Another program appends a record in place (its handle shares everything).
        HANDLE h = CreateFileW(wide(t).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD w = 0;
        const std::string extra = recordsBytes(99, 1);
        WriteFile(h, extra.data(), 80, &w, nullptr);
        CloseHandle(h);
        std::printf("  another program added record #99 during the save: target %s\n", describe(readFile(t)).c_str());
    });
    std::printf("  save: %s; target now: %s\n", result.c_str(), describe(readFile(t)).c_str());
}

// A live window's journal is the old one's: a start afresh writes a new journal and removes the
// old; another program holds the old one open without sharing its removal.
void journalLeftBehind()
{
    const std::string journals = folder("journals");
    const std::string f = folder("journal-files");
    core::Document d;
    std::vector<std::string> said;
    {
        core::JournalKeeper keeper(d, journals);
        keeper.onFailure = [&](const std::string& reason) { said.push_back(reason); };
        d.add({"first", "1", "1", "", ""});
        keeper.sync();
        const std::string old = keeper.path();
        HANDLE h = hold(old, FILE_SHARE_READ | FILE_SHARE_WRITE);  // a backup program, an indexer
        // Save As to another file: something is still unsaved, the new journal is written at once.
        save(f + "\\other.dat", 1, 1);
        d.written({f + "\\other.dat", core::identify(f + "\\other.dat", false), {}, {}}, false, false);
        CloseHandle(h);
        std::printf("  the journal was %s, is %s now; the keeper said: %s\n", old.c_str(), keeper.path().c_str(),
                    said.empty() ? "(nothing)" : said.front().c_str());
        printListing(journals);
        d.add({"second", "1", "1", "", ""});
        keeper.sync();
        keeper.discard();  // the window closes with nothing to keep (as after a save and closing)
    }
    printListing(journals);
    const auto found = core::abandonedJournals(journals);
    std::printf("  the next start finds %zu journal(s) to offer\n", found.size());
    for (const auto& j : found) {
        core::Recovered r = core::recover(j.path);
        std::printf("    %s: %d records, first \"%s\"\n", j.path.c_str(), r.recordCount,
                    r.recordCount > 0 ? std::string(r.table.cell(0, 1)).c_str() : "");
    }
}

void journalTakeover(const char* role)
{
    const std::string journals = base + "\\takeover";
    if (std::strcmp(role, "holder") == 0) {
        std::error_code ec;
        fs::remove_all(fs::path(wide(journals)), ec);
        core::Document d;
        core::JournalKeeper keeper(d, journals);
        d.add({"live", "1", "1", "", ""});
        keeper.sync();
        std::printf("  holder: journal %s, waiting\n", keeper.path().c_str());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(6));
        keeper.discard();
        return;
    }
    const auto found = core::abandonedJournals(journals);
    std::printf("  second instance: %zu journal(s) offered while the first lives\n", found.size());
}

void lockedRange()
{
    const std::string f = folder("locked");
    const std::string t = f + "\\stock.dat";
    writeFile(t, recordsBytes(1, 3));
    HANDLE h = hold(t, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, GENERIC_READ | GENERIC_WRITE);
    OVERLAPPED o{};
    const BOOL locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 80, 0, &o);
    std::printf("  another program locks record 1 (%s)\n", locked ? "taken" : "refused");
    std::printf("    open: %s\n", open(t).c_str());
    std::printf("    save: %s; target now %s\n", save(t, 10, 3).c_str(), describe(readFile(t)).c_str());
    printListing(f);
    CloseHandle(h);
    // Written in place (a second name) while a later part of it is locked.
    writeFile(t, recordsBytes(1, 30000));  // 2.4 MB
    CreateHardLinkW(wide(f + "\\second.dat").c_str(), wide(t).c_str(), nullptr);
    h = hold(t, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, GENERIC_READ | GENERIC_WRITE);
    OVERLAPPED at{};
    at.Offset = 2000000;
    const BOOL locked2 = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 80, 0, &at);
    std::printf("  two names; another program locks bytes 2000000-2000079 (%s)\n", locked2 ? "taken" : "refused");
    std::printf("    save in place: %s\n", save(t, 100, 30000).c_str());
    std::printf("    target now %s\n", describe(readFile(t)).c_str());
    printListing(f);
    CloseHandle(h);
    std::printf("    after the lock is gone, open: %s\n", open(t).c_str());
    printListing(f);
}

void inPlaceCopyNotRemovable()
{
    const std::string f = folder("inplace");
    const std::string t = f + "\\stock.dat";
    writeFile(t, recordsBytes(1, 3));
    CreateHardLinkW(wide(f + "\\second.dat").c_str(), wide(t).c_str(), nullptr);
    HANDLE h = INVALID_HANDLE_VALUE;
    const std::string result = save(t, 10, 3, [&] {});
    std::printf("  plain in-place save: %s, target %s\n", result.c_str(), describe(readFile(t)).c_str());
    // Now the copy is held by another program (an indexer) from the moment it has its name.
    core::FileCalls calls;
    calls.rename = [&](const char* from, const char* to) {
        const int r = core::FileCalls::system().rename(from, to);
        if (r == 0 && std::strstr(to, ".backup-"))
            h = hold(to, FILE_SHARE_READ | FILE_SHARE_WRITE);
        return r;
    };
    const std::string second = save(t, 20, 3, {}, calls);
    std::printf("  in-place save, its copy held without sharing removal: %s, target %s\n", second.c_str(),
                describe(readFile(t)).c_str());
    printListing(f);
    CloseHandle(h);
    std::printf("  then open: %s\n", open(t).c_str());
    printListing(f);
}

void diskFull(const std::string& drive)
{
    // `drive` is a small file system (probes/windows/run.sh mounts a tmpfs of 1 MB there).
    const std::string t = drive + "stock.dat";
    writeFile(t, recordsBytes(1, 3000));  // 240 KB
    std::printf("  save of 20000 records (1.6 MB) onto a 1 MB disk: %s\n", save(t, 10, 20000).c_str());
    std::printf("    target now %s\n", describe(readFile(t)).c_str());
    printListing(drive.substr(0, drive.size() - 1));
    CreateHardLinkW(wide(drive + "second.dat").c_str(), wide(t).c_str(), nullptr);
    std::printf("  in place (two names), 9000 records (720 KB) over 3000: %s\n", save(t, 10, 9000).c_str());
    std::printf("    target now %s\n", describe(readFile(t)).c_str());
    printListing(drive.substr(0, drive.size() - 1));
    // Room for the new file and the copy, not for the target to grow by 160 KB: the write in
    // place fails part way.
    std::printf("  in place (two names), 6000 records (480 KB) over 3000: %s\n", save(t, 10, 6000).c_str());
    std::printf("    target now %s; second name %s\n", describe(readFile(t)).c_str(),
                describe(readFile(drive + "second.dat")).c_str());
    printListing(drive.substr(0, drive.size() - 1));
}

// Whether a file's creation time, which names the copy of an in-place save, stays as the file
// is written.
void birth()
{
    const std::string f = folder("birth");
    const std::string t = f + "\\stock.dat";
    writeFile(t, recordsBytes(1, 3));
    std::printf("  made: birth %llu\n", (unsigned long long)core::file_calls::birthOf(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    HANDLE h = CreateFileW(wide(t).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD w = 0;
    WriteFile(h, "x", 1, &w, nullptr);
    CloseHandle(h);
    std::printf("  written in place: birth %llu\n", (unsigned long long)core::file_calls::birthOf(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    CreateHardLinkW(wide(f + "\\second.dat").c_str(), wide(t).c_str(), nullptr);
    std::printf("  given a second name: birth %llu\n", (unsigned long long)core::file_calls::birthOf(t));
}

// Two windows save the same file of two names at once: the second one's records go over the
// first one's, which was written after the second one rewrite() looked at the file.
void twoWriters()
{
    const std::string f = folder("two");
    const std::string t = f + "\\stock.dat";
    for (bool twoNames : {false, true}) {
        writeFile(t, recordsBytes(1, 3));
        if (twoNames)
            CreateHardLinkW(wide(f + "\\second.dat").c_str(), wide(t).c_str(), nullptr);
        std::string inner;
        const std::string outer = save(t, 10, 3, [&] { inner = save(t, 20, 3); });
        std::printf("  %s: the window that saved last: %s; the one that saved first meanwhile: %s; target %s\n",
                    twoNames ? "two names" : "one name", outer.c_str(), inner.c_str(), describe(readFile(t)).c_str());
        std::error_code ec;
        fs::remove(fs::path(wide(f + "\\second.dat")), ec);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::printf("probe <folder> <scenario> [arg]\n");
        return 2;
    }
    base = argv[1];
    const std::string what = argv[2];
    std::printf("== %s\n", what.c_str());
    if (what == "semantics")
        wineSemantics();
    else if (what == "held")
        heldOpenByAnother();
    else if (what == "basecopy")
        saveWhileBaseCopyRuns(argc <= 3, argc > 3 ? std::atoi(argv[3]) : 20000, argc > 4 ? std::atoi(argv[4]) : 200);
    else if (what == "links")
        symbolicLink();
    else if (what == "names")
        names();
    else if (what == "during")
        changedDuringSave();
    else if (what == "journal")
        journalLeftBehind();
    else if (what == "takeover")
        journalTakeover(argc > 3 ? argv[3] : "second");
    else if (what == "locked")
        lockedRange();
    else if (what == "two")
        twoWriters();
    else if (what == "birth")
        birth();
    else if (what == "inplace")
        inPlaceCopyNotRemovable();
    else if (what == "diskfull")
        diskFull(argc > 3 ? argv[3] : "T:\\");
    return 0;
}

#include "system_files.h"

#include <atomic>
#include <chrono>
#include <random>
#include <system_error>
#include <thread>

#include "core/file_calls.h"

namespace support {

std::string utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

TempFolder::TempFolder(const std::string& prefix)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 8; ++i)
            name += kLetters[random() % 36];
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / pathOf(name);
        std::error_code error;
        if (std::filesystem::create_directory(folder, error)) {
            path_ = utf8(folder);
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(pathOf(path_), ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(pathOf(path_), ignored);
}

bool foldersAreSynced()
{
    std::atomic<int> syncs{0};
    core::FileCalls calls;
    calls.fsync = [&](int fd) {
        ++syncs;
        return core::FileCalls::system().fsync(fd);
    };
    const TempFolder folder("snedar-folder-sync-");
    core::file_calls::syncFolder(calls, folder.path());
    return syncs > 0;
}

void putInPlace(const std::string& from, const std::string& to)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::error_code error;
    for (;;) {
        std::filesystem::rename(pathOf(from), pathOf(to), error);
        if (error != std::errc::permission_denied || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (error)
        throw std::filesystem::filesystem_error("put in place", pathOf(from), pathOf(to), error);
}

std::string journalIn(const std::string& folder, int fd)
{
    core::file_calls::Status open;
    if (core::file_calls::statusOf(fd, open) != 0)
        return {};
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(pathOf(folder), ignored)) {
        core::file_calls::Status named;
        if (entry.path().extension() == ".journal" && core::file_calls::statusOf(utf8(entry.path()), named) == 0 &&
            named.inode == open.inode)
            return utf8(entry.path());
    }
    return {};
}

std::string TempFolder::operator/(const std::string& name) const
{
    return utf8(pathOf(path_) / pathOf(name));
}

}  // namespace support

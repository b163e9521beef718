#include "system_files.h"

#include <atomic>
#include <random>
#include <system_error>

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

std::string TempFolder::operator/(const std::string& name) const
{
    return utf8(pathOf(path_) / pathOf(name));
}

}  // namespace support

// A disk that may lose power, seen through the file calls a journal or record file is given:
// a file's content counts only as of its last fdatasync or fsync, and the entries of the
// watched folder (names made, renamed, removed) only as of the folder's last fsync. cut()
// lays the folder out as the disk would hold it after the power went.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/file_calls.h"

namespace power_cut {

class Disk {
public:
    enum class Entries {
        Synced,  // as of the folder's last fsync: what the disk holds
        Now,     // as they are now, files never synced left out: for the files' content alone
    };

    // Watches `folder` (made when missing); what it holds now counts as on the disk.
    explicit Disk(std::string folder) : folder_(std::move(folder))
    {
        std::filesystem::create_directories(folder_);
        struct stat st {};
        if (::stat(folder_.c_str(), &st) == 0)
            folderId_ = {st.st_dev, st.st_ino};
        settle();

        // Writes, renames and removals wait while cut() lays the folder out.
        calls_.write = [this](int fd, const void* data, std::size_t size) {
            const std::lock_guard<std::mutex> hold(mutex_);
            return ::write(fd, data, size);
        };
        calls_.pwrite = [this](int fd, const void* data, std::size_t size, off_t offset) {
            const std::lock_guard<std::mutex> hold(mutex_);
            return ::pwrite(fd, data, size, offset);
        };
        calls_.rename = [this](const char* from, const char* to) {
            const std::lock_guard<std::mutex> hold(mutex_);
            return ::rename(from, to);
        };
        calls_.unlink = [this](const char* path) {
            const std::lock_guard<std::mutex> hold(mutex_);
            return ::unlink(path);
        };
        calls_.fdatasync = [this](int fd) { return synced(fd, ::fdatasync(fd)); };
        calls_.fsync = [this](int fd) { return synced(fd, ::fsync(fd)); };
    }

    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;

    const core::FileCalls& calls() const { return calls_; }

    // Takes everything in the folder as it is now as on the disk (files a test laid out itself).
    void settle()
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        entries_ = listing();
        for (const auto& [name, id] : entries_)
            contents_[id] = readAll(inFolder(name));
    }

    // The folder as the disk holds it after a power cut, laid out in `after` (made anew).
    void cut(const std::string& after, Entries entries = Entries::Synced)
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        std::filesystem::remove_all(after);
        std::filesystem::create_directories(after);
        for (const auto& [name, id] : entries == Entries::Synced ? entries_ : listing()) {
            const auto content = contents_.find(id);
            if (content == contents_.end() && entries == Entries::Now)
                continue;
            // A name made durable before any of its file's data is an empty file.
            std::ofstream out(after + "/" + name, std::ios::binary | std::ios::trunc);
            if (content != contents_.end())
                out << content->second;
        }
    }

    int folderSyncs() const
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        return folderSyncs_;
    }

private:
    using Id = std::pair<dev_t, ino_t>;

    std::string inFolder(const std::string& name) const { return folder_ + "/" + name; }

    // The regular files in the folder now, by name.
    std::map<std::string, Id> listing() const
    {
        std::map<std::string, Id> names;
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(folder_, ignored)) {
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names[e.path().filename().string()] = {st.st_dev, st.st_ino};
        }
        return names;
    }

    static std::string readAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // After a sync that succeeded: a file's content, or the folder's entries, are on the disk.
    int synced(int fd, int result)
    {
        if (result != 0)
            return result;
        const int saved = errno;
        const std::lock_guard<std::mutex> hold(mutex_);
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            if (S_ISDIR(st.st_mode) && Id{st.st_dev, st.st_ino} == folderId_) {
                entries_ = listing();
                ++folderSyncs_;
            } else if (S_ISREG(st.st_mode)) {
                // Read through a descriptor of its own: the one synced may be open for writing only.
                contents_[{st.st_dev, st.st_ino}] = readAll("/proc/self/fd/" + std::to_string(fd));
            }
        }
        errno = saved;
        return result;
    }

    std::string folder_;
    Id folderId_{};
    core::FileCalls calls_;
    mutable std::mutex mutex_;
    std::map<std::string, Id> entries_;  // the folder's entries on the disk
    std::map<Id, std::string> contents_;  // each file's content on the disk
    int folderSyncs_ = 0;
};

}  // namespace power_cut

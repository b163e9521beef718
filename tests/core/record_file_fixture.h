// The record-file tests' fixture: a fresh temporary folder per test, records that are each
// their own, and helpers to write, read and list the folder.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/file_calls.h"
#include "core/record_file.h"
#include "support/numbered_records.h"
#include "test_seed.h"

namespace record_file_test {

namespace fs = std::filesystem;
using core::EInOutError;
using core::RecordFile;
using core::TProduct;

using support::bytesOf;
using support::recordNumber;

inline std::string patterned(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

class RecordFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "snedar-records-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored))
            if (entry.is_directory(ignored))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static void writeFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }

    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static unsigned mode(const std::string& path)
    {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    // Every entry under the folder with its bytes: a failed command must leave it as it was.
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> entries;
        std::vector<fs::path> folders{dir_};
        while (!folders.empty()) {
            const fs::path folder = folders.back();
            folders.pop_back();
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().lexically_relative(dir_).string();
                const auto status = entry.symlink_status();
                if (fs::is_symlink(status)) {
                    entries[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
                } else if (fs::is_directory(status)) {
                    entries[name] = "<folder>";
                    folders.push_back(entry.path());
                } else {
                    entries[name] = fs::is_regular_file(status) ? readFile(entry.path().string()) : "<other>";
                }
            }
        }
        return entries;
    }

    // The hidden entries of the folder: temporary files of saves.
    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string().front() == '.')
                names.push_back(entry.path().string());
        return names;
    }

    // Records first..first+count-1 saved to `target`, every file call through `calls`.
    static void save(const std::string& target, int first, int count,
                     const core::FileCalls& calls = core::FileCalls::system())
    {
        RecordFile file(calls);
        file.assign(target);
        file.rewrite();
        for (int n = first; n < first + count; ++n)
            file.write(recordNumber(n));
        file.close();
    }

    static std::string recordsBytes(int first, int count)
    {
        std::string bytes;
        for (int n = first; n < first + count; ++n)
            bytes += bytesOf(recordNumber(n));
        return bytes;
    }

    fs::path dir_;
};

}  // namespace record_file_test

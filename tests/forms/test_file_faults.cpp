// Open and Save through the window when the file layer's system calls fail part way: a read
// error or memory running out in the middle of a file, a flush to disk that fails.
#include <QDir>
#include <filesystem>
#include <new>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/document_access.h"
#include "core/record_file.h"
#include "form_fixture.h"
#include "forms/command_line.h"

namespace {

const std::vector<Record> kThree = {
    {"Молоко", "2", "3,5", "1", "Простоквашино"},
    {"Хлеб", "1", "40", "", "Пекарня"},
    {"Сыр", "0,5", "600", "4", ""},
};

std::vector<Record> manyRecords(int count)
{
    std::vector<Record> records;
    for (int i = 0; i < count; ++i)
        records.push_back({"Товар " + std::to_string(i), "1", "2", "3", "Завод"});
    return records;
}

class FileFaults : public FormTest {
public:
    std::vector<std::string> hiddenNames(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().front() == '.')
                names.push_back(entry.path().filename().string());
        return names;
    }
};

// A file that is there and may be written but cannot be read to its end: the error box, and
// the name, the table and the folder the dialogs start in stay as they were, so that the next
// Save writes the file that was open and not over the one that failed. Every way in alike:
// the Open dialog, a file given at start, a dropped file.
TEST_F(FileFaults, AnOpenThatFailsPartWayKeepsTheOldNameSoSaveCannotOverwriteTheFile)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("a")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("b")));
    const std::string a = path("a/records.txt");
    const std::string b = path("b/other.txt");
    const std::string bBytes = fileBytes(manyRecords(3000));
    writeBytes(a, fileBytes(kThree));
    writeBytes(b, bBytes);

    using Pread = decltype(core::FileCalls::pread);
    constexpr off_t kSecondBatch = 1024 * 80;  // the layer reads 1024 records at a time
    struct Case {
        const char* what;
        Pread pread;
        const char* message;
    };
    const Case cases[] = {
        {"read error part way",
         [](int fd, void* buffer, std::size_t size, off_t offset) -> ssize_t {
             if (offset >= kSecondBatch) {
                 errno = EIO;
                 return -1;
             }
             return core::FileCalls::system().pread(fd, buffer, size, offset);
         },
         "I/O error 1117."},
        {"memory running out part way",
         [](int fd, void* buffer, std::size_t size, off_t offset) -> ssize_t {
             if (offset >= kSecondBatch)
                 throw std::bad_alloc();
             return core::FileCalls::system().pread(fd, buffer, size, offset);
         },
         "Out of memory."},
    };
    using Way = std::function<void()>;
    const std::pair<const char*, Way> ways[] = {
        {"dialog", [&] { open(b); }},
        {"start", [&] { openFileGivenAtStart(*form, b); }},
        {"drop", [&] { platform::guarded([&] { form->OpenDroppedFile(b); }); }},
    };
    for (const Case& c : cases) {
        for (const auto& [way, openB] : ways) {
            writeBytes(a, fileBytes(kThree));
            open(a);
            ASSERT_EQ(CurrentFileName, a);
            platform::message_seam::shown().clear();
            core::FileCalls calls;
            calls.pread = c.pread;
            ProductFile.useCalls(calls);
            openB();
            ProductFile.useCalls(core::FileCalls::system());
            EXPECT_EQ(boxTexts(), std::vector<std::string>{c.message}) << c.what << ", " << way;
            EXPECT_EQ(CurrentFileName, a) << c.what << ", " << way;
            EXPECT_EQ(RecordCount, 3);
            EXPECT_EQ(row(1), kThree[0]);

            // Save writes the file that was open; the one that failed is untouched.
            form->StringGrid1->setCells(0, 1, cp("Кефир"));
            form->N11->trigger();
            EXPECT_EQ(readBytes(b), bBytes) << c.what << ", " << way;
            EXPECT_EQ(readBytes(a).substr(0, 80), fileBytes({{"Кефир", "2", "3,5", "1", "Простоквашино"}}));

            // A dialog without a name of its own starts where the last file was opened.
            platform::file_dialog_seam::shown().clear();
            form->N5->trigger();  // cancelled
            ASSERT_EQ(platform::file_dialog_seam::shown().size(), 1u);
            EXPECT_EQ(platform::file_dialog_seam::shown()[0].initialFolder, path("a")) << c.what << ", " << way;
        }
    }

#ifndef _WIN32  // Windows keeps no file from its owner's reading by its mode.
    // Not root: a file that may be written but not read fails at once, the same way.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(b.c_str(), 0200), 0);
        platform::message_seam::shown().clear();
        open(b);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"File access denied."});
        EXPECT_EQ(CurrentFileName, a);
        ::chmod(b.c_str(), 0644);
    }
#endif
}

// The flush that ends a save fails (an I/O error, then a full disk): the error box with the
// layer's message, the old file whole, no temporary file left, the mark kept, and closing
// still asks about the changes.
TEST_F(FileFaults, AFailedFlushIsAFailedSave)
{
    const std::string file = path("records.txt");
    writeBytes(file, fileBytes(kThree));
    open(file);
    form->StringGrid1->setCells(0, 1, cp("Кефир"));
    core::DocumentTestAccess::setChangeMark(TableDocument, 555);
    const std::string before = readBytes(file);

    for (const auto& [err, message] : {std::pair{EIO, "I/O error 1117."}, std::pair{ENOSPC, "Disk full."}}) {
        platform::message_seam::shown().clear();
        int flushes = 0;
        core::FileCalls calls;
        calls.fsync = [&, err = err](int) {
            ++flushes;
            errno = err;
            return -1;
        };
        ProductFile.useCalls(calls);
        form->N11->trigger();
        ProductFile.useCalls(core::FileCalls::system());
        EXPECT_EQ(boxTexts(), std::vector<std::string>{message});
        EXPECT_EQ(flushes, 1) << "a failed flush was asked for again";
        EXPECT_EQ(readBytes(file), before);
        EXPECT_TRUE(hiddenNames(dir.path().toStdString()).empty());
        EXPECT_EQ(ChangeMark, 555);
    }

    platform::message_seam::shown().clear();
    platform::message_seam::answerNext(platform::mrCancel);  // the prompt's close box
    form->show();
    EXPECT_FALSE(form->close());
    ASSERT_EQ(platform::message_seam::shown().size(), 1u);
    EXPECT_EQ(platform::message_seam::shown()[0].kind, QStringLiteral("prompt"));
    EXPECT_TRUE(form->isVisible());
}

}  // namespace

// The check before a save reads the opened file through (another program changed it since it
// was read) and that read fails: what the file holds cannot be told, so the save asks, and
// No leaves the file as it was.
TEST_F(FileFaults, ACheckThatCannotReadTheFileThroughAsks)
{
    const std::string file = path("records.txt");
    writeBytes(file, fileBytes(kThree));
    open(file);
    form->StringGrid1->setCells(0, 1, cp("Кефир"));
    core::DocumentTestAccess::setChangeMark(TableDocument, 555);
    writeBytes(file, fileBytes(manyRecords(4)));  // another program's records
    const std::string before = readBytes(file);

    core::FileCalls calls;
    calls.pread = [](int, void*, std::size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    platform::message_seam::shown().clear();
    platform::message_seam::answerNext(platform::mrNo);
    platform::file_dialog_seam::answerNext(file);
    ProductFile.useCalls(calls);
    form->N5->trigger();  // Save As onto it: no question about another program
    ProductFile.useCalls(core::FileCalls::system());
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"В файле «records.txt» есть данные, которые таблица не хранит: "
                                                   "при сохранении они пропадут. Заменить его?"});
    EXPECT_EQ(readBytes(file), before);
    EXPECT_EQ(ChangeMark, 555);
}

// Another program adds to the file while Open reads it: the table holds what the file held
// when the read began, so Save asks before it replaces what was added (a remainder or whole
// records alike), and No leaves it.
TEST_F(FileFaults, WhatAnotherProgramAddsWhileOpenReadsIsAskedAboutAtSave)
{
    const std::string file = path("records.txt");
    const std::string question =
        "В файле «records.txt» есть данные, которые таблица не хранит: при сохранении они пропадут. Заменить его?";
    for (const std::string& added : {std::string("tail"), fileBytes(kThree)}) {
        SCOPED_TRACE(added.size());
        writeBytes(file, fileBytes(manyRecords(3000)));
        bool appended = false;
        core::FileCalls calls;
        calls.pread = [&](int fd, void* buffer, std::size_t size, off_t offset) -> ssize_t {
            if (offset > 0 && !appended) {
                appended = true;
                writeBytes(file, readBytes(file) + added);
            }
            return core::FileCalls::system().pread(fd, buffer, size, offset);
        };
        ProductFile.useCalls(calls);
        open(file);
        ProductFile.useCalls(core::FileCalls::system());
        ASSERT_TRUE(appended);
        ASSERT_EQ(RecordCount, 3000);
        form->StringGrid1->setCells(0, 1, cp("Кефир"));
        core::DocumentTestAccess::setChangeMark(TableDocument, 555);
        const std::string before = readBytes(file);
        platform::message_seam::shown().clear();
        platform::message_seam::answerNext(platform::mrNo);
        platform::message_seam::answerNext(platform::mrNo);
        form->N11->trigger();
        EXPECT_FALSE(boxTexts().empty());
        EXPECT_EQ(boxTexts().back(), question);
        EXPECT_EQ(readBytes(file), before);
        EXPECT_EQ(ChangeMark, 555);
        core::DocumentTestAccess::setChangeMark(TableDocument, 0);
    }
}

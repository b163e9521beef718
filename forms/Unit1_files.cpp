// TForm1's file commands: Open, Save, Save As, and the unsaved-changes prompt before a table
// is replaced or the window closes.
#include "Unit1.h"

#include <QFileInfo>
#include <climits>
#include <optional>
#include <new>

#include "Unit1_texts.h"
#include "core/background_free.h"
#include "core/errors.h"
#include "core/record_io.h"
#include "platform/available_memory.h"
#include "platform/desktop.h"
#include "platform/file_dialogs.h"
#include "platform/long_work.h"
#include "platform/message_boxes.h"
#include "platform/name_list.h"
#include "platform/string_grid.h"
#include "platform/text.h"

using namespace unit1;

namespace {

const char* const kSavePrompt = "Документ был изменён.Сохранить?";
const char* const kOpening = "Открытие файла…";
const char* const kSaving = "Сохранение файла…";
const char* const kCancellingSave = "Отмена сохранения…";
const char* const kChangedElsewhere = "Файл «%1» был изменён другой программой. Заменить его?";
const char* const kNotAllRecords =
    "В файле «%1» есть данные, которые таблица не хранит: при сохранении они пропадут. Заменить его?";

}  // namespace

// ---- File commands ----------------------------------------------------------------------

void TForm1::N2Click()
{
    if (!SaveChangesFirst())
        return;
    if (!OpenDialog1->Execute())
        return;
    OpenFile(OpenDialog1->FileName);
}

void TForm1::OpenDroppedFile(const std::string& path)
{
    if (SaveChangesFirst())
        OpenFile(path);
}

void TForm1::OpenFile(const std::string& path)
{
    // A pipe or device, or a file too big for the memory left: not even the name is taken.
    RefuseWhatCannotFit(core::recordsInFile(path));
    const std::string previousFileName = CurrentFileName;
    TableDocument.setFileName(path);
    try {
        if (!ReadRecords())  // cancelled: as if the file had never been chosen
            TableDocument.setFileName(previousFileName);
    } catch (...) {
        // The name of a file that could not be read stays only where the next Save cannot
        // replace a file with this table: none is there, or it is read-only.
        if (!core::savingCannotReplace(path))
            TableDocument.setFileName(previousFileName);
        throw;
    }
}

// Reads the file named by CurrentFileName whole into a new table, and only then puts it in
// place of the old one. False when the user cancelled; a failure raises its error. Either
// way the window's table, list and fields stay as they were.
bool TForm1::ReadRecords()
{
    ProductFile.assign(CurrentFileName);
    ProductFile.reset();

    core::ProductTable loaded;
    platform::LongWork work(this, tr8(kOpening), ProductFile.recordCount());
    int count = 0;
    core::FileContent content = core::FileContent::Unknown;
    if (!core::readRecords(ProductFile, ProductBuf, loaded, count, content, kSliceRecords,
                           [&](std::uint64_t done) { return work.step(done); }))
        return false;

    const core::FileIdentity identity = FileNow(CurrentFileName);
    TableDocument.openInto(loaded, count,
                           {CurrentFileName, identity, {CurrentFileName, identity, false, content}, {}});
    core::freeInBackground(std::move(loaded));  // the old table, maybe millions of rows
    NewEdit();
    NewComboBox();
    ComboBox1->setItemIndex(0);
    platform::rememberFolderOf(CurrentFileName);
    return true;
}

// A file whose table would not fit in the memory left is refused before anything changes,
// with the error the program gives when memory runs out; the file layer reports the rest.
void TForm1::RefuseWhatCannotFit(std::uint64_t records)
{
    if (records >= static_cast<std::uint64_t>(INT_MAX))
        throw std::bad_alloc();
    const std::uint64_t needed = (records + 1) * core::ProductTable::bytesPerRow();
    if (needed > platform::availableMemory())
        throw std::bad_alloc();
}

void TForm1::N11Click()
{
    if (CurrentFileName.empty()) {
        if (!SaveDialog1->Execute())
            return;
        if (!WriteRecords(SaveDialog1->FileName))
            return;
        TableDocument.setFileName(SaveDialog1->FileName);
    } else {
        // Another program's records are not replaced without asking; No keeps the changes
        // unsaved, for Save As.
        if (ChangedByAnother() && !MayReplace(kChangedElsewhere, CurrentFileName))
            return;
        if (!WriteRecords(CurrentFileName))
            return;
    }
    Written(CurrentFileName, true);  // ChangeMark 0
}

void TForm1::N5Click()
{
    SaveAs();
}

bool TForm1::SaveAs()
{
    if (!SaveDialog1->Execute())
        return false;
    if (!WriteRecords(SaveDialog1->FileName))
        return false;
    Written(SaveDialog1->FileName, false);
    return true;
}

// The table is on disk at `path` now, but for the cells the file could not hold: texts cut to
// their field, cells in rows after the last one written. Where that is the file CurrentFileName
// names (by its name, or by its device and inode under another), the history's clean position
// moves there, Save As or not.
void TForm1::Written(const std::string& path, bool saved)
{
    const core::FileIdentity now = FileNow(path);
    const core::FileIdentity current = path == CurrentFileName ? now : core::identify(CurrentFileName, false);
    const bool isCurrent = path == CurrentFileName || (now.exists && current.exists && now.inode == current.inode &&
                                                       now.device == current.device);
    const core::NotedFile noted = isCurrent ? core::NotedFile{CurrentFileName, now, false, core::FileContent::Records}
                                            : TableDocument.noted();
    TableDocument.written({path, now, noted, std::move(notWritten_)}, isCurrent, saved);
    notWritten_.clear();
}

// What the file just read or written through ProductFile is now: its size, time, inode and
// device, and the hash of the content read or written (a touch changes the time, not that).
core::FileIdentity TForm1::FileNow(const std::string& path)
{
    core::FileIdentity identity = core::identify(path, false);
    std::uint64_t hash = 0, bytes = 0;
    if (identity.exists && ProductFile.contentHash(hash, bytes) && bytes == identity.size) {
        identity.hasHash = true;
        identity.hash = hash;
    }
    return identity;
}

bool TForm1::ChangedByAnother()
{
    return core::changedByAnother(TableDocument.noted(), CurrentFileName);
}

// The question before a file is replaced, with the name of the file at `path`; default No.
bool TForm1::MayReplace(const char* question, const std::string& path)
{
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    return platform::MessageDlgYesNo(platform::fromQt(tr8(question).arg(name)), platform::mrNo) == platform::mrYes;
}

// Rows 1 to RecordCount, then the named rows after them (typed into the grid). Cancelled,
// the new file is dropped and the old one stays as it was. Once the new records are on disk
// the save can no longer be cancelled; putting them in place may take long too (written into
// the old file behind a copy of it), and runs aside all the same.
//
// Open takes any file for records, as the format has no header to tell; a file that held more
// than the table keeps of it (maybe no file of records at all) is replaced, by Save or by a
// Save As onto it, only once the user says so. No writes nothing, as a cancel does.
bool TForm1::WriteRecords(const std::string& path)
{
    // Reading the file through to tell may take as long as the save: cancelled, nothing is written.
    std::optional<bool> losesBytes;
    {
        const core::FileIdentity there = core::identify(path, false);
        platform::LongWork check(this, tr8(kSaving), core::recordCountForSize(there.size));
        losesBytes = core::savingLosesBytes(TableDocument.noted(), path, ProductFile.calls(),
                                            [&](std::uint64_t done) { return check.step(done); });
    }
    if (!losesBytes || (*losesBytes && !MayReplace(kNotAllRecords, path)))
        return false;
    TableDocument.willWrite(path);
    ProductFile.assign(path);
    ProductFile.rewrite();
    const auto records = static_cast<unsigned long long>(std::max(RecordCount, 0));
    platform::LongWork work(this, tr8(kSaving), records, tr8(kCancellingSave));
    std::vector<std::pair<int, int>> notWritten;  // cells (column, row) the file does not hold as they are
    if (!core::writeRecords(ProductFile, ProductBuf, TableDocument.table(), RecordCount, kSliceRecords,
                            [&](std::uint64_t done) { return work.step(done); }, notWritten)) {
        ProductFile.assign(path);  // drops the unfinished new file
        return false;
    }
    // The flush to disk may take long on a slow disk: the window goes on meanwhile.
    if (!work.runAside(records, [] { ProductFile.sync(); })) {
        ProductFile.assign(path);
        return false;
    }
    work.commit();
    work.runAside(records, [] { ProductFile.close(); });
    platform::rememberFolderOf(path);
    notWritten_ = std::move(notWritten);
    return true;
}

// Asks before unsaved changes could be lost: "&Yes" saves them (Save As) and goes on only
// when they were written; "&No" goes on; closing the prompt stops.
bool TForm1::SaveChangesFirst()
{
    if (ChangeMark != kChangedMark && ChangeMark != kAddedMark)
        return true;
    switch (platform::MessageDlgYesNo(cp(kSavePrompt))) {
        case platform::mrYes:
            return SaveAs();
        case platform::mrNo:
            return true;  // the journal goes once the table does: after an Open, or at closing
        default:
            return false;
    }
}

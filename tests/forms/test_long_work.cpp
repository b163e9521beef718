// Long Open and Save: the progress dialog, cancelling it, and files too big for the memory
// left. The file is made slow through the slice-delay seam, not by its size.
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPointer>
#include <QAbstractItemModel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>

#include "support/document_access.h"
#include "core/product_table.h"
#include "core/record_file.h"
#include "form_fixture.h"
#include "platform/application_title.h"
#include "platform/available_memory.h"
#include "platform/long_work.h"

namespace {

constexpr int kSlices = 5;
constexpr int kSliceRecords = 4096;
constexpr int kAll = 1000;  // the progress dialog's maximum

const std::vector<Record> kThree = {
    {"Молоко", "2", "3,5", "1", "Простоквашино"},
    {"Хлеб", "1", "40", "", "Пекарня"},
    {"Сыр", "0,5", "600", "4", ""},
};

std::vector<Record> manyRecords(int count)
{
    std::vector<Record> records;
    for (int i = 0; i < count; ++i)
        records.push_back({"Товар " + std::to_string(i), std::to_string(i % 7), "2", "3", "Завод"});
    return records;
}

// What the progress dialog showed, if it came up.
struct SeenProgress {
    bool shown = false;
    QString caption, cancelText;
    bool closeRefused = false;  // closing the window meanwhile did not close it
    bool dropRefused = false;   // nor did a file dragged onto it meanwhile take
    bool windowBlocked = false;
    int value = 0;  // the dialog's, when the watcher acted
};

class LongWork : public FormTest {
public:
    void TearDown() override
    {
        platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(0));
        platform::memory_seam::setAvailable(0);
        FormTest::TearDown();
    }

    // Watches for the progress dialog while a command runs; once it is up and shows at least
    // `from` (of 1000), tries to close the window and to drop a file on it, and then presses
    // Cancel (when `cancel`).
    void watchForProgress(SeenProgress& seen, bool cancel, int from = 0)
    {
        auto* timer = new QTimer(form);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, form, [this, &seen, cancel, from, timer] {
            auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            if (dialog->value() < from)
                return;
            timer->stop();
            seen.shown = true;
            seen.value = dialog->value();
            seen.caption = dialog->windowTitle();
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                seen.cancelText = button->text();
            seen.windowBlocked = QApplication::activeModalWidget() != form;
            seen.closeRefused = !form->close() && form->isVisible();
            seen.dropRefused = !dropTaken(path("records.txt"));
            if (cancel)
                for (QPushButton* button : dialog->findChildren<QPushButton*>())
                    QTest::mouseClick(button, Qt::LeftButton);
        });
        timer->start();
    }

    // Drags the file over the window as a file manager does: true when the window takes it.
    bool dropTaken(const std::string& file)
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
        QDragEnterEvent enter(form->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form, &enter);
        return enter.isAccepted();
    }

    std::vector<std::string> folderNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(support::pathOf(dir.path().toStdString())))
            names.push_back(support::utf8(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST_F(LongWork, SlowOpenShowsProgressAndCancelChangesNothing)
{
    openRecords(kThree);
    form->show();
    form->ComboBox1->setItemIndex(2);
    form->NewEdit();
    core::DocumentTestAccess::setChangeMark(TableDocument, 555);
    const std::string slow = path("slow.txt");
    writeBytes(slow, fileBytes(manyRecords(kSlices * kSliceRecords)));

    platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(100));
    SeenProgress seen;
    watchForProgress(seen, true);
    platform::message_seam::answerNext(platform::mrNo);  // do not save the changes first
    const auto start = std::chrono::steady_clock::now();
    open(slow);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.caption, platform::applicationTitle());
    EXPECT_EQ(seen.cancelText, QStringLiteral("Отмена"));
    EXPECT_TRUE(seen.windowBlocked);
    EXPECT_TRUE(seen.closeRefused);
    EXPECT_TRUE(seen.dropRefused);
    EXPECT_LT(took, std::chrono::seconds(3));  // cancelled, not read to the end
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    ASSERT_EQ(boxTexts().size(), 1u);  // the save prompt, and no error
    EXPECT_EQ(RecordCount, 3);
    for (int r = 1; r <= 3; ++r)
        EXPECT_EQ(row(r), kThree[static_cast<std::size_t>(r - 1)]);
    EXPECT_EQ(row(4), Record(5));
    EXPECT_EQ(form->ComboBox1->Count(), 3);
    EXPECT_EQ(utf8(form->ComboBox1->Item(2)), "Сыр");
    EXPECT_EQ(form->ComboBox1->ItemIndex(), 2);
    EXPECT_EQ(fields(), "Сыр|0,5|600|4|");
    EXPECT_EQ(CurrentFileName, path("records.txt"));
    EXPECT_EQ(ChangeMark, 555);
    EXPECT_TRUE(form->isVisible());
}

// Slow in slices but done within the dialog's delay: no dialog; slower: the dialog, and the
// file read whole when nobody cancels.
TEST_F(LongWork, ProgressOnlyForWorkPastTheDelay)
{
    form->show();
    struct Case {
        int sliceDelayMs;
        bool dialog;
    };
    for (const Case c : {Case{20, false}, Case{100, true}}) {
        const std::string file = path("big.txt");
        writeBytes(file, fileBytes(manyRecords(kSlices * kSliceRecords + 1)));
        platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(c.sliceDelayMs));
        SeenProgress seen;
        watchForProgress(seen, false);
        open(file);
        EXPECT_EQ(seen.shown, c.dialog) << c.sliceDelayMs;
        EXPECT_TRUE(platform::message_seam::shown().empty());
        EXPECT_EQ(RecordCount, kSlices * kSliceRecords + 1);
        EXPECT_EQ(form->ComboBox1->Count(), RecordCount);
        EXPECT_EQ(cell(0, RecordCount), "Товар " + std::to_string(kSlices * kSliceRecords));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Save and Save As cancelled: the old file byte for byte, no temporary file, the mark kept.
TEST_F(LongWork, CancelledSaveLeavesTheOldFile)
{
    const std::string file = path("records.txt");
    const std::string before = fileBytes(manyRecords(kSlices * kSliceRecords));
    writeBytes(file, before);
    open(file);
    form->show();
    ASSERT_EQ(RecordCount, kSlices * kSliceRecords);
    form->StringGrid1->setCells(0, 1, cp("Изменено"));
    core::DocumentTestAccess::setChangeMark(TableDocument, 555);
    const auto namesBefore = folderNames();

    platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(100));
    SeenProgress seen;
    watchForProgress(seen, true);
    form->N11->trigger();
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(platform::message_seam::shown().empty());
    EXPECT_EQ(readBytes(file), before);
    EXPECT_EQ(folderNames(), namesBefore);
    EXPECT_EQ(ChangeMark, 555);
    EXPECT_EQ(CurrentFileName, file);

    SeenProgress seenAs;
    watchForProgress(seenAs, true);
    platform::file_dialog_seam::answerNext(path("other.txt"));
    form->N5->trigger();
    EXPECT_TRUE(seenAs.shown);
    EXPECT_EQ(folderNames(), namesBefore);

    // Closing with the prompt answered Yes and the save cancelled keeps the window open.
    SeenProgress seenClose;
    watchForProgress(seenClose, true);
    platform::message_seam::answerNext(platform::mrYes);
    platform::file_dialog_seam::answerNext(path("other.txt"));
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(seenClose.shown);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(folderNames(), namesBefore);
    EXPECT_EQ(ChangeMark, 555);

    // Cancelled once every record is written, while the new file is flushed to disk.
    platform::message_seam::shown().clear();
    SeenProgress seenAtTheEnd;
    watchForProgress(seenAtTheEnd, true, kAll);
    form->N11->trigger();
    EXPECT_TRUE(seenAtTheEnd.shown);
    EXPECT_TRUE(seenAtTheEnd.closeRefused);
    EXPECT_TRUE(seenAtTheEnd.dropRefused);
    EXPECT_TRUE(platform::message_seam::shown().empty());
    EXPECT_EQ(readBytes(file), before);
    EXPECT_EQ(folderNames(), namesBefore);
    EXPECT_EQ(ChangeMark, 555);

    // Not cancelled, the save completes.
    platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(0));
    form->N11->trigger();
    EXPECT_EQ(ChangeMark, 0);
    EXPECT_EQ(readBytes(file).substr(0, 80), fileBytes({{"Изменено", "0", "2", "3", "Завод"}}));
}

// A file whose table cannot fit in the memory left is refused before reading, at the bound.
TEST_F(LongWork, FileTooBigForTheMemoryLeftIsRefused)
{
    openRecords(kThree);
    const std::string big = path("big.txt");
    writeBytes(big, fileBytes(manyRecords(20)));
    const std::uint64_t needed = 21 * core::ProductTable::bytesPerRow();
    struct Case {
        std::uint64_t available;
        bool refused;
    };
    for (const Case c : {Case{needed - 1, true}, Case{needed, false}}) {
        platform::message_seam::shown().clear();
        platform::memory_seam::setAvailable(c.available);
        open(big);
        if (c.refused) {
            ASSERT_EQ(boxTexts(), std::vector<std::string>{"Out of memory."});
            EXPECT_EQ(RecordCount, 3);
            EXPECT_EQ(form->ComboBox1->Count(), 3);
            EXPECT_EQ(CurrentFileName, path("records.txt"));
            EXPECT_EQ(row(1), kThree[0]);
        } else {
            EXPECT_TRUE(platform::message_seam::shown().empty());
            EXPECT_EQ(RecordCount, 20);
            EXPECT_EQ(CurrentFileName, big);
        }
    }
}

// The total of a big table is taken in slices too: past the delay the dialog shows, and a
// cancel leaves the label as it was; left alone, it comes to the same sum as at once.
TEST_F(LongWork, SlowTotalShowsProgressAndCancelKeepsTheLabel)
{
    openRecords(manyRecords(kSlices * kSliceRecords));
    form->show();
    const QString before = form->Label7->text();

    platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(100));
    SeenProgress seen;
    watchForProgress(seen, true);
    form->Button1->click();
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.cancelText, QStringLiteral("Отмена"));
    EXPECT_EQ(form->Label7->text(), before);
    EXPECT_TRUE(boxTexts().empty());

    // Record i: i % 7 kg at 2 roubles a kg.
    const int records = kSlices * kSliceRecords;
    long long expected = 0;
    for (int i = 0; i < records; ++i)
        expected += 2 * (i % 7);
    platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(0));
    form->Button1->click();
    EXPECT_EQ(form->Label7->text(), QString::number(expected) + QStringLiteral("  рублей"));
}

// A sort of a big table is worked out in slices: past the delay the dialog shows, and a
// cancel leaves the table, the list and the mark as they were. Left alone, it sorts, the list
// goes on showing the names as they were, and the rows, settled later while the window is
// idle, read the same.
TEST_F(LongWork, SlowSortShowsProgressAndCancelChangesNothing)
{
    const int records = kSlices * kSliceRecords;
    const std::string letters[] = {"Б", "Я", "А", "Ю", "В"};
    std::vector<Record> many;
    for (int i = 0; i < records; ++i)
        many.push_back({letters[i % 5] + std::to_string(i), std::to_string(i), "2", "3", "Завод"});
    openRecords(many);
    form->show();
    core::DocumentTestAccess::setChangeMark(TableDocument, 0);

    struct Case {
        platform::TMenuItem* item;
        bool ascending;
    };
    // Cancelled while the names are looked at, and while the new places are built (the last
    // third of the work).
    for (const Case c : {Case{form->C1, false}, Case{form->N10, true}}) {
        for (const int cancelFrom : {0, kAll * 2 / 3 + 1}) {
            platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(100));
            SeenProgress seen;
            watchForProgress(seen, true, cancelFrom);
            c.item->trigger();
            EXPECT_TRUE(seen.shown) << cancelFrom;
            EXPECT_GE(seen.value, cancelFrom);
            EXPECT_LT(seen.value, kAll);
            EXPECT_TRUE(seen.closeRefused);
            EXPECT_TRUE(boxTexts().empty());
            EXPECT_EQ(ChangeMark, 0) << cancelFrom;
            for (int r : {1, 2, records / 2, records})
                EXPECT_EQ(row(r), many[static_cast<std::size_t>(r - 1)]) << r << " " << cancelFrom;
            EXPECT_EQ(utf8(form->ComboBox1->Item(1)), many[1][0]);
        }
    }

    // Stable by first letter: each letter's records in their old order.
    std::vector<Record> sorted = many;
    const auto firstByte = [](const Record& r) { return static_cast<unsigned char>(cp(r[0])[0]); };
    for (const Case c : {Case{form->C1, false}, Case{form->N10, true}}) {
        platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(0));
        c.item->trigger();
        std::stable_sort(sorted.begin(), sorted.end(), [&](const Record& a, const Record& b) {
            return c.ascending ? firstByte(a) < firstByte(b) : firstByte(a) > firstByte(b);
        });
        EXPECT_EQ(ChangeMark, 555);
        for (bool settled : {false, true}) {
            if (settled)
                while (form->StringGrid1->table().unsettled())
                    QCoreApplication::processEvents();
            for (int r = 1; r <= records; ++r)
                ASSERT_EQ(row(r), sorted[static_cast<std::size_t>(r - 1)])
                    << r << (settled ? " settled" : "");
            EXPECT_EQ(utf8(form->ComboBox1->Item(1)), many[1][0]);
            EXPECT_EQ(utf8(form->ComboBox1->Item(records - 1)),
                      many[static_cast<std::size_t>(records - 1)][0]);
        }
    }
}

// Undoing and redoing a sort of many records puts the rows back in slices under the progress
// dialog; a cancel leaves the table and the history as they were.
TEST_F(LongWork, SlowUndoOfASortShowsProgressAndCancelChangesNothing)
{
    const int records = kSlices * kSliceRecords;
    const std::string letters[] = {"Б", "Я", "А", "Ю", "В"};
    std::vector<Record> many;
    for (int i = 0; i < records; ++i)
        many.push_back({letters[i % 5] + std::to_string(i), std::to_string(i), "2", "3", ""});
    openRecords(many);
    form->show();
    form->N10->trigger();
    std::vector<Record> sorted;
    for (int r = 1; r <= records; ++r)
        sorted.push_back(row(r));

    struct Case {
        platform::TMenuItem* item;
        const std::vector<Record>* before;  // the table the turn starts from
        const std::vector<Record>* after;
        const char* label;
    };
    for (const Case c : {Case{form->N12, &sorted, &many, "Отмена сортировки…"},
                         Case{form->N13, &many, &sorted, "Повтор сортировки…"}}) {
        platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(100));
        SeenProgress seen;
        watchForProgress(seen, true);
        c.item->trigger();
        EXPECT_TRUE(seen.shown) << c.label;
        EXPECT_TRUE(seen.closeRefused) << c.label;
        for (int r : {1, 2, records / 2, records})
            EXPECT_EQ(row(r), (*c.before)[static_cast<std::size_t>(r - 1)]) << r << " " << c.label;
        EXPECT_TRUE(c.item->isEnabled()) << "the step is still there to take: " << c.label;

        platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(0));
        c.item->trigger();
        for (int r = 1; r <= records; ++r)
            ASSERT_EQ(row(r), (*c.after)[static_cast<std::size_t>(r - 1)]) << r << " " << c.label;
    }
    EXPECT_EQ(ChangeMark, 555);
    form->N12->trigger();
    EXPECT_EQ(ChangeMark, 0) << "the table as opened";
}

// After a sort the rows are put in order while the window is idle, but never while long work
// runs: that work reads the table's places between its slices.
TEST_F(LongWork, RowsAreSettledOnlyWhenNoLongWorkRuns)
{
    openRecords(kThree);
    form->show();
    form->N10->trigger();  // ascending: Молоко, Сыр, Хлеб
    ASSERT_TRUE(form->StringGrid1->table().unsettled());
    {
        platform::LongWork work(form, QStringLiteral("…"), 1);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(form->StringGrid1->table().unsettled());
    }
    for (int i = 0; i < 20 && form->StringGrid1->table().unsettled(); ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(form->StringGrid1->table().unsettled());
    EXPECT_EQ(row(1), kThree[0]);
    EXPECT_EQ(row(2), kThree[2]);
    EXPECT_EQ(row(3), kThree[1]);
}

// Cancel pressed while the flush to disk runs on its own thread: the dialog stays up, its
// button greyed and its label saying so, until the flush has returned; no command runs
// meanwhile, however it comes (here from a timer, as a global menu or an accessibility action
// would). Then the old file is whole, the new one gone and the mark kept.
TEST_F(LongWork, CancelDuringTheFlushWaitsForItAndLetsNoCommandRun)
{
    const std::string file = path("records.txt");
    writeBytes(file, fileBytes(kThree));
    open(file);
    form->show();
    form->StringGrid1->setCells(0, 1, cp("Изменено"));
    core::DocumentTestAccess::setChangeMark(TableDocument, 555);
    const auto namesBefore = folderNames();
    const std::string before = readBytes(file);

    // The flush waits for the test's release; bounded, so that a flush made where the test
    // cannot release it (on the window's own thread) fails the test rather than hanging it.
    std::atomic<bool> flushing{false};
    std::promise<void> releasing;
    const std::shared_future<void> released = releasing.get_future().share();
    std::once_flag releasedOnce;
    const auto release = [&] { std::call_once(releasedOnce, [&] { releasing.set_value(); }); };
    std::atomic<bool> heldTooLong{false};
    core::FileCalls calls;
    calls.fsync = [&](int fd) {
        flushing = true;
        if (released.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            heldTooLong = true;
        return core::FileCalls::system().fsync(fd);
    };
    ProductFile.useCalls(calls);

    struct {
        bool cancelled = false, stayed = false, greyed = false, anyCommandRan = false;
        QString label;
        int ticksAfter = 0;
    } seen;
    QPointer<QProgressDialog> dialog;
    auto* timer = new QTimer(form);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, form, [&] {
        if (!seen.cancelled) {
            dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || !flushing)
                return;
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                QTest::mouseClick(button, Qt::LeftButton);
            seen.cancelled = true;

            // Commands that would touch the file or the table under the flush.
            const auto dialogsBefore = platform::file_dialog_seam::shown().size();
            form->Edit6->setText(cp("Новое"));
            form->Edit7->setText(cp("1"));
            form->Edit8->setText(cp("2"));
            form->N11->trigger();  // a nested save of the same file
            form->N5->trigger();
            form->N2->trigger();
            form->C1->trigger();
            form->N12->trigger();  // would take back the typed cell
            form->N13->trigger();
            form->Bt_Add->click();
            form->Bt_Delete->click();
            QAbstractItemModel* grid = form->StringGrid1->model();
            grid->setData(grid->index(1, 0), QStringLiteral("Чужое"));
            seen.anyCommandRan = platform::file_dialog_seam::shown().size() != dialogsBefore || RecordCount != 3 ||
                                 cell(0, 2) != kThree[1][0] || cell(0, 1) != "Изменено" ||
                                 !platform::message_seam::shown().empty();
            return;
        }
        // A few ticks later the flush still waits: the dialog must still be there as it was.
        if (++seen.ticksAfter < 5)
            return;
        seen.stayed = dialog && dialog->isVisible();
        if (dialog) {
            seen.label = dialog->labelText();
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                seen.greyed = !button->isEnabled();
        }
        timer->stop();
        release();
    });
    timer->start();
    form->N11->trigger();
    release();  // never left waiting

    EXPECT_FALSE(heldTooLong) << "the flush was never released: it ran where the dialog's timer could not";
    EXPECT_TRUE(seen.cancelled) << "the flush never ran with the dialog up";
    EXPECT_FALSE(seen.anyCommandRan);
    EXPECT_TRUE(seen.stayed) << "the dialog went before the flush returned";
    EXPECT_TRUE(seen.greyed);
    EXPECT_EQ(seen.label, QStringLiteral("Отмена сохранения…"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog came back";
    EXPECT_TRUE(platform::message_seam::shown().empty());
    EXPECT_EQ(readBytes(file), before);
    EXPECT_EQ(folderNames(), namesBefore);
    EXPECT_EQ(ChangeMark, 555);
    EXPECT_EQ(RecordCount, 3);

    // Left alone, the same save goes through.
    ProductFile.useCalls(core::FileCalls::system());
    form->N11->trigger();
    EXPECT_EQ(ChangeMark, 0);
    EXPECT_EQ(readBytes(file).substr(0, 80), fileBytes({{"Изменено", "2", "3,5", "1", "Простоквашино"}}));
}

// Before Save As replaces the opened file, which another program made a big one since it was
// read, the file is read through to tell whether it holds more than records: on a slow disk
// that shows the progress while it reads, and Cancel there writes nothing.
TEST_F(LongWork, TheCheckBeforeASaveShowsProgressAndCancelWritesNothing)
{
    openRecords(kThree);
    form->show();
    core::DocumentTestAccess::setChangeMark(TableDocument, 555);
    const std::string file = path("records.txt");
    writeBytes(file, fileBytes(manyRecords(kSlices * kSliceRecords)));  // another program's
    const std::string before = readBytes(file);

    std::atomic<int> reads{0};
    core::FileCalls calls;
    calls.pread = [&](int fd, void* buffer, std::size_t size, off_t offset) {
        ++reads;
        return core::FileCalls::system().pread(fd, buffer, size, offset);
    };
    platform::long_work_seam::setSliceDelay(std::chrono::milliseconds(100));
    int readsWhenShown = -1;
    auto* timer = new QTimer(form);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, form, [&, timer] {
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        readsWhenShown = reads.load();
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            QTest::mouseClick(button, Qt::LeftButton);
    });
    timer->start();
    platform::message_seam::shown().clear();
    platform::file_dialog_seam::answerNext(file);
    ProductFile.useCalls(calls);
    form->N5->trigger();
    ProductFile.useCalls(core::FileCalls::system());
    timer->stop();

    const int batches = kSlices * kSliceRecords / 1024;  // the check reads 1024 records at a time
    EXPECT_GE(readsWhenShown, 0) << "no progress was shown";
    EXPECT_LT(readsWhenShown, batches) << "the progress showed only once the file was read through";
    EXPECT_TRUE(platform::message_seam::shown().empty());
    EXPECT_EQ(readBytes(file), before);
    EXPECT_EQ(ChangeMark, 555);
    EXPECT_EQ(RecordCount, 3);
}

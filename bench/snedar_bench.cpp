// snedar_bench: times the main window's commands on files of random records, each beside a
// baseline measured in the same run (the bare work the command cannot avoid), and prints the
// figures as a table with their ratios. The real form runs under the offscreen platform;
// the file dialog is answered by its seam. Each time is the median of several runs, the
// command and its baseline taking turns.
//
// The windows journal their changes as the program's do (--no-journal: they do not). The
// journals go to a private folder made for the run (XDG_STATE_HOME), never the user's, and
// removed at its end; no window is ever asked to recover changes.
//
// --journal-compare times the commands instead with the journal and without it, taking
// turns, and the journal's own work: one edit, the base file copied aside, a compaction, and
// the largest journal a window leaves listed and recovered at the next start.
//
// --only Recovery times, instead of the commands, the recovery of journals a document and its
// keeper wrote (1,000 mixed commands; 5,000 sorts) beside the same commands in the window, the
// start's peak memory with the largest journal a window leaves, and a Save whose new journal
// takes a history of sorts. Left out of the plain run for their length: the 5,000 sorts take
// about seven minutes a run at a million records (--only "Recovery: 5,000" --repeats 1).
//
//   snedar_bench [--records 10000,100000,1000000] [--repeats 5] [--separator C] [--dir FOLDER]
//                [--only PART-OF-A-FIGURE'S-NAME]... [--no-journal | --journal-compare]
//
// --only may be given more than once: the figures whose name holds any of the texts.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/codepage.h"
#include "core/content_hash.h"
#include "core/file_calls.h"
#include "core/journal.h"
#include "core/journal_format.h"
#include "core/journal_keeper.h"
#include "core/product_record.h"
#include "core/product_table.h"
#include "forms/Unit1.h"
#include "tests/support/document_access.h"
#include "tests/support/journal_steps.h"
#include "forms/Unit3.h"
#include "tests/support/unit1_state.h"
#include "platform/change_journal.h"
#include "platform/decimal_separator.h"
#include "platform/edit.h"
#include "platform/file_dialogs.h"
#include "platform/long_work.h"
#include "platform/message_boxes.h"
#include "platform/name_list.h"
#include "platform/string_grid.h"
#include "machine.h"
#include "records.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<std::size_t> sizes = {10000, 100000, 1000000};
    int repeats = 5;
    char separator = 0;  // 0: the locale's
    std::string folder;  // empty: a temporary folder
    std::vector<std::string> only;  // non-empty: time only the figures whose name holds one of them
    std::string peakFile;
    std::string peakStart;  // the child starts on the journals of this XDG_STATE_HOME
    bool peakChild = false;
    bool journal = true;          // the windows journal their changes
    bool journalCompare = false;  // time the commands with the journal and without it
};

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: snedar_bench [--records N,N,...] [--repeats R] [--separator C] [--dir FOLDER] "
                 "[--only TEXT]... [--no-journal | --journal-compare]\n");
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--records" && hasValue) {
            o.sizes.clear();
            std::string list = argv[++i];
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                o.sizes.push_back(static_cast<std::size_t>(std::stoull(list.substr(at, comma - at))));
                at = comma + 1;
            }
        } else if (arg == "--repeats" && hasValue) {
            o.repeats = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--separator" && hasValue && std::string(argv[i + 1]).size() == 1) {
            o.separator = argv[++i][0];
        } else if (arg == "--only" && hasValue) {
            o.only.push_back(argv[++i]);
        } else if (arg == "--no-journal") {
            o.journal = false;
        } else if (arg == "--journal-compare") {
            o.journalCompare = true;
        } else if (arg == "--dir" && hasValue) {
            o.folder = argv[++i];
        } else if (arg == "--peak-child" && hasValue) {  // internal: see peakKilobytes()
            o.peakChild = true;
            o.peakFile = argv[++i];
        } else if (arg == "--peak-start" && hasValue) {  // internal: see startInChild()
            o.peakChild = true;
            o.peakStart = argv[++i];
        } else {
            usage();
        }
    }
    return o;
}

// Is the figure named so one of those to time?
bool chosen(const Options& o, const std::string& figure)
{
    return o.only.empty() || std::any_of(o.only.begin(), o.only.end(), [&](const std::string& text) {
               return figure.find(text) != std::string::npos;
           });
}

void settle()
{
    QCoreApplication::processEvents();
}

// Runs the event loop, sleeping while it has nothing to do, until `done()` holds: looked at
// each time the loop is about to wait. (A nested loop, not processEvents() with
// WaitForMoreEvents: on Windows, on the offscreen platform, that does not wake for a timer.)
void runEventsUntil(const std::function<bool()>& done)
{
    if (done())
        return;
    QEventLoop loop;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (done())
            loop.quit();
    });
    loop.exec();
}

// The window's records take the order `shuffled` gives (row i + 1 takes row shuffled[i]), the
// rows lying in memory in that order, as a file read so holds them; the journal begins again on
// `file`, as after an Open of it.
void shuffleTable(TForm1* form, const std::string& file, const std::vector<int>& shuffled)
{
    core::ProductTable table;
    const int count = RecordCount;
    TableDocument.openInto(table, 0, {});  // the table comes out
    table.reorderRows(1, shuffled);
    table.settle(std::numeric_limits<std::size_t>::max());
    TableDocument.openInto(table, count, {file, core::identify(file, false), {}, {}});
    form->NewComboBox();
}

void check(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(std::string("unexpected state after ") + what);
}

// ---- Measuring ----------------------------------------------------------------------------

struct Timing {
    double command = 0;  // milliseconds, median
    double baseline = 0;
    int runs = 1;                 // of the command
    double limit = std::nan("");  // the least work that can be done, when there is one
};

// Short figures get more runs, so that a moment's load on the machine does not decide them.
constexpr double kShortMs = 20;
constexpr int kShortFactor = 5;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <class F>
double timeMs(F&& f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the baseline and the command in turns; `prepare` runs untimed before each command.
// With no repeats both run once, untimed, for the state that later figures need.
// A limit (the least work that can be done) takes its turn too, when given.
Timing measure(int repeats, const std::function<void()>& prepare, const std::function<void()>& command,
               const std::function<void()>& prepareBaseline, const std::function<void()>& baseline,
               const std::function<void()>& prepareLimit = {}, const std::function<void()>& limit = {})
{
    if (repeats == 0) {
        prepareBaseline();
        baseline();
        prepare();
        command();
        settle();
        return {std::nan(""), std::nan(""), 1};
    }
    std::vector<double> c, b, l;
    for (int i = 0; i < repeats; ++i) {
        if (limit) {
            prepareLimit();
            l.push_back(timeMs(limit));
        }
        prepareBaseline();
        b.push_back(timeMs(baseline));
        prepare();
        settle();
        c.push_back(timeMs([&] {
            command();
            settle();  // until the window shows the outcome
        }));
        if (i == 0 && c[0] < kShortMs && b[0] < kShortMs)
            repeats *= kShortFactor;
    }
    return {median(c), median(b), repeats, l.empty() ? std::nan("") : median(l)};
}

const std::function<void()> nothing = [] {};

// ---- Baselines ----------------------------------------------------------------------------

// The baselines read and write through the system's calls as the core makes them
// (core::file_calls), the same on Linux and Windows: one read of the whole file; one write of
// a new file and one flush to disk.
std::string readWhole(const std::string& path)
{
    namespace calls = core::file_calls;
    const calls::Fd fd(calls::openExisting(path, calls::Access::Read));
    if (!fd)
        throw std::runtime_error("cannot open " + path);
    std::string bytes;
    if (calls::readWhole(core::FileCalls::system(), fd.get(), bytes, std::numeric_limits<std::uint64_t>::max()) != 0)
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

void writeNewAndSync(const std::string& path, const std::string& bytes)
{
    namespace calls = core::file_calls;
    const core::FileCalls& system = core::FileCalls::system();
    const calls::Fd fd(calls::createExclusive(path));
    if (!fd || calls::writeAll(system, fd.get(), bytes.data(), bytes.size()) != 0 ||
        calls::syncFile(system, fd.get()) != 0)
        throw std::runtime_error("cannot write " + path);
}

std::vector<core::ProductTexts> decodeAll(const std::string& bytes)
{
    std::vector<core::ProductTexts> records;
    const std::size_t count = bytes.size() / core::TProduct::kSize;
    records.reserve(count);
    core::TProduct record;
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(record.bytes.data(), bytes.data() + i * core::TProduct::kSize, core::TProduct::kSize);
        records.push_back(core::decodeProduct(record));
    }
    return records;
}

void encodeAndWrite(const std::vector<core::ProductTexts>& records, const std::string& path)
{
    std::string buffer(records.size() * core::TProduct::kSize, '\0');
    core::TProduct record;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const core::ProductTexts& r = records[i];
        core::encodeProduct(record, {r[0], r[1], r[2], r[3], r[4]});
        std::memcpy(buffer.data() + i * core::TProduct::kSize, record.bytes.data(), core::TProduct::kSize);
    }
    writeNewAndSync(path, buffer);
}

// ---- The physical limit: fixed-size flat rows, no per-text allocation ---------------------

// A decoded record: the five lengths, then the texts at their fields' places.
struct FlatRow {
    std::uint8_t length[5];
    char text[75];
};
constexpr std::size_t kFieldAt[5] = {0, 21, 32, 43, 59};
constexpr std::size_t kFieldCapacity[5] = {20, 10, 10, 15, 20};
constexpr std::size_t kTextAt[5] = {0, 20, 30, 40, 55};

// The whole file read and decoded into one block of rows.
void decodeFlat(const std::string& path, std::vector<FlatRow>& rows)
{
    const std::string bytes = readWhole(path);
    const std::size_t n = bytes.size() / core::TProduct::kSize;
    rows.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const char* record = bytes.data() + i * core::TProduct::kSize;
        FlatRow& row = rows[i];
        for (int f = 0; f < 5; ++f) {
            const auto length =
                std::min<std::size_t>(static_cast<unsigned char>(record[kFieldAt[f]]), kFieldCapacity[f]);
            row.length[f] = static_cast<std::uint8_t>(length);
            std::memcpy(row.text + kTextAt[f], record + kFieldAt[f] + 1, length);
        }
    }
}

// A counting sort of the first letters, then one permutation of the rows into `out`.
void countingSortFlat(const std::vector<FlatRow>& rows, std::vector<FlatRow>& out)
{
    auto key = [](const FlatRow& r) { return r.length[0] ? static_cast<unsigned char>(r.text[0]) + 1 : 0; };
    std::size_t start[257] = {};
    for (const FlatRow& r : rows)
        ++start[key(r)];
    std::size_t sum = 0;
    for (std::size_t& s : start)
        sum += std::exchange(s, sum);
    for (const FlatRow& r : rows)
        out[start[key(r)]++] = r;
}

// Every row encoded into one buffer, one write, one fsync.
void encodeFlatAndWrite(const std::vector<FlatRow>& rows, const std::string& path)
{
    std::string buffer(rows.size() * core::TProduct::kSize, '\0');
    for (std::size_t i = 0; i < rows.size(); ++i) {
        char* record = buffer.data() + i * core::TProduct::kSize;
        for (int f = 0; f < 5; ++f) {
            record[kFieldAt[f]] = static_cast<char>(rows[i].length[f]);
            std::memcpy(record + kFieldAt[f] + 1, rows[i].text + kTextAt[f], rows[i].length[f]);
        }
    }
    writeNewAndSync(path, buffer);
}

// ---- Peak memory --------------------------------------------------------------------------

// In a fresh process: the program as it starts, then (unless `file` is "-") with the file
// opened; prints the process's peak resident size in kilobytes.
int peakChild(const Options& o)
{
    if (!o.peakStart.empty())
        bench::useStateFolder(o.peakStart);  // the journals the start is to find
    Form1 = new TForm1;
    AboutBox = new TAboutBox(Form1);
    Form1->show();
    settle();
    double ms = 0;
    if (!o.peakStart.empty()) {
        // As the program starts: the journals listed, the one left offered, Yes answered.
        platform::message_seam::answerNext(platform::mrYes);
        ms = timeMs([] {
            check(Form1->RecoverChanges(), "recovering in the child");
            settle();
        });
        check(RecordCount > 0, "recovering in the child");
    } else if (o.peakFile != "-") {
        platform::file_dialog_seam::answerNext(o.peakFile);
        ms = timeMs([&] {
            Form1->N2Click();
            settle();
        });
        check(RecordCount > 0, "opening in the child");
    }
    std::printf("%ld %.3f\n", bench::peakResidentKilobytes(), ms);
    return 0;
}

// Runs this program again with `arguments` (--peak-child or --peak-start): gives the child's
// peak resident size in kilobytes, and in `ms` how long its Open or its recovery took.
long childPeak(const QStringList& arguments, char separator, double* ms = nullptr)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("--separator"), QString(QLatin1Char(separator))} + arguments);
    if (!child.waitForStarted(-1))
        throw std::runtime_error("cannot start " + QCoreApplication::applicationFilePath().toStdString());
    child.waitForFinished(-1);
    long kb = -1;
    double took = 0;
    if (std::sscanf(child.readAllStandardOutput().constData(), "%ld %lf", &kb, &took) != 2)
        kb = -1;
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || kb < 0)
        throw std::runtime_error("peak memory child failed");
    if (ms)
        *ms = took;
    return kb;
}

long peakKilobytes(const std::string& file, char separator, double* ms = nullptr)
{
    return childPeak({QStringLiteral("--peak-child"), QString::fromStdString(file)}, separator, ms);
}

// ---- The figures --------------------------------------------------------------------------

struct Row {
    std::string figure;
    std::size_t records;
    double command, baseline;
    double goal;
    const char* unit;
    double limit, limitGoal;
};

std::vector<Row> rows;
std::size_t largestSize = 0;

void report(const std::string& figure, std::size_t n, Timing t, double goal, const char* unit = "ms",
            double limitGoal = std::nan(""))
{
    if (std::isnan(t.command))
        return;
    rows.push_back({figure, n, t.command, t.baseline, goal, unit, t.limit, limitGoal});
    const double ratio = t.command / t.baseline;
    // The goals are set at the largest size; the smaller ones show how the times grow.
    char goalText[32] = "–";
    if (n == largestSize && !std::isnan(goal))
        std::snprintf(goalText, sizeof goalText, "≤ %g%s", goal, ratio <= goal ? "" : " missed");
    char limitText[96] = "|             – |      – | –       ";
    if (!std::isnan(t.limit)) {
        const double toLimit = t.command / t.limit;
        char limitGoalText[32] = "–";
        if (n == largestSize && !std::isnan(limitGoal))
            std::snprintf(limitGoalText, sizeof limitGoalText, "≤ %g%s", limitGoal,
                          toLimit <= limitGoal ? "" : " missed");
        std::snprintf(limitText, sizeof limitText, "| %10.2f %-2s | %6.2f | %-8s", t.limit, unit, toLimit,
                      limitGoalText);
    }
    std::printf("| %-44s | %9zu | %10.2f %-2s | %10.2f %-2s | %6.2f | %-8s %s |\n", figure.c_str(), n,
                t.command, unit, t.baseline, unit, ratio, goalText, limitText);
    std::fflush(stdout);
}

// A 1 ms timer that notes the longest stretch between two of its turns, that is, without
// processed events, from begin() to end().
class GapWatch {
public:
    using Ms = std::chrono::duration<double, std::milli>;

    GapWatch()
    {
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
    }
    void begin()
    {
        longest_ = 0;
        last_ = Clock::now();
        ticker_.start();
    }
    double end()
    {
        tick();
        ticker_.stop();
        return longest_;
    }

private:
    void tick()
    {
        const auto now = Clock::now();
        longest_ = std::max(longest_, Ms(now - last_).count());
        last_ = now;
    }

    QTimer ticker_;
    Clock::time_point last_;
    double longest_ = 0;
};

// Two sorts watched from inside the event loop, the second composing the name list's mapping
// with the first's: the longest stretch without processed events during each command, and
// afterwards, while the rows are settled in idle slices, how long that takes in all and the
// longest stretch then.
void sortResponsiveness(TForm1* form, std::size_t n)
{
    using Ms = GapWatch::Ms;
    const auto firstByte = [form](int row) {
        const std::string_view name = form->StringGrid1->Cells(0, row);
        return name.empty() ? -1 : static_cast<unsigned char>(name[0]);
    };
    GapWatch gaps;
    for (const bool descending : {true, false}) {
        const char* const command = descending ? "C1Click first" : "N10Click next";
        const auto start = Clock::now();
        gaps.begin();
        descending ? form->C1Click() : form->N10Click();
        const double during = gaps.end();
        const auto end = Clock::now();

        gaps.begin();
        runEventsUntil([form] { return !form->StringGrid1->table().unsettled(); });
        const double longest = gaps.end();
        const auto settled = Clock::now();
        check(descending ? firstByte(1) >= firstByte(RecordCount) : firstByte(1) <= firstByte(RecordCount),
              "the watched sort");

        const std::string name = std::string("Sort (") + command + ")";
        std::printf("| %-44s | %9zu | %10.2f ms | %13s | %6s |          |\n", (name + ": command").c_str(), n,
                    Ms(end - start).count(), "–", "–");
        std::printf("| %-44s | %9zu | %10.2f ms | %13s | %6s | ≤ 100    |\n",
                    (name + ": longest gap").c_str(), n, during, "–", "–");
        std::printf("| %-44s | %9zu | %10.2f ms | %13s | %6s |          |\n", (name + ": settling").c_str(),
                    n, Ms(settled - end).count(), "–", "–");
        std::printf("| %-44s | %9zu | %10.2f ms | %13s | %6s | ≤ 100    |\n",
                    (name + ": longest gap settling").c_str(), n, longest, "–", "–");
        std::fflush(stdout);
    }
}

// An Open watched from inside the event loop: the longest stretch without processed events,
// and, in a second Open cancelled once its progress dialog has been up for a tenth of a second,
// the time from the press of Cancel until the window is back with its table.
void openResponsiveness(TForm1* form, const std::string& file, std::size_t n)
{
    using Ms = GapWatch::Ms;
    core::DocumentTestAccess::forgetChanges(TableDocument);
    platform::file_dialog_seam::answerNext(file);
    GapWatch gaps;
    gaps.begin();
    form->N2Click();
    const double longest = gaps.end();
    check(RecordCount == static_cast<int>(n), "the watched Open");

    const int countBefore = RecordCount;
    const char* const rowsBefore = form->StringGrid1->Cells(0, 1).data();  // a completed Open swaps them
    Clock::time_point shownAt{}, pressedAt{};
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || pressedAt != Clock::time_point{})
            return;
        if (shownAt == Clock::time_point{})
            shownAt = Clock::now();
        if (Clock::now() - shownAt < std::chrono::milliseconds(100))
            return;
        pressedAt = Clock::now();
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            button->click();
    });
    core::DocumentTestAccess::forgetChanges(TableDocument);
    platform::file_dialog_seam::answerNext(file);
    watcher.start();
    form->N2Click();
    const Clock::time_point back = Clock::now();
    watcher.stop();
    // A press that came after the last slice was read no longer cancels: the Open completed.
    const bool cancelled = form->StringGrid1->Cells(0, 1).data() == rowsBefore;
    check(RecordCount == countBefore, "the cancelled Open");
    std::printf("| %-44s | %9zu | %10.2f ms | %13s | %6s | ≤ 100    |\n", "Open: longest gap between events",
                n, longest, "–", "–");
    if (pressedAt != Clock::time_point{} && !cancelled)
        std::printf("| %-44s | %9zu | %13s | %13s | %6s | ≤ 200    |\n",
                    "Open: Cancel pressed to window back", n, "too late", "–", "–");
    else if (pressedAt != Clock::time_point{})
        std::printf("| %-44s | %9zu | %10.2f ms | %13s | %6s | ≤ 200    |\n",
                    "Open: Cancel pressed to window back", n, Ms(back - pressedAt).count(), "–", "–");
    else
        std::printf("| %-44s | %9zu | %13s | %13s | %6s | ≤ 200    |\n",
                    "Open: Cancel pressed to window back", n, "no dialog", "–", "–");
    std::fflush(stdout);
}

// ---- Undo and redo ------------------------------------------------------------------------

// Each command, then its undo and its redo, in turns from the same table (the turn's last undo
// brings it back), so that an undo is timed beside the command it takes back; the longest gap
// between events while a sort is undone; and what the history holds after a thousand mixed
// commands.
template <class Repeats>
void undoFigures(TForm1* form, std::size_t n, const Repeats& repeats)
{
    QAbstractItemModel* model = form->StringGrid1->model();
    int edits = 0;
    struct Command {
        const char* name;
        std::function<void()> prepare, run;
    };
    const Command commands[] = {
        {"Add (Bt_AddClick)",
         [&] {
             form->PageControl1->setCurrentWidget(form->TabSheet3);
             const char* texts[] = {"Молоко", "12,5", "80", "2", "Простоквашино"};
             platform::TEdit* fields[] = {form->Edit6, form->Edit7, form->Edit8, form->Edit9, form->Edit10};
             for (int i = 0; i < 5; ++i)
                 fields[i]->setText(core::utf8ToCp1251(texts[i]));
         },
         [&] { form->Bt_AddClick(); }},
        {"Change one row (Bt_ChangeClick)",
         [&] {
             form->PageControl1->setCurrentWidget(form->TabSheet2);
             form->ComboBox1->setItemIndex(0);
             form->NewEdit();
             form->Edit2->setText(std::to_string(++edits));
         },
         [&] { form->Bt_ChangeClick(); }},
        {"Delete first record (Bt_DeleteClick)",
         [&] {
             form->PageControl1->setCurrentWidget(form->TabSheet2);
             form->ComboBox1->setItemIndex(0);
         },
         [&] { form->Bt_DeleteClick(); }},
        {"Sort descending (C1Click)", nothing, [&] { form->C1Click(); }},
        {"Sort ascending (N10Click)", nothing, [&] { form->N10Click(); }},
        {"Grid cell edit (model setData)", nothing,
         [&] {
             model->setData(model->index(0, 4), QString::number(++edits));
             TableDocument.endCellEdit();
         }},
    };
    for (const Command& c : commands) {
        const std::string undoName = std::string("Undo: ") + c.name;
        const int runs = std::max(repeats(undoName.c_str()), repeats((std::string("Redo: ") + c.name).c_str()));
        if (runs == 0)
            continue;
        std::vector<double> command, undo, redo;
        for (int i = 0; i < runs; ++i) {
            c.prepare();
            settle();
            const int before = RecordCount;
            command.push_back(timeMs([&] {
                c.run();
                settle();
            }));
            undo.push_back(timeMs([&] {
                form->N12Click();
                settle();
            }));
            check(RecordCount == before, "the undo");
            redo.push_back(timeMs([&] {
                form->N13Click();
                settle();
            }));
            form->N12Click();
            settle();
        }
        report(undoName, n, {median(undo), median(command)}, 1.5);
        report(std::string("Redo: ") + c.name, n, {median(redo), median(command)}, 1.5);
    }

    if (repeats("Undo a sort: longest gap between events")) {
        form->C1Click();
        settle();
        GapWatch gaps;
        gaps.begin();
        form->N12Click();
        const double longest = gaps.end();
        std::printf("| %-44s | %9zu | %10.2f ms | %13s | %6s | ≤ 100    |\n", "Undo a sort: longest gap between events",
                    n, longest, "–", "–");
        std::fflush(stdout);
    }

    if (repeats("History after 1,000 mixed commands")) {
        // Adds, changes, cell edits, deletes and now and then a sort, as a day's work might go.
        for (int i = 0; i < 1000; ++i) {
            const Command& c = commands[i % 50 == 49 ? 3 + (i / 50) % 2 : std::array{0, 1, 2, 5}[i % 4]];
            c.prepare();
            c.run();
        }
        settle();
        const core::History& history = TableDocument.history();
        const double limitMb =
            static_cast<double>(std::max(core::History::kMinLimit, static_cast<std::size_t>(TableDocument.table().storedRows()) *
                                                                      core::ProductTable::bytesPerRow())) /
            1e6;
        std::printf("| %-44s | %9zu | %10.2f MB | %10.2f MB | %zu steps kept |\n", "History after 1,000 mixed commands",
                    n, static_cast<double>(history.bytes()) / 1e6, limitMb, history.size());
        std::fflush(stdout);
    }
}

void runSize(const Options& o, const std::string& folder, std::size_t n)
{
    const std::string file = folder + "/records-" + std::to_string(n) + ".txt";
    const std::string baselineFile = folder + "/baseline-" + std::to_string(n) + ".txt";
    bench::writeRecords(file, n, o.separator);
    auto repeats = [&](const char* figure) {
        return chosen(o, figure) ? o.repeats : 0;
    };

    ResetUnit1State();
    Form1 = new TForm1;
    AboutBox = new TAboutBox(Form1);
    TForm1* form = Form1;
    form->show();
    form->PageControl1->setCurrentWidget(form->TabSheet1);
    settle();

    // Open, the file read and decoded by hand, and read into flat rows.
    std::vector<core::ProductTexts> decoded;
    std::vector<FlatRow> flat, flatSorted;
    auto openFile = [&] {
        core::DocumentTestAccess::forgetChanges(TableDocument);
        platform::file_dialog_seam::answerNext(file);
    };
    report("Open (N2Click)", n,
           measure(
               repeats("Open (N2Click)"), openFile, [&] { form->N2Click(); }, nothing,
               [&] { decoded = decodeAll(readWhole(file)); }, [&] { std::vector<FlatRow>().swap(flat); },
               [&] { decodeFlat(file, flat); }),
           3, "ms", 2.5);
    if (flat.empty())
        decodeFlat(file, flat);
    check(RecordCount == static_cast<int>(n) && form->ComboBox1->ItemIndex() == 0 &&
              form->Edit1->Text() == decoded.front()[0],
          "Open");

    report("Save (N11Click)", n,
           measure(
               repeats("Save (N11Click)"), nothing, [&] { form->N11Click(); },
               [&] { std::filesystem::remove(baselineFile); },  // a new file, as Save makes one
               [&] { encodeAndWrite(decoded, baselineFile); }, [&] { std::filesystem::remove(baselineFile); },
               [&] { encodeFlatAndWrite(flat, baselineFile); }),
           2, "ms", 1.5);
    check(std::filesystem::file_size(file) == n * core::TProduct::kSize && ChangeMark == 0, "Save");

    // Each sort starts from the rows in a random order, as a file holds them.
    std::vector<int> shuffled(n);
    std::iota(shuffled.begin(), shuffled.end(), 1);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::vector<std::pair<unsigned char, int>> pairs, sorted;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& name = decoded[i][0];
        pairs.emplace_back(name.empty() ? 0 : static_cast<unsigned char>(name[0]), static_cast<int>(i + 1));
    }
    // The list is rebuilt from the shuffled rows, so that each sort pays for the list keeping
    // its names, as the first sort after an Open does. The shuffle is a reorder of the table,
    // which leaves it the memory for the next reorder, as any sort before does.
    auto shuffle = [&] { shuffleTable(form, file, shuffled); };
    auto pairSort = [&] {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    };
    auto prepareFlatSort = [&] {
        std::vector<FlatRow>().swap(flatSorted);
        flatSorted.resize(flat.size());
    };
    auto flatSort = [&] { countingSortFlat(flat, flatSorted); };
    report("Sort descending (C1Click)", n,
           measure(
               repeats("Sort descending (C1Click)"), shuffle, [&] { form->C1Click(); },
               [&] { sorted = pairs; }, pairSort, prepareFlatSort, flatSort),
           4, "ms", 1.5);
    report("Sort ascending (N10Click)", n,
           measure(
               repeats("Sort ascending (N10Click)"), shuffle, [&] { form->N10Click(); },
               [&] { sorted = pairs; }, pairSort, prepareFlatSort, flatSort),
           4, "ms", 1.5);
    std::vector<FlatRow>().swap(flatSorted);
    std::vector<FlatRow>().swap(flat);
    if (repeats("Sort: responsiveness")) {
        // The watched sort is the first change since an Open, so that the journal's copy of
        // the file aside runs while it is watched.
        openFile();
        form->N2Click();
        settle();
        shuffle();
        sortResponsiveness(form, n);
    }
    // The later figures start from the file as it is.
    openFile();
    form->N2Click();
    settle();

    // Total value, and the two million cells converted by std::from_chars.
    std::vector<std::string> numbers;
    numbers.reserve(2 * n);
    const core::ProductTable& table = form->StringGrid1->table();
    for (int row = 1; row <= RecordCount; ++row)
        for (int column : {2, 1}) {
            std::string text(table.cell(column, row));
            std::replace(text.begin(), text.end(), o.separator, '.');
            numbers.push_back(std::move(text));
        }
    double sum = 0;
    report("Total value (Button1Click)", n,
           measure(
               repeats("Total value (Button1Click)"), nothing, [&] { form->Button1Click(); }, nothing,
               [&] {
                   long double total = 0;
                   for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
                       long double price = 0, quantity = 0;
                       const std::string& p = numbers[i];
                       const std::string& q = numbers[i + 1];
                       std::from_chars(p.data(), p.data() + p.size(), price);
                       std::from_chars(q.data(), q.data() + q.size(), quantity);
                       total += price * quantity;
                   }
                   sum = static_cast<double>(total);
               }),
           2);
    check(sum > 0 && !form->Label7->text().isEmpty(), "Total");

    // One typed character whose only match is the last entry of the name list.
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    settle();
    const std::vector<std::string> names = form->ComboBox1->items();
    const std::string typed(1, bench::kLastInitialLower);
    int found = -1;
    // Typing ё, which only the last name begins with, into the emptied list box (rebuilt first
    // when `rebuild`), beside a case-folded scan of the names for it. The list gathers the
    // names' first letters while the window is idle after a rebuild; the setup lets it, as
    // the window would before any user could type after a command: the time that takes is
    // printed beside the figure (a user needs far longer to reach the list and press a key).
    std::vector<double> gathering;
    auto typedCharacter = [&](const char* figure, bool rebuild) {
        report(figure, n,
               measure(
                   repeats(figure),
                   [&] {
                       const auto start = Clock::now();
                       if (rebuild)
                           form->NewComboBox();
                       runEventsUntil([form] { return !form->ComboBox1->indexing(); });
                       if (rebuild)
                           gathering.push_back(
                               std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                       form->ComboBox1->setItemIndex(-1);
                       form->ComboBox1->setText({});
                   },
                   [&] {
                       QTest::sendKeyEvent(QTest::Click, form->ComboBox1->lineEdit(), Qt::Key_unknown,
                                           QString(QChar(0x0451)), Qt::NoModifier);  // ё
                   },
                   nothing,
                   [&] {
                       found = -1;
                       for (std::size_t i = 0; i < names.size(); ++i)
                           if (core::startsWithNoCase1251(names[i], typed)) {
                               found = static_cast<int>(i);
                               break;
                           }
                   }),
               rebuild ? 1 : 2);
        check(found == RecordCount - 1 && form->ComboBox1->ItemIndex() == RecordCount - 1 &&
                  form->Edit1->Text() == table.cell(0, RecordCount),  // sorting left the list as it was
              figure);
    };
    typedCharacter("Typed character, last entry (name list)", false);
    typedCharacter("Typed character, first after a rebuild", true);
    if (!gathering.empty()) {
        std::printf("| %-44s | %9zu | %10.2f ms | %13s | %6s |          |\n",
                    "Rebuild: first letters gathered while idle", n, median(gathering), "–", "–");
        std::fflush(stdout);
    }

    // Add, and the million names copied.
    form->PageControl1->setCurrentWidget(form->TabSheet3);
    settle();
    std::vector<std::string> copied;
    const int before = RecordCount;
    Timing timing;
    report("Add (Bt_AddClick)", n,
           timing = measure(
               repeats("Add (Bt_AddClick)"),
               [&] {
                   const char* texts[] = {"Молоко", "12,5", "80", "2", "Простоквашино"};
                   platform::TEdit* fields[] = {form->Edit6, form->Edit7, form->Edit8, form->Edit9,
                                                form->Edit10};
                   for (int i = 0; i < 5; ++i)
                       fields[i]->setText(core::utf8ToCp1251(texts[i]));
               },
               [&] { form->Bt_AddClick(); },
               [&] {
                   copied.clear();
                   copied.shrink_to_fit();
               },
               [&] { copied = names; }),
           3);
    check(RecordCount == before + timing.runs && form->ComboBox1->Count() == RecordCount, "Add");

    // Delete of the first record, and a million rows of five texts moved up by one.
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    settle();
    const int beforeDelete = RecordCount;
    report("Delete first record (Bt_DeleteClick)", n,
           timing = measure(
               repeats("Delete first record (Bt_DeleteClick)"), [&] { form->ComboBox1->setItemIndex(0); },
               [&] { form->Bt_DeleteClick(); }, nothing,
               [&] { std::move(decoded.begin() + 1, decoded.end(), decoded.begin()); }),
           3);
    check(RecordCount == beforeDelete - timing.runs && form->ComboBox1->Count() == RecordCount, "Delete");

    undoFigures(form, n, repeats);

    if (repeats("Open: responsiveness"))
        openResponsiveness(form, file, n);

    core::DocumentTestAccess::forgetChanges(TableDocument);
    delete Form1;
    Form1 = nullptr;
    AboutBox = nullptr;

    std::filesystem::remove(baselineFile);
    if (!repeats("Peak memory with the file open, less empty"))
        return;

    // Peak memory: the program with the file open, less the program as it starts.
    const long empty = peakKilobytes("-", o.separator);
    const long opened = peakKilobytes(file, o.separator);
    const double fileMb = static_cast<double>(n * core::TProduct::kSize) / 1e6;
    report("Peak memory with the file open, less empty", n,
           {static_cast<double>(opened - empty) * 1024 / 1e6, fileMb}, 1.3, "MB");
}

// ---- With the journal and without ---------------------------------------------------------

// One figure's times with the journal and without, in milliseconds.
struct Pair {
    std::string figure;
    std::vector<double> with, without;
};

// The spread of a series: (max - min) / median.
double spread(const std::vector<double>& v)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return (*hi - *lo) / median(v);
}

// One turn: a window made with the journal on or off, the file opened, then every command in
// the same order from the same state; each time is added to its figure's series.
void compareTurn(bool journal, const std::string& file, const std::vector<int>& shuffled,
                 std::vector<Pair>& pairs)
{
    auto sample = [&](const char* figure, double ms) {
        auto it = std::find_if(pairs.begin(), pairs.end(), [&](const Pair& p) { return p.figure == figure; });
        if (it == pairs.end())
            it = pairs.insert(pairs.end(), Pair{figure, {}, {}});
        (journal ? it->with : it->without).push_back(ms);
    };
    auto timed = [](const std::function<void()>& command) {
        return timeMs([&] {
            command();
            settle();  // until the window shows the outcome
        });
    };
    constexpr int kShortRuns = 5;  // of each short command in a turn

    platform::ChangeJournal::setEnabled(journal);
    ResetUnit1State();
    Form1 = new TForm1;
    AboutBox = new TAboutBox(Form1);
    TForm1* form = Form1;
    form->show();
    form->PageControl1->setCurrentWidget(form->TabSheet1);
    settle();
    auto open = [&] {
        core::DocumentTestAccess::forgetChanges(TableDocument);
        platform::file_dialog_seam::answerNext(file);
        form->N2Click();
    };
    auto shuffle = [&] {
        shuffleTable(form, file, shuffled);
        settle();
    };

    sample("Open (N2Click)", timed(open));
    check(RecordCount == static_cast<int>(shuffled.size()), "Open");
    sample("Save (N11Click)", timed([&] { form->N11Click(); }));
    // The first change since the Save: the journal starts copying the file aside here.
    shuffle();
    sample("Sort descending (C1Click), first change", timed([&] { form->C1Click(); }));
    shuffle();
    sample("Sort ascending (N10Click)", timed([&] { form->N10Click(); }));
    open();
    settle();
    sample("Total value (Button1Click)", timed([&] { form->Button1Click(); }));

    form->PageControl1->setCurrentWidget(form->TabSheet2);
    settle();
    for (int i = 0; i < kShortRuns; ++i) {
        form->ComboBox1->setItemIndex(-1);
        form->ComboBox1->setText({});
        settle();
        sample("Typed character, last entry (name list)", timed([&] {
                   QTest::sendKeyEvent(QTest::Click, form->ComboBox1->lineEdit(), Qt::Key_unknown,
                                       QString(QChar(0x0451)), Qt::NoModifier);  // ё
               }));
    }
    check(form->ComboBox1->ItemIndex() == RecordCount - 1, "the typed character");

    // The first Add is the first change since the Open: the copy aside starts in it.
    form->PageControl1->setCurrentWidget(form->TabSheet3);
    settle();
    const int before = RecordCount;
    for (int i = 0; i <= kShortRuns; ++i) {
        const char* texts[] = {"Молоко", "12,5", "80", "2", "Простоквашино"};
        platform::TEdit* fields[] = {form->Edit6, form->Edit7, form->Edit8, form->Edit9, form->Edit10};
        for (int f = 0; f < 5; ++f)
            fields[f]->setText(core::utf8ToCp1251(texts[f]));
        settle();
        sample(i == 0 ? "Add (Bt_AddClick), first change after Open" : "Add (Bt_AddClick), next",
               timed([&] { form->Bt_AddClick(); }));
    }
    check(RecordCount == before + kShortRuns + 1, "Add");

    // One row changed through the search page, and one cell through the grid's model.
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    settle();
    for (int i = 0; i < kShortRuns; ++i) {
        form->ComboBox1->setItemIndex(1000 * (i + 1) % RecordCount);
        form->Edit4->setText(std::to_string(100 + i));
        settle();
        sample("Change one row (Bt_ChangeClick)", timed([&] { form->Bt_ChangeClick(); }));
    }
    QAbstractItemModel* model = form->StringGrid1->model();
    for (int i = 0; i < kShortRuns; ++i) {
        const QModelIndex cell = model->index(10 * (i + 1), 3);  // among the rows the model shows
        check(cell.isValid(), "the cell to edit");
        const QString text = QString::number(200 + i);
        sample("Grid cell edit (model setData)", timed([&] { check(model->setData(cell, text), "the cell edit"); }));
    }
    const int beforeDelete = RecordCount;
    for (int i = 0; i < kShortRuns; ++i) {
        form->ComboBox1->setItemIndex(0);
        settle();
        sample("Delete first record (Bt_DeleteClick)", timed([&] { form->Bt_DeleteClick(); }));
    }
    check(RecordCount == beforeDelete - kShortRuns, "Delete");

    core::DocumentTestAccess::forgetChanges(TableDocument);
    delete Form1;  // waits for what the journal writes aside
    Form1 = nullptr;
    AboutBox = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(core::journalFolder(), ignored);  // this turn's journal
}

// The journal's own work, on core::Journal directly, at the file's size: one edit, one edit
// made durable, the file copied aside after the first change, a compaction of the table, and
// a journal of the whole table listed and recovered.
void journalWork(const Options& o, const std::string& file, std::size_t n)
{
    ResetUnit1State();
    platform::ChangeJournal::setEnabled(false);
    Form1 = new TForm1;
    AboutBox = new TAboutBox(Form1);
    TForm1* form = Form1;
    core::DocumentTestAccess::forgetChanges(TableDocument);
    platform::file_dialog_seam::answerNext(file);
    form->N2Click();
    settle();
    check(RecordCount == static_cast<int>(n), "Open");
    const core::ProductTable& table = form->StringGrid1->table();

    const std::string texts[] = {core::utf8ToCp1251("Молоко"), "12,5", "80", "2",
                                 core::utf8ToCp1251("Простоквашино")};
    const core::ProductTextViews views = {texts[0], texts[1], texts[2], texts[3], texts[4]};
    const core::JournalBase base{file, file, core::identify(file, false), static_cast<int>(n), {}};
    constexpr int kEdits = 10000;
    std::vector<double> copy, edit, durable, compaction, crc, hash;
    // A table base as the journal writes it, and the file's bytes, for its checksum and hash.
    std::string tableBase;
    core::journal_format::appendTable(tableBase, table, RecordCount);
    std::string fileBytes;
    {
        std::ifstream in(file, std::ios::binary);
        fileBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    volatile std::uint64_t sink = 0;
    // The edits' steps, made beforehand: the window's document hands the journal the step it
    // keeps in its history, so that making one is none of the journal's work.
    std::vector<core::Step> edits;
    edits.reserve(kEdits);
    for (int i = 0; i < kEdits; ++i)
        edits.push_back(journal_steps::rowStep(core::StepKind::Change,
                                               1 + static_cast<int>(static_cast<std::size_t>(i) * 7919 % n), views));
    for (int r = 0; r < o.repeats; ++r) {
        core::Journal journal(core::journalFolder());
        journal.restart(base);
        copy.push_back(timeMs([&] {
            journal_steps::setRow(journal, 1, views);
            journal.wait();
        }));
        edit.push_back(timeMs([&] {
                           for (const core::Step& step : edits)
                               journal.record(step);
                       }) *
                       1000 / kEdits);
        journal.sync();
        durable.push_back(timeMs([&] {
                              journal_steps::setRow(journal, 2, views);
                              journal.sync();
                          }) *
                          1000);
        compaction.push_back(timeMs([&] {
            journal.compact(table, RecordCount);
            journal.wait();
        }));
        journal.discard();
        crc.push_back(timeMs([&] { sink = sink + core::journal_format::crc32(tableBase); }));
        hash.push_back(timeMs([&] { sink = sink + core::contentHash(fileBytes.data(), fileBytes.size()); }));
    }
    // The largest journal a window leaves behind: the whole table in its base (as after a
    // recovery) and the edits after it, listed at the next start and recovered.
    std::vector<double> listing, recovery;
    for (int r = 0; r < o.repeats; ++r) {
        std::string path;
        {
            core::Journal journal(core::journalFolder());
            journal.restartWithTable(table, RecordCount, file);
            for (int i = 0; i < kEdits; ++i)
                journal_steps::setRow(journal, 1 + static_cast<int>(static_cast<std::size_t>(i) * 7919 % n), views);
            journal.sync();
            path = journal.path();
        }  // the window is gone, its journal stays
        std::vector<core::JournalInfo> infos;
        listing.push_back(timeMs([&] { infos = core::abandonedJournals(core::journalFolder()); }));
        check(infos.size() == 1 && infos[0].state == core::JournalState::Restorable, "the journal listed");
        core::Recovered recovered;
        recovery.push_back(timeMs([&] { recovered = core::recover(path); }));
        check(recovered.state == core::JournalState::Restorable && recovered.recordCount == RecordCount,
              "the journal recovered");
        core::removeJournal(path);
    }
    auto line = [&](const char* figure, const std::vector<double>& v, const char* unit) {
        std::printf("| %-52s | %9zu | %10.3f %-2s | %6.1f %% |\n", figure, n, median(v), unit, 100 * spread(v));
    };
    std::printf("\nThe journal's own work (core::Journal), the median of %d runs:\n\n", o.repeats);
    std::printf("| %-52s | %9s | %13s | %8s |\n", "Figure", "Records", "Median", "Spread");
    std::printf("|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(11, '-').c_str(),
                std::string(15, '-').c_str(), std::string(10, '-').c_str());
    line("One edit journaled (setRow, 10,000 in a row, each)", edit, "µs");
    line("One edit journaled and made durable (setRow + sync)", durable, "µs");
    line("File copied aside after the first change (snapshot)", copy, "ms");
    line("Compaction: the table's snapshot written aside", compaction, "ms");
    line("Journal of the whole table + 10,000 edits, listed", listing, "ms");
    line("The same journal recovered (table and history)", recovery, "ms");
    std::printf("| %-52s | %9zu | %10.1f %-2s | %6.1f %% |\n", "CRC-32 of the table as a journal's base (zlib)", n,
                median(crc), "ms", 100 * spread(crc));
    std::printf("| %-52s | %9zu | %10.1f %-2s | %6.1f %% |\n", "Content hash of the file (XXH3)", n, median(hash),
                "ms", 100 * spread(hash));
    std::fflush(stdout);

    core::DocumentTestAccess::forgetChanges(TableDocument);
    delete Form1;
    Form1 = nullptr;
    AboutBox = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(core::journalFolder(), ignored);
}

void journalCompare(const Options& o, const std::string& folder, std::size_t n)
{
    const std::string file = folder + "/records-" + std::to_string(n) + ".txt";
    bench::writeRecords(file, n, o.separator);
    std::vector<int> shuffled(n);
    std::iota(shuffled.begin(), shuffled.end(), 1);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));

    std::vector<Pair> pairs;
    for (int r = 0; r < o.repeats; ++r)
        for (const bool journal : {r % 2 == 0, r % 2 != 0})  // who goes first alternates
            compareTurn(journal, file, shuffled, pairs);

    std::printf("With the journal and without, taking turns (a window each turn), the median of %d turns; "
                "spread: (max - min) / median of each series\n\n",
                o.repeats);
    std::printf("| %-44s | %9s | %5s | %13s | %13s | %6s | %7s | %7s | %-31s |\n", "Figure", "Records", "Runs",
                "With", "Without", "Ratio", "Spread+", "Spread-", "Within 5 %");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(11, '-').c_str(),
                std::string(7, '-').c_str(), std::string(15, '-').c_str(), std::string(15, '-').c_str(),
                std::string(8, '-').c_str(), std::string(9, '-').c_str(), std::string(9, '-').c_str(),
                std::string(33, '-').c_str());
    for (const Pair& p : pairs) {
        const double with = median(p.with), without = median(p.without), ratio = with / without;
        const double noise = std::max(spread(p.with), spread(p.without));
        const char* verdict = ratio <= 1.05 ? "yes" : noise > 0.05 ? "no, but within the run's spread" : "no";
        std::printf("| %-44s | %9zu | %5zu | %10.3f ms | %10.3f ms | %6.3f | %6.1f%% | %6.1f%% | %-31s |\n",
                    p.figure.c_str(), n, p.with.size(), with, without, ratio, 100 * spread(p.with),
                    100 * spread(p.without), verdict);
    }
    auto difference = [&](const char* figure) {
        for (const Pair& p : pairs)
            if (p.figure.starts_with(figure))
                return median(p.with) - median(p.without);
        return std::nan("");
    };
    std::printf("\nWith minus without: one row changed %.3f ms, one cell edited %.3f ms\n",
                difference("Change one row"), difference("Grid cell edit"));
    std::fflush(stdout);
    journalWork(o, file, n);
    std::filesystem::remove(file);
}

// ---- Recovery -----------------------------------------------------------------------------

// One command of a session, as the user gives it to the window and as core::Document takes it.
struct SessionCommand {
    enum Kind { Cell, CellTypedOn, Change, Add, Delete, Undo, Redo, SortDescending, SortAscending };
    Kind kind = Cell;
    int row = 0;       // Cell, CellTypedOn, Change, Delete: the table's row
    int column = 0;    // Cell, CellTypedOn, Change: the field
    std::string text;  // Cell, CellTypedOn, Change: the field's new text; Add: the new record's
};

// `count` mixed commands on a table of `records`, the same each time: cell edits in the rows
// the grid shows (now and then a keystroke more in the same cell), Changes, Adds and Deletes,
// an undo here and there (one in 25), half of them taken back by a redo at once, and a sort
// every hundredth, alternating its order. Every
// row named is a record's when the command comes, the undos and redos taking records back and
// bringing them again as their steps did.
std::vector<SessionCommand> mixedSession(int records, int count)
{
    using K = SessionCommand::Kind;
    std::mt19937 random(11);
    std::vector<SessionCommand> session;
    std::vector<int> steps;  // each step's change of RecordCount
    std::size_t done = 0;
    const auto push = [&](int delta) {
        steps.resize(done);
        steps.push_back(delta);
        ++done;
        records += delta;
    };
    int sorts = 0, texts = 0;
    for (int i = 0; i < count; ++i) {
        SessionCommand c;
        const auto roll = random() % 100;
        const auto turn = random() % 100;
        const bool afterCellEdit =
            !session.empty() && (session.back().kind == K::Cell || session.back().kind == K::CellTypedOn);
        const bool afterUndo = !session.empty() && session.back().kind == K::Undo;
        if (i % 100 == 99) {
            c.kind = sorts++ % 2 ? K::SortAscending : K::SortDescending;
            push(0);
        } else if (done < steps.size() && turn < (afterUndo ? 50u : 2u)) {  // half the undos taken back
            c.kind = K::Redo;
            records += steps[done++];
        } else if (done > 0 && turn >= 96) {
            c.kind = K::Undo;
            records -= steps[--done];
        } else if (roll < 10 && afterCellEdit) {
            c = session.back();  // one keystroke more: the same step
            c.kind = K::CellTypedOn;
            c.text += std::to_string(roll % 10);
        } else if (roll < 40) {
            c.kind = K::Cell;
            c.row = 1 + static_cast<int>(random() % static_cast<unsigned>(std::min(records, 90)));
            c.column = static_cast<int>(random() % 5);
            c.text = std::to_string(++texts);
            push(0);
        } else if (roll < 65) {
            c.kind = K::Change;
            c.row = 1 + static_cast<int>(random() % static_cast<unsigned>(records));
            c.column = static_cast<int>(random() % 5);
            c.text = std::to_string(++texts);
            push(0);
        } else if (roll < 83 || records < 2) {
            c.kind = K::Add;
            c.text = std::to_string(++texts);
            push(1);
        } else {
            c.kind = K::Delete;
            c.row = 1 + static_cast<int>(random() % static_cast<unsigned>(records));
            push(-1);
        }
        session.push_back(std::move(c));
    }
    return session;
}

std::vector<SessionCommand> sortSession(int count)
{
    std::vector<SessionCommand> session(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        session[static_cast<std::size_t>(i)].kind =
            i % 2 ? SessionCommand::SortAscending : SessionCommand::SortDescending;
    return session;
}

// The record an Add puts in, from its text.
struct AddedTexts {
    std::string texts[5];
    explicit AddedTexts(const std::string& text)
        : texts{core::utf8ToCp1251("Молоко ") + text, "12", text, "2", core::utf8ToCp1251("Простоквашино")}
    {
    }
    core::ProductTextViews views() const { return {texts[0], texts[1], texts[2], texts[3], texts[4]}; }
};

// What the user does before the command's click: the page, the record picked, the fields typed.
void prepareInWindow(TForm1* form, const SessionCommand& c)
{
    using K = SessionCommand::Kind;
    switch (c.kind) {
    case K::Cell:
        TableDocument.endCellEdit();  // the editor of the cell before was closed
        break;
    case K::Change: {
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        form->ComboBox1->setItemIndex(c.row - 1);
        form->NewEdit();
        platform::TEdit* fields[] = {form->Edit1, form->Edit2, form->Edit3, form->Edit4, form->Edit5};
        fields[c.column]->setText(c.text);
        break;
    }
    case K::Add: {
        form->PageControl1->setCurrentWidget(form->TabSheet3);
        const AddedTexts added(c.text);
        platform::TEdit* fields[] = {form->Edit6, form->Edit7, form->Edit8, form->Edit9, form->Edit10};
        for (int f = 0; f < 5; ++f)
            fields[f]->setText(added.texts[f]);
        break;
    }
    case K::Delete:
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        form->ComboBox1->setItemIndex(c.row - 1);
        break;
    default:
        break;
    }
}

// The command itself, as the window gets it.
void runInWindow(TForm1* form, const SessionCommand& c)
{
    using K = SessionCommand::Kind;
    switch (c.kind) {
    case K::Cell:
    case K::CellTypedOn: {
        QAbstractItemModel* model = form->StringGrid1->model();
        check(model->setData(model->index(c.row - 1, c.column), QString::fromStdString(c.text)), "a cell edit");
        break;
    }
    case K::Change:
        form->Bt_ChangeClick();
        break;
    case K::Add:
        form->Bt_AddClick();
        break;
    case K::Delete:
        form->Bt_DeleteClick();
        break;
    case K::Undo:
        form->N12Click();
        break;
    case K::Redo:
        form->N13Click();
        break;
    case K::SortDescending:
        form->C1Click();
        break;
    case K::SortAscending:
        form->N10Click();
        break;
    }
}

// The same command on a document, through the operations the window's commands call.
void runOnDocument(core::Document& d, const SessionCommand& c)
{
    using K = SessionCommand::Kind;
    switch (c.kind) {
    case K::Cell:
        d.endCellEdit();
        d.setCell(c.column, c.row, c.text);
        break;
    case K::CellTypedOn:
        d.setCell(c.column, c.row, c.text);
        break;
    case K::Change: {
        std::string texts[5];
        for (int f = 0; f < 5; ++f)
            texts[f] = f == c.column ? c.text : std::string(d.cell(f, c.row));
        d.setRow(c.row, {texts[0], texts[1], texts[2], texts[3], texts[4]});
        break;
    }
    case K::Add:
        d.add(AddedTexts(c.text).views());
        break;
    case K::Delete:
        d.remove(c.row);
        break;
    case K::Undo:
        d.undo();
        break;
    case K::Redo:
        d.redo();
        break;
    case K::SortDescending:
        d.sortNow(core::FirstLetterOrder::Descending);
        break;
    case K::SortAscending:
        d.sortNow(core::FirstLetterOrder::Ascending);
        break;
    }
}

// `d` opened on `file` as the window's Open leaves its document: the records read, the file
// noted with its content hash.
void openDocument(core::Document& d, const std::string& file)
{
    core::ProductTable table;
    int count = 0;
    core::journal_format::loadRecords(readWhole(file), table, count);
    const core::FileIdentity identity = core::identify(file, true);
    d.setFileName(file);
    d.openInto(table, count, {file, identity, {file, identity, false}, {}});
}

bool sameRecords(const core::ProductTable& a, int countA, const core::ProductTable& b, int countB)
{
    if (countA != countB)
        return false;
    for (int row = 1; row <= countA; ++row)
        for (int c = 0; c < core::ProductTable::kColumns; ++c)
            if (a.cell(c, row) != b.cell(c, row))
                return false;
    return true;
}

// The session on a core::Document opened on `file`, its changes journaled into `folder` by a
// core::JournalKeeper as the window's are; gives the journal the document leaves when it is
// gone, as a window that is killed does, and in `ms` what the commands took.
std::string journalSession(const std::string& file, const std::vector<SessionCommand>& session,
                           const std::string& folder, double& ms)
{
    core::Document d;
    core::JournalKeeper keeper(d, folder);
    openDocument(d, file);
    ms = timeMs([&] {
        for (const SessionCommand& c : session)
            runOnDocument(d, c);
    });
    keeper.sync();
    return keeper.path();
}

// The session in the window, on `file` just opened: each command timed from its click until the
// window shows the outcome, what comes before the click (the page, the fields) not.
double sessionInWindow(TForm1* form, const std::string& file, std::size_t n,
                       const std::vector<SessionCommand>& session)
{
    core::DocumentTestAccess::forgetChanges(TableDocument);
    platform::file_dialog_seam::answerNext(file);
    form->N2Click();
    settle();
    check(RecordCount == static_cast<int>(n), "the Open before a session");
    double ms = 0;
    for (const SessionCommand& c : session) {
        prepareInWindow(form, c);
        settle();
        ms += timeMs([&] {
            runInWindow(form, c);
            settle();
        });
    }
    return ms;
}

// A figure of the recovery: its series beside its baseline's (and a second baseline's, when it
// has one), each the median with its spread, (max - min) / median. `per` divides each time.
void reportSeries(const std::string& figure, std::size_t n, const std::vector<double>& command,
                  const std::vector<double>& baseline, const std::vector<double>& second, double goal,
                  const char* unit, double per = 1)
{
    const double c = median(command) / per, b = median(baseline) / per;
    rows.push_back({figure, n, c, b, goal, unit, std::nan(""), std::nan("")});
    char goalText[32] = "–";
    if (n == largestSize && !std::isnan(goal))
        std::snprintf(goalText, sizeof goalText, "≤ %g%s", goal, c / b <= goal ? "" : " missed");
    char secondText[64] = "             – |        – |      –";
    if (!second.empty())
        std::snprintf(secondText, sizeof secondText, "%10.2f %-2s | %7.1f%% | %6.2f", median(second) / per, unit,
                      100 * spread(second), c / (median(second) / per));
    std::printf("| %-52s | %9zu | %4zu | %10.2f %-2s | %7.1f%% | %10.2f %-2s | %7.1f%% | %6.2f | %-10s | %s |\n",
                figure.c_str(), n, command.size(), c, unit, 100 * spread(command), b, unit, 100 * spread(baseline),
                c / b, goalText, secondText);
    std::fflush(stdout);
}

void recoveryHeader()
{
    std::printf("| %-52s | %9s | %4s | %13s | %8s | %13s | %8s | %6s | %-10s | %13s | %8s | %6s |\n", "Figure",
                "Records", "Runs", "Command", "Spread", "Baseline", "Spread", "Ratio", "Goal", "Baseline 2",
                "Spread", "× B2");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(54, '-').c_str(),
                std::string(11, '-').c_str(), std::string(6, '-').c_str(), std::string(15, '-').c_str(),
                std::string(10, '-').c_str(), std::string(15, '-').c_str(), std::string(10, '-').c_str(),
                std::string(8, '-').c_str(), std::string(12, '-').c_str(), std::string(15, '-').c_str(),
                std::string(10, '-').c_str(), std::string(8, '-').c_str());
}

// A session journaled by a document, played in the window, and the journal recovered, in turns:
// the recovery (command) beside the window (baseline) and the document that wrote the journal
// (baseline 2). The recovered table, its RecordCount, mark and history are the window's.
void sessionFigure(const std::string& figure, TForm1* form, const std::string& file, std::size_t n, int runs,
                   const std::vector<SessionCommand>& session, const std::string& folder, double per,
                   const char* unit)
{
    std::vector<double> recovery, window, document;
    std::uintmax_t journalBytes = 0;
    for (int r = 0; r < runs; ++r) {
        double made = 0;
        const std::string path = journalSession(file, session, folder, made);
        journalBytes = std::filesystem::file_size(path);
        document.push_back(made);
        window.push_back(sessionInWindow(form, file, n, session));
        {
            core::Recovered recovered;
            recovery.push_back(timeMs([&] { recovered = core::recover(path); }));
            check(recovered.state == core::JournalState::Restorable && !recovered.tailCut &&
                      sameRecords(recovered.table, recovered.recordCount, TableDocument.table(), RecordCount) &&
                      recovered.changeMark == ChangeMark &&
                      recovered.history.size() == TableDocument.history().size(),
                  figure.c_str());
        }
        core::removeJournal(path);
        if (r == 0 && recovery[0] < kShortMs && window[0] < kShortMs)
            runs *= kShortFactor;
    }
    reportSeries(figure, n, recovery, window, document, 2, unit, per);
    int kinds[SessionCommand::SortAscending + 1] = {};
    for (const SessionCommand& c : session)
        ++kinds[c.kind];
    using K = SessionCommand::Kind;
    std::printf("| %-52s | %9zu | the journal %.2f MB on the file as its base; %d cell edits (%d keystrokes "
                "more), %d Changes, %d Adds, %d Deletes, %d undos, %d redos, %d sorts |\n",
                (figure.substr(0, figure.find(" (")) + ": its journal").c_str(), n,
                static_cast<double>(journalBytes) / 1e6, kinds[K::Cell], kinds[K::CellTypedOn], kinds[K::Change],
                kinds[K::Add], kinds[K::Delete], kinds[K::Undo], kinds[K::Redo],
                kinds[K::SortDescending] + kinds[K::SortAscending]);
    std::fflush(stdout);
}

// Runs the event loop for `ms`: the window's idle work (rows settled, the journal's sync, the
// base file's copy aside) done, as between a user's commands.
void idleFor(int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// Save at a history of ten sorts, whose places (4 bytes a row each) go into the journal begun
// afresh at it, beside the same Save with no history (just opened) and with ten Changes behind
// it; then the first change after each Save, which writes the new journal.
void saveFigures(TForm1* form, const std::string& file, std::size_t n, int runs)
{
    enum Behind { Nothing, Changes, Sorts };
    std::vector<double> save[3], change[3];
    std::size_t historyBytes = 0, historySteps = 0;
    int edits = 0;
    auto changeOne = [&] {
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        form->ComboBox1->setItemIndex(0);
        form->NewEdit();
        form->Edit2->setText(std::to_string(++edits));
        settle();
    };
    for (int r = 0; r < runs; ++r)
        for (const Behind behind : {Nothing, Changes, Sorts}) {
            core::DocumentTestAccess::forgetChanges(TableDocument);
            platform::file_dialog_seam::answerNext(file);
            form->N2Click();
            settle();
            check(RecordCount == static_cast<int>(n), "the Open before a Save");
            for (int i = 0; i < 10 && behind != Nothing; ++i) {
                if (behind == Changes) {
                    changeOne();
                    form->Bt_ChangeClick();
                } else {
                    i % 2 ? form->N10Click() : form->C1Click();
                }
                settle();
            }
            idleFor(1500);
            check(!TableDocument.table().unsettled(), "the rows settled before a Save");
            if (behind == Sorts) {
                historyBytes = TableDocument.history().bytes();
                historySteps = TableDocument.history().size();
            }
            save[behind].push_back(timeMs([&] {
                form->N11Click();
                settle();
            }));
            check(ChangeMark == 0, "the Save");
            changeOne();
            change[behind].push_back(timeMs([&] {
                form->Bt_ChangeClick();
                settle();
            }));
        }
    reportSeries("Recovery: Save (N11Click), 10 sorts in the history", n, save[Sorts], save[Nothing], save[Changes],
                 std::nan(""), "ms");
    reportSeries("Recovery: the first change after that Save", n, change[Sorts], change[Nothing], change[Changes],
                 std::nan(""), "ms");
    // What the Save writes into a string for the new journal: the history's section.
    std::vector<double> section;
    std::size_t sectionBytes = 0;
    for (int r = 0; r < runs; ++r)
        section.push_back(timeMs([&] {
            sectionBytes = core::journal_format::historySection(0, TableDocument.history(), true).size();
        }));
    std::printf("| %-52s | %9zu | %4zu | %10.2f ms | %7.1f%% | %zu steps, %.1f MB in the history, "
                "%.1f MB in its section |\n",
                "Recovery: a history's section for the journal", n, section.size(), median(section),
                100 * spread(section), historySteps, static_cast<double>(historyBytes) / 1e6,
                static_cast<double>(sectionBytes) / 1e6);
    std::fflush(stdout);
}

// The largest journal a window leaves: the whole table in its base, as after a recovery, with
// the history it held (`sorts` sorts, from an Open of `file`), and 10,000 Changes after it. Made
// by a document and its keeper in `stateHome`'s journal folder, as the window's would be.
void leaveLargestJournal(const std::string& file, const std::string& stateHome, int sorts)
{
    core::Document before;
    openDocument(before, file);
    for (int i = 0; i < sorts; ++i)
        before.sortNow(i % 2 ? core::FirstLetterOrder::Ascending : core::FirstLetterOrder::Descending);
    core::ProductTable table;
    int count = 0;
    core::History history;
    before.release(table, count, history);

    core::Document d;
    core::JournalKeeper keeper(d, stateHome + "/snedar");
    const core::FileIdentity identity = core::identify(file, true);
    d.recover(table, count, file, {file, identity, false}, std::move(history));
    const std::string texts[] = {core::utf8ToCp1251("Молоко"), "12,5", "80", "2",
                                 core::utf8ToCp1251("Простоквашино")};
    for (int i = 0; i < 10000; ++i)
        d.setRow(1 + static_cast<int>(static_cast<std::size_t>(i) * 7919 % static_cast<std::size_t>(count)),
                 {texts[0], texts[1], texts[2], texts[3], texts[4]});
    keeper.sync();
}

// The start with the largest journal a window leaves, in a fresh process each time: the peak
// resident size of the process once the window has listed the journals and recovered that one
// (RecoverChanges, answered Yes), less that of the program as it starts, beside the same with
// the file opened instead (N2Click). Without a history, and with the history a window keeps at
// most (sorts until it is full).
void startFigures(const Options& o, const std::string& folder, const std::string& file, std::size_t n, int runs)
{
    const std::string stateHome = folder + "/start-state";
    const std::size_t limit = std::max(core::History::kMinLimit, (n + 1) * core::ProductTable::bytesPerRow());
    const int fullSorts = static_cast<int>(limit / (4 * n)) + 5;
    std::vector<double> empty, opened, openMs, started[2], startMs[2];
    std::uintmax_t journalBytes[2] = {};
    for (int r = 0; r < runs; ++r) {
        empty.push_back(static_cast<double>(peakKilobytes("-", o.separator)));
        double ms = 0;
        opened.push_back(static_cast<double>(peakKilobytes(file, o.separator, &ms)));
        openMs.push_back(ms);
        for (int full = 0; full < 2; ++full) {
            std::filesystem::remove_all(stateHome);
            std::filesystem::create_directories(stateHome);
            leaveLargestJournal(file, stateHome, full ? fullSorts : 0);
            for (const auto& entry : std::filesystem::directory_iterator(stateHome + "/snedar"))
                if (entry.path().extension() == ".journal")
                    journalBytes[full] = entry.file_size();
            const long kb = childPeak({QStringLiteral("--peak-start"), QString::fromStdString(stateHome)}, o.separator, &ms);
            started[full].push_back(static_cast<double>(kb));
            startMs[full].push_back(ms);
        }
    }
    std::filesystem::remove_all(stateHome);
    const auto lessEmpty = [&](const std::vector<double>& kb) {
        std::vector<double> mb;
        for (std::size_t i = 0; i < kb.size(); ++i)
            mb.push_back((kb[i] - empty[i]) * 1024 / 1e6);
        return mb;
    };
    reportSeries("Recovery: peak of the start, table + 10,000 edits", n, lessEmpty(started[0]), lessEmpty(opened), {},
                 std::nan(""), "MB");
    reportSeries("Recovery: peak of the start, with a full history", n, lessEmpty(started[1]), lessEmpty(opened), {},
                 std::nan(""), "MB");
    reportSeries("Recovery: the start (RecoverChanges), table + edits", n, startMs[0], openMs, {}, std::nan(""), "ms");
    reportSeries("Recovery: the start (RecoverChanges), full history", n, startMs[1], openMs, {}, std::nan(""), "ms");
    std::printf("| %-52s | %9zu | %.2f MB; with the history of %d sorts, %.2f MB |\n",
                "Recovery: the largest journal, table + 10,000 edits", n, static_cast<double>(journalBytes[0]) / 1e6,
                fullSorts, static_cast<double>(journalBytes[1]) / 1e6);
    std::fflush(stdout);
}

// The recovery figures at `n` records, each run only when its name holds an --only text.
void recoveryFigures(const Options& o, const std::string& folder, std::size_t n)
{
    const auto runs = [&](const char* figure) {
        return chosen(o, figure) ? o.repeats : 0;
    };
    const std::string file = folder + "/recovery-" + std::to_string(n) + ".txt";
    bench::writeRecords(file, n, o.separator);
    const std::string journals = folder + "/recovery-journals";

    ResetUnit1State();
    Form1 = new TForm1;
    AboutBox = new TAboutBox(Form1);
    TForm1* form = Form1;
    form->show();
    settle();

    if (const int r = runs("Recovery: 1,000 mixed changes (recover)"))
        sessionFigure("Recovery: 1,000 mixed changes (recover)", form, file, n, r,
                      mixedSession(static_cast<int>(n), 1000), journals, 1, "ms");
    if (const int r = runs("Recovery: 5,000 sorts (recover), per frame"))
        sessionFigure("Recovery: 5,000 sorts (recover), per frame", form, file, n, r, sortSession(5000), journals,
                      5000, "ms");
    if (const int r = runs("Recovery: Save (N11Click), 10 sorts in the history"))
        saveFigures(form, file, n, r);

    core::DocumentTestAccess::forgetChanges(TableDocument);
    delete Form1;
    Form1 = nullptr;
    AboutBox = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(core::journalFolder(), ignored);
    std::filesystem::remove_all(journals, ignored);

    if (const int r = runs("Recovery: peak of the start"))
        startFigures(o, folder, file, n, r);
    std::filesystem::remove(file);
}

}  // namespace

// A folder of the run's own for the windows' journals, set as XDG_STATE_HOME before any window
// is made, so that the user's journals are never read or written; removed with what is in it.
class PrivateStateFolder {
public:
    PrivateStateFolder() : folder_(QDir::tempPath() + QStringLiteral("/snedar-bench-state-XXXXXX"))
    {
        if (!folder_.isValid()) {
            std::fprintf(stderr, "snedar_bench: no private folder for the journals: %s\n",
                         folder_.errorString().toLocal8Bit().constData());
            std::exit(1);
        }
        bench::useStateFolder(folder_.path().toStdString());
    }

private:
    QTemporaryDir folder_;
};

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    const PrivateStateFolder stateFolder;
    platform::ChangeJournal::setEnabled(o.journal || o.journalCompare);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options options = o;
    if (options.separator)
        platform::overrideLocaleDecimalSymbol(QString(QChar(options.separator)));
    platform::watchDecimalSeparator();
    options.separator = platform::DecimalSeparator();
    platform::message_seam::intercept(true);
    platform::file_dialog_seam::intercept(true);

    try {
        if (options.peakChild)
            return peakChild(options);

        QTemporaryDir temporary;
        std::string folder = options.folder;
        if (folder.empty()) {
            if (!temporary.isValid())
                throw std::runtime_error("no temporary folder");
            folder = temporary.path().toStdString();
        }
        const std::time_t now = std::time(nullptr);
        char date[32];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
        std::printf("Snedar benchmark, %s, %s, %u hardware threads\n", date, bench::processorName().c_str(),
                    std::thread::hardware_concurrency());
        std::printf("The median of %d runs (%d where they take under %g ms); decimal separator '%c'; %s\n\n",
                    options.repeats, options.repeats * kShortFactor, kShortMs, options.separator,
                    options.journal ? "the windows journal their changes" : "no journal");
        if (options.journalCompare) {
            for (std::size_t n : options.sizes)
                if (n > 0)
                    journalCompare(options, folder, n);
            for (const auto& box : platform::message_seam::shown())
                std::printf("a box was shown (%s): %s\n", box.kind.toStdString().c_str(),
                            box.text.toStdString().c_str());
            return 0;
        }
        largestSize = *std::max_element(options.sizes.begin(), options.sizes.end());
        if (std::any_of(options.only.begin(), options.only.end(),
                        [](const std::string& text) { return text.starts_with("Recovery"); })) {
            recoveryHeader();
            for (std::size_t n : options.sizes)
                if (n > 0)
                    recoveryFigures(options, folder, n);
        } else {
            std::printf("| %-44s | %9s | %13s | %13s | %6s | %-8s | %13s | %6s | %-8s |\n", "Figure", "Records",
                        "Command", "Baseline", "Ratio", "Goal", "Limit", "×Limit", "Goal");
            std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(),
                        std::string(11, '-').c_str(), std::string(15, '-').c_str(), std::string(15, '-').c_str(),
                        std::string(8, '-').c_str(), std::string(10, '-').c_str(), std::string(15, '-').c_str(),
                        std::string(8, '-').c_str(), std::string(10, '-').c_str());
            for (std::size_t n : options.sizes)
                if (n > 0)
                    runSize(options, folder, n);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "snedar_bench: %s\n", e.what());
        return 1;
    }

    // How each command's time grows with the number of records.
    if (options.sizes.size() > 1) {
        std::printf("\nGrowth of the command's time from one size to the next:\n");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].records != options.sizes.front())
                continue;
            std::printf("  %-44s", rows[i].figure.c_str());
            const Row* previous = &rows[i];
            for (const Row& r : rows)
                if (r.figure == previous->figure && r.records > previous->records) {
                    std::printf("  ×%g records: ×%.1f (baseline ×%.1f)",
                                static_cast<double>(r.records) / static_cast<double>(previous->records),
                                r.command / previous->command, r.baseline / previous->baseline);
                    previous = &r;
                }
            std::printf("\n");
        }
    }

    // The goals hold at the largest size; smaller sizes show how each figure grows.
    const std::size_t largest = largestSize;
    int missed = 0;
    for (const Row& r : rows)
        if (r.records == largest) {
            if (r.command / r.baseline > r.goal) {
                std::printf("missed at %zu records: %s (%.2f > %g)\n", largest, r.figure.c_str(),
                            r.command / r.baseline, r.goal);
                ++missed;
            }
            if (!std::isnan(r.limit) && r.command / r.limit > r.limitGoal) {
                std::printf("missed at %zu records: %s against its limit (%.2f > %g)\n", largest,
                            r.figure.c_str(), r.command / r.limit, r.limitGoal);
                ++missed;
            }
        }
    if (!missed)
        std::printf("\nEvery figure at %zu records is within its goal.\n", largest);
    // Nothing is asked or said in a box during a run: no recovery question, no journal failure.
    for (const auto& box : platform::message_seam::shown())
        std::printf("a box was shown (%s): %s\n", box.kind.toStdString().c_str(), box.text.toStdString().c_str());
    return 0;
}

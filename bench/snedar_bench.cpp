// snedar_bench: times the main window's commands on files of random records, each beside a
// baseline measured in the same run (the bare work the command cannot avoid), and prints the
// figures as a table with their ratios. The real form runs under the offscreen platform;
// the file dialog is answered by its seam. Each time is the median of several runs, the
// command and its baseline taking turns.
//
//   snedar_bench [--records 10000,100000,1000000] [--repeats 5] [--separator C] [--dir FOLDER]
//                [--only PART-OF-A-FIGURE'S-NAME]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/codepage.h"
#include "core/product_record.h"
#include "core/product_table.h"
#include "forms/Unit1.h"
#include "forms/Unit3.h"
#include "platform/decimal_separator.h"
#include "platform/edit.h"
#include "platform/file_dialogs.h"
#include "platform/message_boxes.h"
#include "platform/name_list.h"
#include "platform/string_grid.h"
#include "records.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<std::size_t> sizes = {10000, 100000, 1000000};
    int repeats = 5;
    char separator = 0;  // 0: the locale's
    std::string folder;  // empty: a temporary folder
    std::string only;    // non-empty: time only the figures whose name holds it
    std::string peakFile;
    bool peakChild = false;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: snedar_bench [--records N,N,...] [--repeats R] [--separator C] [--dir FOLDER] "
                 "[--only TEXT]\n");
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
            o.only = argv[++i];
        } else if (arg == "--dir" && hasValue) {
            o.folder = argv[++i];
        } else if (arg == "--peak-child" && hasValue) {  // internal: see peakKilobytes()
            o.peakChild = true;
            o.peakFile = argv[++i];
        } else {
            usage();
        }
    }
    return o;
}

void settle()
{
    QCoreApplication::processEvents();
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
    int runs = 1;  // of the command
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
Timing measure(int repeats, const std::function<void()>& prepare, const std::function<void()>& command,
               const std::function<void()>& prepareBaseline, const std::function<void()>& baseline)
{
    if (repeats == 0) {
        prepareBaseline();
        baseline();
        prepare();
        command();
        settle();
        return {std::nan(""), std::nan(""), 1};
    }
    std::vector<double> c, b;
    for (int i = 0; i < repeats; ++i) {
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
    return {median(c), median(b), repeats};
}

const std::function<void()> nothing = [] {};

// ---- Baselines ----------------------------------------------------------------------------

std::string readWhole(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    struct stat st {};
    ::fstat(fd, &st);
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t n = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("short read of " + path);
    return bytes;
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()) ||
        ::fsync(fd) != 0)
        throw std::runtime_error("cannot write " + path);
    ::close(fd);
}

std::string cpuModel()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.starts_with("model name")) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown processor";
}

// ---- Peak memory --------------------------------------------------------------------------

long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.starts_with(prefix))
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

// In a fresh process: the program as it starts, then (unless `file` is "-") with the file
// opened; prints the process's peak resident size in kilobytes.
int peakChild(const Options& o)
{
    Form1 = new TForm1;
    AboutBox = new TAboutBox(Form1);
    Form1->show();
    settle();
    if (o.peakFile != "-") {
        platform::file_dialog_seam::answerNext(o.peakFile);
        Form1->N2Click();
        settle();
        check(RecordCount > 0, "opening in the child");
    }
    std::printf("%ld\n", statusKilobytes("VmHWM"));
    return 0;
}

long peakKilobytes(const std::string& file, char separator)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "'" + self + "' --separator '" + std::string(1, separator) + "' --peak-child '" + file + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot start " + self);
    long kb = -1;
    if (std::fscanf(pipe, "%ld", &kb) != 1)
        kb = -1;
    if (::pclose(pipe) != 0 || kb < 0)
        throw std::runtime_error("peak memory child failed");
    return kb;
}

// ---- The figures --------------------------------------------------------------------------

struct Row {
    std::string figure;
    std::size_t records;
    double command, baseline;
    double goal;
    const char* unit;
};

std::vector<Row> rows;
std::size_t largestSize = 0;

void report(const std::string& figure, std::size_t n, Timing t, double goal, const char* unit = "ms")
{
    if (std::isnan(t.command))
        return;
    rows.push_back({figure, n, t.command, t.baseline, goal, unit});
    const double ratio = t.command / t.baseline;
    // The goals are set at the largest size; the smaller ones show how the times grow.
    char goalText[32] = "–";
    if (n == largestSize)
        std::snprintf(goalText, sizeof goalText, "≤ %g%s", goal, ratio <= goal ? "" : " missed");
    std::printf("| %-44s | %9zu | %10.2f %-2s | %10.2f %-2s | %6.2f | %-8s |\n", figure.c_str(), n, t.command,
                unit, t.baseline, unit, ratio, goalText);
    std::fflush(stdout);
}

void runSize(const Options& o, const std::string& folder, std::size_t n)
{
    const std::string file = folder + "/records-" + std::to_string(n) + ".txt";
    const std::string baselineFile = folder + "/baseline-" + std::to_string(n) + ".txt";
    bench::writeRecords(file, n, o.separator);
    auto repeats = [&](const char* figure) {
        return std::string(figure).find(o.only) == std::string::npos ? 0 : o.repeats;
    };

    ResetUnit1State();
    Form1 = new TForm1;
    AboutBox = new TAboutBox(Form1);
    TForm1* form = Form1;
    form->show();
    form->PageControl1->setCurrentWidget(form->TabSheet1);
    settle();

    // Open, and the file read and decoded by hand.
    std::vector<core::ProductTexts> decoded;
    report("Open (N2Click)", n,
           measure(
               repeats("Open (N2Click)"),
               [&] {
                   ChangeMark = 0;
                   platform::file_dialog_seam::answerNext(file);
               },
               [&] { form->N2Click(); }, nothing, [&] { decoded = decodeAll(readWhole(file)); }),
           3);
    check(RecordCount == static_cast<int>(n) && form->ComboBox1->ItemIndex() == 0 &&
              form->Edit1->Text() == decoded.front()[0],
          "Open");

    report("Save (N11Click)", n,
           measure(
               repeats("Save (N11Click)"), nothing, [&] { form->N11Click(); },
               [&] { std::filesystem::remove(baselineFile); },  // a new file, as Save makes one
               [&] { encodeAndWrite(decoded, baselineFile); }),
           2);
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
    auto shuffle = [&] { form->StringGrid1->table().reorderRows(1, shuffled); };
    auto pairSort = [&] {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    };
    report("Sort descending (C1Click)", n,
           measure(
               repeats("Sort descending (C1Click)"), shuffle, [&] { form->C1Click(); },
               [&] { sorted = pairs; }, pairSort),
           4);
    report("Sort ascending (N10Click)", n,
           measure(
               repeats("Sort ascending (N10Click)"), shuffle, [&] { form->N10Click(); },
               [&] { sorted = pairs; }, pairSort),
           4);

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
    report("Typed character, last entry (name list)", n,
           measure(
               repeats("Typed character, last entry (name list)"),
               [&] {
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
           2);
    check(found == RecordCount - 1 && form->ComboBox1->ItemIndex() == RecordCount - 1 &&
              form->Edit1->Text() == table.cell(0, RecordCount),  // sorting left the list as it was
          "typing");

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

    ChangeMark = 0;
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
           {static_cast<double>(opened - empty) * 1024 / 1e6, fileMb}, 3, "MB");
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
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
        std::printf("Snedar benchmark, %s, %s, %u hardware threads\n", date, cpuModel().c_str(),
                    std::thread::hardware_concurrency());
        std::printf("The median of %d runs (%d where they take under %g ms); decimal separator '%c'\n\n",
                    options.repeats, options.repeats * kShortFactor, kShortMs, options.separator);
        std::printf("| %-44s | %9s | %13s | %13s | %6s | %-8s |\n", "Figure", "Records", "Command",
                    "Baseline", "Ratio", "Goal");
        std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(11, '-').c_str(),
                    std::string(15, '-').c_str(), std::string(15, '-').c_str(), std::string(8, '-').c_str(),
                    std::string(10, '-').c_str());
        largestSize = *std::max_element(options.sizes.begin(), options.sizes.end());
        for (std::size_t n : options.sizes)
            if (n > 0)
                runSize(options, folder, n);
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
        if (r.records == largest && r.command / r.baseline > r.goal) {
            std::printf("missed at %zu records: %s (%.2f > %g)\n", largest, r.figure.c_str(),
                        r.command / r.baseline, r.goal);
            ++missed;
        }
    if (!missed)
        std::printf("\nEvery figure at %zu records is within its goal.\n", largest);
    return 0;
}

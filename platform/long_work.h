// LongWork: a command that may take long (opening or saving a big file) does its work in
// slices and calls step() after each. The window keeps repainting; after about 0.3 s a
// modal progress dialog shows the share done and a cancel button. Until it shows, no
// input of the user's is taken, and no command runs while any LongWork is alive: the one
// guard of every handler refuses them (platform::guarded), whatever way they come.
//
// Cancel greys the button at once. The dialog stays up until the work has stopped, which
// for a step run aside is when that step returns, and never shows again.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QProgressDialog;
class QPushButton;
class QWidget;

namespace platform {

class LongWork {
public:
    static constexpr std::chrono::milliseconds kDialogAfter{300};
    static constexpr std::chrono::milliseconds kEventsEvery{40};

    // `cancelling`: the dialog's label from a cancel until the work has stopped (empty: the
    // label stays).
    LongWork(QWidget* parent, QString label, std::uint64_t total, QString cancelling = {});
    LongWork(const LongWork&) = delete;
    LongWork& operator=(const LongWork&) = delete;
    ~LongWork();  // closes the dialog

    // After a slice of work, `done` of the total done: lets the window repaint when it is
    // time to. False once the user has cancelled.
    bool step(std::uint64_t done);

    // Runs `job`, a step that cannot be cut in slices (a flush to disk), on a thread of its
    // own while the window goes on, `done` of the total shown. The job runs to its end all
    // the same; false when the user cancelled meanwhile. What the job throws is thrown here.
    bool runAside(std::uint64_t done, const std::function<void()>& job);

    // From here on the work is no longer cancelled: it completes or fails. The dialog's
    // Cancel is greyed.
    void commit();

    // True while a LongWork is alive: commands that arrive meanwhile are refused.
    static bool running();

private:
    void showDialog();
    void processEvents();
    void cancel();

    QWidget* parent_;
    QString label_;
    QString cancelling_;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point start_, lastEvents_;
    std::unique_ptr<QProgressDialog> dialog_;
    QPushButton* cancelButton_ = nullptr;  // the dialog's
    bool cancelled_ = false;
    bool committed_ = false;
};

// For tests and the benchmark: each slice takes at least this much longer, as on a slow disk,
// and a job run aside five times as much.
namespace long_work_seam {
void setSliceDelay(std::chrono::milliseconds delay);
}

}  // namespace platform

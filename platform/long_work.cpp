#include "long_work.h"

#include <QApplication>
#include <QCloseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <algorithm>
#include <future>
#include <thread>

#include "application_title.h"

namespace platform {
namespace {

int runningCount = 0;
std::chrono::milliseconds sliceDelay{0};
constexpr int kSteps = 1000;  // the dialog's range: tenths of a per cent

// The progress dialog: Cancel, Escape and the close box all ask to cancel, and none of them
// hides it; the work decides when it goes.
class ProgressDialog : public QProgressDialog {
public:
    ProgressDialog(const QString& label, QWidget* parent) : QProgressDialog(parent)
    {
        setLabelText(label);
        setRange(0, kSteps);
        // The dialog's own reaction to its canceled() hides it and lets a later setValue()
        // show it again; the work's reaction replaces it.
        QObject::disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
    }

    void reject() override { emit canceled(); }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        emit canceled();
    }
};

}  // namespace

LongWork::LongWork(QWidget* parent, QString label, std::uint64_t total, QString cancelling)
    : parent_(parent),
      label_(std::move(label)),
      cancelling_(std::move(cancelling)),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      lastEvents_(start_)
{
    ++runningCount;
}

LongWork::~LongWork()
{
    --runningCount;
    dialog_.reset();
}

bool LongWork::running()
{
    return runningCount > 0;
}

bool LongWork::step(std::uint64_t done)
{
    if (sliceDelay.count() > 0)
        std::this_thread::sleep_for(sliceDelay);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastEvents_ < kEventsEvery)
        return !cancelled_;
    if (!dialog_ && now - start_ >= kDialogAfter)
        showDialog();
    if (dialog_) {
        const auto share = total_ == 0 ? 0 : std::min<std::uint64_t>(done, total_) * kSteps / total_;
        // A modal dialog's setValue() runs the event loop itself: Cancel may be pressed there.
        if (dialog_->value() != static_cast<int>(share))
            dialog_->setValue(static_cast<int>(share));
    }
    processEvents();
    return !cancelled_;
}

bool LongWork::runAside(std::uint64_t done, const std::function<void()>& job)
{
    const auto delay = sliceDelay * 5;
    std::future<void> result = std::async(std::launch::async, [&job, delay] {
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        job();
    });
    bool going = !cancelled_;
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        going = step(done) && going;
    result.get();
    return going && !cancelled_;
}

void LongWork::commit()
{
    committed_ = true;
    if (cancelButton_)
        cancelButton_->setEnabled(false);
}

void LongWork::cancel()
{
    if (cancelled_ || committed_)
        return;
    cancelled_ = true;
    cancelButton_->setEnabled(false);
    if (!cancelling_.isEmpty())
        dialog_->setLabelText(cancelling_);
}

void LongWork::showDialog()
{
    dialog_ = std::make_unique<ProgressDialog>(label_, parent_);
    dialog_->setObjectName(QStringLiteral("LongWorkProgress"));
    cancelButton_ = new QPushButton(QString::fromUtf8("Отмена"), dialog_.get());
    dialog_->setCancelButton(cancelButton_);
    cancelButton_->setEnabled(!committed_);
    dialog_->setWindowTitle(applicationTitle());
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setMinimumDuration(0);
    dialog_->setAutoReset(false);
    dialog_->setAutoClose(false);
    QObject::connect(dialog_.get(), &QProgressDialog::canceled, dialog_.get(), [this] { cancel(); });
    dialog_->setValue(0);
    dialog_->show();
}

void LongWork::processEvents()
{
    // Before the modal dialog is up, the window only repaints: the user's input waits.
    QCoreApplication::processEvents(dialog_ ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    lastEvents_ = std::chrono::steady_clock::now();
}

namespace long_work_seam {
void setSliceDelay(std::chrono::milliseconds delay)
{
    sliceDelay = delay;
}
}  // namespace long_work_seam

}  // namespace platform

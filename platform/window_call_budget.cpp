// The deadline that Справка and closing share among their calls to the help window, on both
// systems (winapi.h).
#include "winapi.h"

namespace platform {
namespace {

thread_local const WindowCallBudget* currentBudget = nullptr;

}  // namespace

WindowCallBudget::WindowCallBudget(int ms) : deadline_(ms), outer_(currentBudget)
{
    if (outer_ && outer_->deadline_ < deadline_)
        deadline_ = outer_->deadline_;
    currentBudget = this;
}

WindowCallBudget::~WindowCallBudget()
{
    currentBudget = outer_;
}

QDeadlineTimer WindowCallBudget::deadlineFor(int ms)
{
    const QDeadlineTimer own(ms);
    return currentBudget && currentBudget->deadline_ < own ? currentBudget->deadline_ : own;
}

}  // namespace platform

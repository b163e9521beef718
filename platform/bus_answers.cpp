#include "bus_answers.h"

#include <QDBusError>
#include <algorithm>
#include <chrono>
#include <thread>

namespace platform::bus_answers {
namespace {

// How often a wait looks whether an answer came: far below any deadline, and few enough looks
// to cost nothing.
constexpr std::chrono::microseconds kLookEvery{100};

// The bus library gives up on a call this much after its deadline: its timer may fire a little
// early, and the deadline, not that timer, is what ends a wait. It only lets the call go then.
constexpr qint64 kLetGoAfterMs = 500;

}  // namespace

std::size_t Answers::ask(QDBusConnection& connection, const QDBusMessage& message)
{
    if (deadline_.hasExpired())
        return add(QDBusPendingCall::fromError(QDBusError(QDBusError::Timeout, QString())));
    return add(connection.asyncCall(message, int(std::max<qint64>(0, deadline_.remainingTime()) + kLetGoAfterMs)));
}

std::size_t Answers::add(const QDBusPendingCall& call)
{
    calls_.push_back(call);
    inTime_.push_back(false);
    return calls_.size() - 1;
}

// A call seen finished while the deadline had not passed yet was answered in time.
void Answers::noteAnswered()
{
    for (std::size_t i = 0; i < calls_.size(); ++i)
        if (!inTime_[i] && calls_[i].isFinished() && !deadline_.hasExpired())
            inTime_[i] = true;
}

std::optional<QDBusMessage> Answers::take(std::size_t i)
{
    for (;;) {
        noteAnswered();
        if (inTime_.at(i))
            return calls_[i].reply();
        if (deadline_.hasExpired())
            return std::nullopt;
        std::this_thread::sleep_for(kLookEvery);
    }
}

std::optional<QDBusMessage> call(QDBusConnection& connection, const QDBusMessage& message,
                                 const QDeadlineTimer& deadline)
{
    Answers answers(deadline);
    return answers.take(answers.ask(connection, message));
}

}  // namespace platform::bus_answers

// Answers of peers on the session bus, taken only while their deadline has not passed: one that
// comes later is never looked at, so that however late or big it is, it costs the caller
// nothing. (QDBusPendingCall::waitForFinished waits for the bus library's own timeout, which a
// connection busy taking in a huge message keeps late, and its reply is then decoded all the
// same.)
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <cstddef>
#include <optional>
#include <vector>

namespace platform::bus_answers {

// Calls asked at once and answered in any order, their answers waited for together.
class Answers {
public:
    explicit Answers(const QDeadlineTimer& deadline) : deadline_(deadline) {}

    // Asks `message` on `connection`, which gives up on it at the deadline; nothing is sent
    // once that has passed. The answer's index.
    std::size_t ask(QDBusConnection& connection, const QDBusMessage& message);
    // A call asked already, whatever the bus library's own timeout for it: its index.
    std::size_t add(const QDBusPendingCall& call);

    // Answer `i`: waits until it came or the deadline passed, noting meanwhile which of the
    // others come in time. The reply, or nothing when it had not come by the deadline.
    std::optional<QDBusMessage> take(std::size_t i);

private:
    void noteAnswered();

    QDeadlineTimer deadline_;
    std::vector<QDBusPendingCall> calls_;
    std::vector<bool> inTime_;
};

// One call and its answer, taken so.
std::optional<QDBusMessage> call(QDBusConnection& connection, const QDBusMessage& message,
                                 const QDeadlineTimer& deadline);

}  // namespace platform::bus_answers

// One Advise on the editor proxy: the editor's event signals from one sender connection, turned
// into DISPPARAMS and delivered to the sink's IDispatch::Invoke. Internal to the D-Bus bridge.
#pragma once

#include <QDBusMessage>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "editor/bus/ec_debug_bus_bridge.h"
#include "platform/com/com.h"

namespace editor::bus {

// What a subscription delivers to, and the check of each signal. Deliver and Detach may be called
// on different threads; Detach waits for a delivery in progress (unless it is called from inside
// that delivery, on the same thread).
class EventSubscription {
public:
    // Takes one reference on `sink`; `sender` is the unique name whose signals count. `clock`
    // times the ignored-signals limit (unset: steady_clock).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    EventSubscription(std::string sender, com::IDispatch* sink, BusLog log, Clock clock = {});
    ~EventSubscription();
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;

    // Checks sender, object, interface, event name and signature; on success calls the sink's
    // Invoke with the event's DISPID and its arguments (positional, last one first; texts as
    // VT_BSTR, which stay the subscription's and are freed after the call; numbers as VT_I4).
    // Anything else is logged and dropped. Nothing happens after Detach.
    void Deliver(const QDBusMessage& message);
    // Stops delivery and releases the sink. Idempotent.
    void Detach();

    const std::string& Sender() const { return sender_; }

    // Ignored signals logged one by one in a second, at most: the rest of that second is counted
    // and the count logged with the next ignored signal after it (or on Detach), so a flood of
    // them costs a few lines a second.
    static constexpr int kIgnoredLinesPerSecond = 16;

private:
    void Ignore(const QDBusMessage& message, const std::string& why);
    void FlushIgnored();

    const std::string sender_;
    const BusLog log_;
    const Clock clock_;
    // Under mutex_.
    std::chrono::steady_clock::time_point ignoreWindow_{};  // when the current second began
    int ignoredLogged_ = 0;                                 // lines logged in it
    std::uint64_t ignoredCounted_ = 0;                      // signals only counted in it
    std::string lastIgnored_;                               // the last of those
    std::recursive_mutex mutex_;                            // held during Invoke; recursive so the sink may unadvise
    com::IDispatch* sink_;
};

// The Qt end of a subscription: an object on the event thread whose slot QtDBus calls for each
// matching signal.
// Watches who owns the editor's bus name, on the event thread: the bus daemon's NameOwnerChanged
// for that name goes to `changed` (name, old owner, new owner).
class EditorNameWatcher : public QObject {
    Q_OBJECT
public:
    explicit EditorNameWatcher(std::function<void(const std::string& old, const std::string& now)> changed);
    ~EditorNameWatcher() override;
    // From now on nothing is told; waits for a call of `changed` in progress. Any thread.
    void Forget();

public Q_SLOTS:
    void OnNameOwnerChanged(const QString& name, const QString& old, const QString& now);

private:
    std::function<void(const std::string&, const std::string&)> changed_;
};

class EventReceiver : public QObject {
    Q_OBJECT
public:
    explicit EventReceiver(std::shared_ptr<EventSubscription> subscription);
    ~EventReceiver() override;

public Q_SLOTS:
    void Deliver(const QDBusMessage& message);

private:
    std::shared_ptr<EventSubscription> subscription_;
};

}  // namespace editor::bus

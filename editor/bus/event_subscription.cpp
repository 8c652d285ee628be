#include "editor/bus/event_subscription.h"

#include <QList>
#include <QVariant>
#include <utility>
#include <vector>

#include "editor/bus/ec_debug_bus_names.h"
#include "editor/ec_debug.h"

namespace editor::bus {
namespace {

// A receiver is made on the subscribing thread and used on the event thread. Qt's own hand-over
// is invisible to the thread sanitizer, so this lock (static, hence never itself handed over)
// makes the receiver's and the subscription's construction visibly happen before their use.
std::mutex g_handOver;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Frees the texts of an argument array however delivery ends.
struct ArgumentArray {
    explicit ArgumentArray(std::size_t count) : values(count) {}
    ~ArgumentArray() {
        for (com::VARIANT& v : values) com::VariantClear(&v);
    }
    std::vector<com::VARIANT> values;
};

}  // namespace

EventReceiver::EventReceiver(std::shared_ptr<EventSubscription> subscription) {
    std::lock_guard lock(g_handOver);
    subscription_ = std::move(subscription);
}

EventReceiver::~EventReceiver() {
    std::shared_ptr<EventSubscription> last;
    {
        std::lock_guard lock(g_handOver);
        last = std::move(subscription_);
    }
    // `last` may end the subscription, which takes its own lock: not under g_handOver.
}

void EventReceiver::Deliver(const QDBusMessage& message) {
    std::shared_ptr<EventSubscription> subscription;
    {
        std::lock_guard lock(g_handOver);
        subscription = subscription_;
    }
    subscription->Deliver(message);
}

// The hand-over lock also orders every call of `changed_` before Forget returns. `changed_` takes
// no lock that is ever held while g_handOver is taken.
EditorNameWatcher::EditorNameWatcher(std::function<void(const std::string&, const std::string&)> changed) {
    std::lock_guard lock(g_handOver);
    changed_ = std::move(changed);
}

EditorNameWatcher::~EditorNameWatcher() { Forget(); }

void EditorNameWatcher::Forget() {
    std::lock_guard lock(g_handOver);
    changed_ = nullptr;
}

void EditorNameWatcher::OnNameOwnerChanged(const QString& name, const QString& old, const QString& now) {
    std::lock_guard lock(g_handOver);
    if (name == Q(kEcDebugService) && changed_) changed_(old.toStdString(), now.toStdString());
}

EventSubscription::EventSubscription(std::string sender, com::IDispatch* sink, BusLog log, Clock clock)
    : sender_(std::move(sender)),
      log_(std::move(log)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      sink_(sink) {
    if (sink_) sink_->AddRef();
}

EventSubscription::~EventSubscription() { Detach(); }

void EventSubscription::Detach() {
    com::IDispatch* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        sink = std::exchange(sink_, nullptr);
        FlushIgnored();
    }
    if (sink) sink->Release();
}

void EventSubscription::Ignore(const QDBusMessage& message, const std::string& why) {
    if (!log_) return;
    // Names and signatures are bounded by the bus (255 bytes each); the reasons are ours.
    std::string text = message.member().toStdString() + "(" + message.signature().toStdString() + ") from " +
                       message.service().toStdString() + ": " + why;
    const auto now = clock_();
    if (now - ignoreWindow_ >= std::chrono::seconds(1)) {
        FlushIgnored();
        ignoreWindow_ = now;
        ignoredLogged_ = 0;
    }
    if (ignoredLogged_ < kIgnoredLinesPerSecond) {
        ++ignoredLogged_;
        log_("EcDebugBusProxy: ignored signal " + text);
    } else {
        ++ignoredCounted_;
        lastIgnored_ = std::move(text);
    }
}

void EventSubscription::FlushIgnored() {
    if (ignoredCounted_ == 0 || !log_) return;
    log_("EcDebugBusProxy: " + std::to_string(ignoredCounted_) +
         " more signals ignored within a second; the last: " + lastIgnored_);
    ignoredCounted_ = 0;
    lastIgnored_.clear();
}

void EventSubscription::Deliver(const QDBusMessage& message) {
    std::lock_guard lock(mutex_);
    if (!sink_) return;
    if (message.type() != QDBusMessage::SignalMessage) return;
    // The match rule already names the sender; checking each message as well keeps another
    // connection from driving the debugger even if a broader rule lets its signal through.
    if (message.service().toStdString() != sender_) {
        Ignore(message, "not the editor's connection " + sender_);
        return;
    }
    if (message.path() != Q(kEcDebugPath) || message.interface() != Q(kEcDebugEventsInterface)) {
        Ignore(message, "not on " + std::string(kEcDebugPath) + " " + std::string(kEcDebugEventsInterface));
        return;
    }
    const BusEvent* event = FindBusEvent(message.member().toStdString());
    if (!event) {
        Ignore(message, "no such event");
        return;
    }
    if (message.signature() != Q(event->signature)) {
        Ignore(message, "expected (" + std::string(event->signature) + ")");
        return;
    }

    const QList<QVariant> arguments = message.arguments();
    const std::size_t count = event->signature.size();
    if (static_cast<std::size_t>(arguments.size()) != count) {
        Ignore(message, "wrong number of arguments");
        return;
    }
    ArgumentArray args(count);
    for (std::size_t i = 0; i < count; ++i) {
        com::VARIANT& slot = args.values[count - 1 - i];  // positional arguments stand last first
        const QVariant& value = arguments[static_cast<qsizetype>(i)];
        if (event->signature[i] == 's') {
            const QString text = value.toString();
            com::BSTR bstr = com::SysAllocStringLen(reinterpret_cast<const com::OLECHAR*>(text.utf16()),
                                                    static_cast<std::uint32_t>(text.size()));
            if (!bstr) {
                Ignore(message, "out of memory");
                return;
            }
            slot.vt = com::VT_BSTR;
            slot.bstrVal = bstr;
        } else {
            slot.vt = com::VT_I4;
            slot.lVal = value.toInt();
        }
    }
    com::DISPPARAMS params;
    params.rgvarg = count ? args.values.data() : nullptr;
    params.cArgs = static_cast<std::uint32_t>(count);
    // Events have no result; whatever the sink answers does not go back to the editor.
    sink_->Invoke(event->dispid, com::IID_NULL, 0, com::DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

}  // namespace editor::bus

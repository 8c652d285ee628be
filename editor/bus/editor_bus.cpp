#include "editor/bus/editor_bus.h"

#include <QDBusError>
#include <QStringList>
#include <QThread>
#include <cstdio>

#include "editor/bus/ec_debug_bus_names.h"
#include "editor/bus/event_subscription.h"
#include "editor/ec_sink.h"
#include "platform/codepage.h"

namespace editor::bus {
namespace {

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

const QString kBusDaemon = QStringLiteral("org.freedesktop.DBus");
const QString kBusDaemonPath = QStringLiteral("/org/freedesktop/DBus");
const QString kNoReply = QStringLiteral("org.freedesktop.DBus.Error.NoReply");
const QString kTimeout = QStringLiteral("org.freedesktop.DBus.Error.Timeout");
const QString kTimedOut = QStringLiteral("org.freedesktop.DBus.Error.TimedOut");
const QString kServiceUnknown = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
const QString kNameHasNoOwner = QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
const QString kDisconnected = QStringLiteral("org.freedesktop.DBus.Error.Disconnected");

// QtDBus shares connections by name within a process, so each EditorBus takes its own, such as
// pontiva-ecdebug-bridge-1 and then -2. Closing one then leaves the others connected.
QString NextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("pontiva-ecdebug-bridge-%1").arg(++counter);
}

// Failure texts go to stderr unless the owner gave a log.
EcDebugBusOptions WithLog(EcDebugBusOptions options) {
    if (!options.log) options.log = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    return options;
}

QDBusConnection ConnectToBus(const EcDebugBusOptions& options, const QString& name) {
    if (options.busAddress.empty()) return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    return QDBusConnection::connectToBus(QString::fromStdString(options.busAddress), name);
}

std::string Hex(com::HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(hr));
    return buf;
}

}  // namespace

EditorBus::EditorBus(EcDebugBusOptions options)
    : options_(WithLog(std::move(options))),
      connectionName_(NextConnectionName()),
      connection_(ConnectToBus(options_, connectionName_)) {
    if (!connection_.isConnected()) {
        const QDBusError error = connection_.lastError();
        Log("EcDebugBusBridge: cannot connect to the " +
            std::string(options_.busAddress.empty() ? "session bus" : "bus " + options_.busAddress) + ": " +
            error.name().toStdString() + ": " + error.message().toStdString());
        QDBusConnection::disconnectFromBus(connectionName_);
        return;
    }
    eventThread_ = new QThread;
    eventThread_->setObjectName(QStringLiteral("EcDebugEvents"));
    eventThread_->start();
    // Whoever takes the editor's name over is not the editor Pontiva hears: say so when it happens,
    // not when a later call fails.
    nameWatcher_ =
        new EditorNameWatcher([this](const std::string& old, const std::string& now) { EditorNameChanged(old, now); });
    nameWatcher_->moveToThread(eventThread_);
    if (!connection_.connect(kBusDaemon, kBusDaemonPath, kBusDaemon, QStringLiteral("NameOwnerChanged"),
                             QStringList{Q(kEcDebugService)}, QString(), nameWatcher_,
                             SLOT(OnNameOwnerChanged(QString, QString, QString))))
        Log("EcDebugBusBridge: cannot watch the owner of " + std::string(kEcDebugService) + ": " +
            connection_.lastError().message().toStdString());
    std::lock_guard lock(lifecycle_);
    threadRunning_ = true;
    open_ = true;
}

void EditorBus::EditorNameChanged(const std::string& old, const std::string& now) {
    std::string heard;
    {
        // Not lifecycle_: Close holds it while it waits for this thread.
        std::lock_guard lock(heardMutex_);
        if (heard_.empty()) return;  // no editor is heard: nothing changes for anyone
        // A change that leaves the owner Pontiva last knew is no change: the signal of the heard
        // editor's own taking of the name may arrive after the subscription.
        if (now == nameOwner_) return;
        nameOwner_ = now;
        heard = heard_.begin()->second;
    }
    const std::string name(kEcDebugService);
    if (now == heard)
        Log("EcDebugBusBridge: the editor " + heard + " owns the bus name " + name + " again");
    else if (now.empty())
        Log("EcDebugBusBridge: the editor " + (old.empty() ? heard : old) + " gave up the bus name " + name +
            (old == heard || old.empty() ? "; Pontiva hears no editor" : "; Pontiva still hears and calls " + heard));
    else
        Log("EcDebugBusBridge: the bus name " + name + " passed" + (old.empty() ? "" : " from " + old) + " to " + now +
            "; Pontiva hears and calls only the editor " + heard + ", not the new one");
    if (options_.onEditorChanged) options_.onEditorChanged(heard, now);
}

EditorBus::~EditorBus() {
    Close();
    // Deleting a QThread that is still running aborts the program, hence the test.
    if (eventThread_ && !eventThread_->isRunning()) delete eventThread_;
    // A thread still running was asked to stop from its own thread (see Close) and is left to end.
}

std::string EditorBus::UniqueName() const {
    if (!open_) return {};
    return connection_.baseService().toStdString();
}

void EditorBus::Close() {
    std::vector<std::shared_ptr<EventSubscription>> states;
    {
        std::lock_guard lock(lifecycle_);
        if (!open_.exchange(false)) return;
        {
            std::lock_guard heard(heardMutex_);
            heard_.clear();
        }
        for (auto& [id, sub] : subscriptions_) {
            DisconnectReceiver(QString::fromStdString(sub.state->Sender()), sub.receiver);
            states.push_back(sub.state);
        }
    }
    for (auto& state : states) state->Detach();  // waits for a delivery in progress
    std::map<std::uint64_t, Subscription> ended;
    {
        std::lock_guard lock(lifecycle_);
        for (auto& [id, sub] : subscriptions_) sub.receiver->deleteLater();
        ended.swap(subscriptions_);
        if (nameWatcher_) {
            connection_.disconnect(kBusDaemon, kBusDaemonPath, kBusDaemon, QStringLiteral("NameOwnerChanged"),
                                   QStringList{Q(kEcDebugService)}, QString(), nameWatcher_,
                                   SLOT(OnNameOwnerChanged(QString, QString, QString)));
            nameWatcher_->deleteLater();  // on the event thread, as it ends
            nameWatcher_ = nullptr;
        }
        if (eventThread_) {
            eventThread_->quit();
            // The thread ends by processing the deferred deletions. Waiting for itself would never
            // end, so a close from inside an event delivery only asks the thread to stop.
            if (QThread::currentThread() != eventThread_) eventThread_->wait();
        }
        threadRunning_ = false;
    }
    ended.clear();  // outside the lock: the last reference to a subscription may go here
    QDBusConnection::disconnectFromBus(connectionName_);
}

void EditorBus::Log(const std::string& text) const { options_.log(text); }

QDBusMessage EditorBus::CallBusDaemon(const QString& method, const QVariantList& args, int timeoutMs) const {
    QDBusMessage call = QDBusMessage::createMethodCall(kBusDaemon, kBusDaemonPath, kBusDaemon, method);
    call.setArguments(args);
    return connection_.call(call, QDBus::Block, timeoutMs);
}

std::string EditorBus::EditorOwner() {
    if (!open_) return {};
    const QDBusMessage reply =
        CallBusDaemon(QStringLiteral("GetNameOwner"), {Q(kEcDebugService)}, options_.callTimeoutMs);
    // The signature is checked before at(0), which needs an argument to be there. A name without
    // an owner is the ordinary case of no running editor, so it is not logged below.
    if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("s"))
        return reply.arguments().at(0).toString().toStdString();
    if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() != kNameHasNoOwner)
        Log("EcDebugBusBridge: GetNameOwner: " + reply.errorName().toStdString() + ": " +
            reply.errorMessage().toStdString());
    return {};
}

std::string EditorBus::FindEditor() {
    if (!open_) return {};
    std::string owner = EditorOwner();
    if (!owner.empty()) return owner;

    // Asking first avoids a start request, and a logged error, for an editor that the bus has no
    // way to start.
    const QDBusMessage names = CallBusDaemon(QStringLiteral("ListActivatableNames"), {}, options_.callTimeoutMs);
    if (names.type() != QDBusMessage::ReplyMessage || names.arguments().isEmpty() ||
        !names.arguments().at(0).toStringList().contains(Q(kEcDebugService)))
        return {};
    // The flags argument must be an unsigned 32-bit value, hence 0u: a plain 0 would be sent as
    // 'i' and not match the daemon's "su" signature.
    const QDBusMessage started =
        CallBusDaemon(QStringLiteral("StartServiceByName"), {Q(kEcDebugService), QVariant::fromValue(0u)},
                      options_.activationTimeoutMs);
    if (started.type() == QDBusMessage::ErrorMessage) {
        Log("EcDebugBusBridge: StartServiceByName: " + started.errorName().toStdString() + ": " +
            started.errorMessage().toStdString());
        return {};
    }
    // The start reply carries a status code and no connection name, so the owner is looked up
    // again; it is empty if the editor has already left.
    return EditorOwner();
}

com::HRESULT EditorBus::CallEditor(const std::string& editor, std::string_view method, const QVariantList& args) {
    const std::string caller = "EcDebugBusProxy::" + std::string(method);
    if (!open_) {
        Log(caller + ": hr==" + Hex(com::RPC_E_DISCONNECTED) + ": not connected to the bus");
        return com::RPC_E_DISCONNECTED;
    }
    // Addressed to the unique name, so a call never reaches another editor that has since taken
    // over the service name.
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(editor), Q(kEcDebugPath),
                                                       Q(kEcDebugInterface), Q(method));
    call.setArguments(args);
    const QDBusMessage reply = connection_.call(call, QDBus::Block, options_.callTimeoutMs);

    if (reply.type() == QDBusMessage::ReplyMessage) {
        // The editor's own HRESULT passes through unlogged, failures included: an answer of
        // -2147467259 is returned as E_FAIL (80004005).
        if (reply.signature() == QLatin1String("i")) return reply.arguments().at(0).toInt();
        Log(caller + ": hr==" + Hex(com::E_UNEXPECTED) + ": the editor answered (" + reply.signature().toStdString() +
            ") instead of (i)");
        return com::E_UNEXPECTED;
    }
    // A reply that is neither an answer nor an error is treated as a lost connection.
    const QString name = reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : kDisconnected;
    // The editor's error text is cut to the room of an editor text before it reaches the log.
    const std::string text = name.toStdString() + ": " +
                             platform::CutAtCharBoundary(reply.errorMessage().toStdString(), CEcDebugSink::kTextRoom);
    com::HRESULT hr = com::E_FAIL;
    if (name == kServiceUnknown || name == kNameHasNoOwner || name == kDisconnected) {
        hr = com::RPC_E_DISCONNECTED;
    } else if (name == kNoReply || name == kTimeout || name == kTimedOut) {
        // The bus answers NoReply both when the wait ran out and when the editor left without
        // answering; whether its connection still exists tells the two apart.
        const QDBusMessage owner =
            CallBusDaemon(QStringLiteral("NameHasOwner"), {QString::fromStdString(editor)}, options_.callTimeoutMs);
        // value(0) yields false when the argument is absent, so a failed query also counts as
        // disconnected. This second call has its own wait: with a callTimeoutMs of 5000,
        // CallEditor can block for about 10 seconds.
        const bool alive = owner.type() == QDBusMessage::ReplyMessage && owner.arguments().value(0).toBool();
        hr = alive ? com::RPC_E_TIMEOUT : com::RPC_E_DISCONNECTED;
        if (alive) {
            Log(caller + ": hr==" + Hex(hr) + ": no answer from the editor within " +
                std::to_string(options_.callTimeoutMs) + " ms: " + text);
            return hr;
        }
    }
    Log(caller + ": hr==" + Hex(hr) + ": " + text);
    return hr;
}

bool EditorBus::ConnectReceiver(const QString& sender, EventReceiver* receiver) {
    // One rule for every event: sender, object and interface; the member is checked on delivery.
    return connection_.connect(sender, Q(kEcDebugPath), Q(kEcDebugEventsInterface), QString(), receiver,
                               SLOT(Deliver(QDBusMessage)));
}

// These arguments must match those in ConnectReceiver, or Qt finds no connection to remove.
void EditorBus::DisconnectReceiver(const QString& sender, EventReceiver* receiver) {
    connection_.disconnect(sender, Q(kEcDebugPath), Q(kEcDebugEventsInterface), QString(), receiver,
                           SLOT(Deliver(QDBusMessage)));
}

EventReceiver* EditorBus::DisposeReceiver(EventReceiver* receiver) {
    // Once the thread's event loop is over, deleteLater would have nothing to carry it out.
    if (!threadRunning_) return receiver;  // its thread has ended: the caller deletes it
    receiver->deleteLater();
    return nullptr;
}

std::uint64_t EditorBus::Subscribe(const std::string& sender, com::IDispatch* sink) {
    if (sender.empty() || !sink) return 0;
    std::shared_ptr<EventSubscription> state;
    std::unique_ptr<EventReceiver> orphan;
    {
        std::lock_guard lock(lifecycle_);
        if (!open_ || !threadRunning_) return 0;
        state = std::make_shared<EventSubscription>(sender, sink, options_.log, options_.clock);
        auto* receiver = new EventReceiver(state);
        receiver->moveToThread(eventThread_);
        if (ConnectReceiver(QString::fromStdString(sender), receiver)) {
            const std::uint64_t id = nextSubscription_++;
            subscriptions_.emplace(id, Subscription{state, receiver});
            std::lock_guard heard(heardMutex_);
            heard_.emplace(id, sender);
            nameOwner_ = sender;  // the editor is found by the name it owns
            return id;
        }
        Log("EcDebugBusProxy: cannot subscribe to the events of " + sender + ": " +
            connection_.lastError().message().toStdString());
        orphan.reset(DisposeReceiver(receiver));
    }
    state->Detach();
    return 0;
}

void EditorBus::Unsubscribe(std::uint64_t id) {
    std::shared_ptr<EventSubscription> state;
    std::unique_ptr<EventReceiver> orphan;
    {
        std::lock_guard lock(lifecycle_);
        auto it = subscriptions_.find(id);
        if (it == subscriptions_.end()) return;
        state = it->second.state;
        DisconnectReceiver(QString::fromStdString(state->Sender()), it->second.receiver);
        orphan.reset(DisposeReceiver(it->second.receiver));
        subscriptions_.erase(it);
        std::lock_guard heard(heardMutex_);
        heard_.erase(id);
    }
    // Outside the lock: a delivery in progress may itself subscribe or unsubscribe, and the
    // subscription's own lock is never taken under this one.
    state->Detach();
}

}  // namespace editor::bus

// The bridge's connection to the bus, shared by the bridge and every proxy it made: blocking
// method calls with a bounded wait and HRESULT results, name-owner queries, and the event thread
// on which signal subscriptions deliver events. Internal to the D-Bus bridge.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "editor/bus/ec_debug_bus_bridge.h"
#include "platform/com/com.h"

class QThread;

namespace editor::bus {

class EditorNameWatcher;
class EventReceiver;
class EventSubscription;

class EditorBus {
public:
    // Connects (blocking) and starts the event thread. Check Connected() afterwards.
    explicit EditorBus(EcDebugBusOptions options);
    // Close(), then frees the thread.
    ~EditorBus();
    EditorBus(const EditorBus&) = delete;
    EditorBus& operator=(const EditorBus&) = delete;

    bool Connected() const { return open_.load(); }
    std::string UniqueName() const;

    // Ends every subscription (no event is delivered once Close returns), stops the event thread
    // and leaves the bus. Afterwards calls give RPC_E_DISCONNECTED. Idempotent; any thread but the
    // event thread.
    void Close();

    // The unique name of the connection that owns the editor's bus name, asking the bus daemon to
    // start the editor when nobody owns it and it is activatable. Empty when there is no editor.
    std::string FindEditor();
    // The unique name that owns the editor's bus name now (no activation); empty if none.
    std::string EditorOwner();

    // Calls `method` of the editor interface on the object of the connection `editor` and waits
    // for its HRESULT, at most the call timeout. `caller` names the operation in log lines.
    // Failures: RPC_E_TIMEOUT (no answer in time), RPC_E_DISCONNECTED (the editor or the bus is
    // gone), E_FAIL (the editor answered with an error), E_UNEXPECTED (an answer that is not one
    // 32-bit integer); each is logged with the D-Bus error text.
    com::HRESULT CallEditor(const std::string& editor, std::string_view method, const QVariantList& args);

    // Delivers the event signals that the connection `sender` emits to `sink` until Unsubscribe.
    // Holds one reference on the sink meanwhile. Returns 0 when the subscription failed.
    std::uint64_t Subscribe(const std::string& sender, com::IDispatch* sink);
    // Ends a subscription. When it returns, the sink receives no more events and has been
    // released; if an event is being delivered to it on another thread, waits for that delivery.
    void Unsubscribe(std::uint64_t id);

    void Log(const std::string& text) const;

private:
    // The editor's bus name passed from `old` to `now` (either may be ""): logged and told when an
    // editor is heard. Event thread.
    void EditorNameChanged(const std::string& old, const std::string& now);

    struct Subscription {
        std::shared_ptr<EventSubscription> state;
        EventReceiver* receiver;  // lives on the event thread
    };

    QDBusMessage CallBusDaemon(const QString& method, const QVariantList& args, int timeoutMs) const;
    bool ConnectReceiver(const QString& sender, EventReceiver* receiver);
    void DisconnectReceiver(const QString& sender, EventReceiver* receiver);
    // Schedules the deletion of a receiver; returns it when its thread has ended, for the caller
    // to delete once it has let go of lifecycle_. Call with lifecycle_ held.
    EventReceiver* DisposeReceiver(EventReceiver* receiver);

    const EcDebugBusOptions options_;
    const QString connectionName_;
    QDBusConnection connection_;
    QThread* eventThread_ = nullptr;
    EditorNameWatcher* nameWatcher_ = nullptr;  // lives on the event thread
    std::atomic<bool> open_{false};

    // Serialises subscribing, unsubscribing and closing against each other.
    std::mutex lifecycle_;
    bool threadRunning_ = false;
    std::map<std::uint64_t, Subscription> subscriptions_;
    std::uint64_t nextSubscription_ = 1;
    // The senders of the subscriptions, by id: the editor Pontiva hears. Taken alone or inside
    // lifecycle_, never the other way round.
    std::mutex heardMutex_;
    std::map<std::uint64_t, std::string> heard_;
    std::string nameOwner_;  // the owner of the editor's name as last known, under heardMutex_
};

}  // namespace editor::bus

// The editor across processes: makes CoCreateInstance(CLSID_EcDebug) reach an editor that serves
// its debug object on the session bus (see ec_debug_bus_names.h for names and signatures).
//
// The object the bridge hands out is a proxy: its IEcDebug methods are blocking D-Bus method
// calls to the editor's connection, and its connection point turns Advise into a subscription to
// the editor's event signals, which are delivered to the advised sink's IDispatch::Invoke.
//
// Threads. The bridge owns one Qt thread with its own event loop; every event reaches the sink on
// that thread, one at a time, in the order the editor sent them. The sink must not block for long
// there (the editor client hands each event over to the session thread). Proxy methods may be
// called from any thread, also plain std::threads; each blocks until the editor answers, the
// call times out, or the editor is gone.
//
// Qt. The bridge needs a QCoreApplication (or QApplication). When there is none, the constructor
// creates one that lives until the process ends; the bridge must then be constructed on the
// main thread. Nobody has to run the main thread's event loop for the bridge to work.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/com.h"

namespace editor::bus {

class EditorBus;

// A healthy editor answers in milliseconds. 5 s matches the longest wait for one reply packet
// from KESTRIX: long enough for an editor that is busy (loading or painting a large file), short
// enough that a hung editor holds up the session thread for only a few timer ticks before the
// call fails with RPC_E_TIMEOUT.
inline constexpr int kDefaultCallTimeoutMs = 5000;
// Starting an editor through bus activation may take as long as launching a program.
inline constexpr int kDefaultActivationTimeoutMs = 15000;

// Receives one line of text about a failure on the bus (a D-Bus error, a timeout, a signal that
// was ignored). Called on any thread, possibly on several at once.
using BusLog = std::function<void(const std::string& text)>;

struct EcDebugBusOptions {
    // D-Bus address of the bus to use; empty means the session bus (DBUS_SESSION_BUS_ADDRESS).
    std::string busAddress;
    // Longest wait for the editor's answer to one method call, and for the bus daemon's answer to
    // a query about name owners.
    int callTimeoutMs = kDefaultCallTimeoutMs;
    // Longest wait for the bus daemon to start an editor that is not running but activatable.
    int activationTimeoutMs = kDefaultActivationTimeoutMs;
    // Where failure texts go; unset writes them to stderr.
    BusLog log;
    // Told when the editor's bus name changes owner while Pontiva hears an editor (an event
    // subscription exists): `heard` is the connection Pontiva hears and calls, `owner` the name's
    // owner now ("" when nobody owns it), `text` the line for the log. Called on the event thread;
    // the owner logs the line where its log lives (a change may come while the log is going away,
    // so it is not written from here).
    std::function<void(const std::string& heard, const std::string& owner, const std::string& text)> onEditorChanged;
    // The clock of the ignored-signals limit (tests); unset: std::chrono::steady_clock::now.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

class EcDebugBusBridge {
public:
    // Connects to the bus and starts the event thread. Blocks until connected or refused; when
    // the bus cannot be reached the bridge exists but Connected() is false, the reason has been
    // logged, and creating the editor's object gives REGDB_E_CLASSNOTREG.
    explicit EcDebugBusBridge(EcDebugBusOptions options = {});
    // Removes the resolver if this bridge installed it, stops the event thread (no event reaches
    // any sink afterwards) and leaves the bus. Proxies still held keep their memory and answer
    // every call with RPC_E_DISCONNECTED. Must not run on the event thread.
    ~EcDebugBusBridge();
    EcDebugBusBridge(const EcDebugBusBridge&) = delete;
    EcDebugBusBridge& operator=(const EcDebugBusBridge&) = delete;

    bool Connected() const;
    // The bridge's unique name on the bus (":1.42"), empty when not connected.
    std::string UniqueName() const;

    // Installs this bridge as the COM layer's local-server resolver (replacing any other), so that
    // CoCreateInstance for CLSID_EcDebug, when no in-process factory serves it, reaches the editor
    // on the bus. Other classes give REGDB_E_CLASSNOTREG.
    void InstallResolver();

    // Creates a proxy for the editor's debug object and queries it for `iid` (IEcDebug, IDispatch,
    // IUnknown or IConnectionPointContainer). The editor is the connection that owns the name
    // io.pontiva.EcDebug now; if nobody owns it but it is activatable, the bus daemon starts it
    // first. REGDB_E_CLASSNOTREG when there is no editor. Blocks for the bus queries.
    com::HRESULT CreateEditorObject(const com::IID& iid, void** object);

private:
    std::shared_ptr<EditorBus> bus_;
    bool installedResolver_ = false;
};

}  // namespace editor::bus

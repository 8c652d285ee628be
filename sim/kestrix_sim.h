// KestrixSim: a KESTRIX simulator serving the wire protocol on a UDP socket from its own thread.
//
// Typical use in a test:
//
//     sim::KestrixSim::Options options;
//     options.sim.manualClock = true;            // the target moves only on AdvanceClock
//     sim::KestrixSim kestrix(options);
//     ASSERT_TRUE(kestrix.Start());              // binds 127.0.0.1, port 0: a free port
//     KsxSetOption("PORT=", std::to_string(kestrix.port()));
//     ...
//     kestrix.AddFault("busy=2,calls=1");        // the next remote call gets two busy replies
//     kestrix.AdvanceClock(100);                 // let a running target execute 100 lines
//     EXPECT_EQ(kestrix.Target().state, sim::RunState::kStopped);
//     EXPECT_EQ(kestrix.Record().CommandLines().back(), "b.s \\motor_c\\55");
//
// Threads: Start() creates the server thread; it owns the socket and sends every datagram. Every
// public function may be called from any thread at any time after construction; each takes the
// simulator's one lock for a short while and never waits for the network. Calls that change what is
// sent (faults, clock, hooks) take effect for the next datagram handled. The destructor stops the
// thread and closes the socket.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket_handle.h"
#include "sim/faults.h"
#include "sim/kestrix_model.h"
#include "sim/record.h"
#include "sim/sim_core.h"
#include "sim/target.h"

namespace sim {

// What the target and KESTRIX's own state look like at one moment.
struct TargetSnapshot {
    RunState state = RunState::kStopped;
    std::optional<std::uint8_t> forcedRunStateByte;  // what read-state reports instead, if set
    std::uint32_t pc = 0;
    std::optional<SourceLocation> location;  // file and line of the pc; nothing while down
    std::size_t callDepth = 0;
    std::vector<Breakpoint> breakpoints;
    unsigned counter = 0;  // number of starts: run, "do start", "do SCRIPT"
    std::vector<std::pair<std::string, std::string>> variables;
    std::set<std::string> watches;
    Message message;
    SourceLocation selection;
    bool attached = false;
};

class KestrixSim {
public:
    struct Options {
        std::string bindAddress = "127.0.0.1";  // IPv4, dotted
        std::uint16_t port = 0;                 // 0: the system picks a free port
        SimOptions sim;
        // Receives one line per record entry as it is made (kestrix-sim --trace). Called on the
        // server thread or the calling thread, under the simulator's lock: it must not call back.
        std::function<void(const std::string&)> trace;
        // Sees every datagram the socket sent (`sent`) or received, with the socket's own address
        // and the peer's (kestrix-sim --pcap). Called on the server thread, outside the lock.
        std::function<void(bool sent, const Endpoint& local, const Endpoint& peer, std::span<const std::uint8_t> bytes)>
            capture;
    };

    KestrixSim();
    explicit KestrixSim(Options options);
    ~KestrixSim();
    KestrixSim(const KestrixSim&) = delete;
    KestrixSim& operator=(const KestrixSim&) = delete;

    // Binds the socket and starts the server thread. False with *error set when the address cannot
    // be bound. Call once.
    bool Start(std::string* error = nullptr);
    // Stops the server thread and closes the socket; also done by the destructor. Idempotent.
    void Stop();
    // The bound port (host order), 0 before Start.
    std::uint16_t port() const { return port_; }
    // The other port of the same address that the other-port fault answers from, 0 before Start.
    std::uint16_t otherPort() const { return otherPort_; }
    const std::string& address() const { return options_.bindAddress; }

    // ---- Faults (sim/faults.h). AddFault with a spec string returns false with *error on a bad spec.
    bool AddFault(std::string_view spec, std::string* error = nullptr);
    void AddFault(const Fault& fault);
    // Removes every fault, silence included.
    void ClearFaults();
    void SetSilent(bool silent);
    // Forgets the client and moves to new packet numbers, as a restarted KESTRIX would.
    void Restart();

    // ---- The target's clock. With SimOptions::manualClock the target runs only here.
    // Lets a running target execute `lines` lines (fewer if it stops).
    void AdvanceClock(int lines = 1);
    // Waits up to `timeout` until the target's run state is `state`; true if it got there.
    bool WaitForState(RunState state, std::chrono::milliseconds timeout);

    // ---- Test hooks.
    // Read-state reports this byte (0..255) instead of the real state; nothing restores it.
    void ForceRunStateByte(std::optional<std::uint8_t> value);
    // Source-of-address answers an empty file name (and line 0).
    void SetEmptySourceFile(bool on);
    void SetSelection(std::string file, int line);
    void SetVariable(std::string_view name, std::string value);
    void SetMessage(Message message);
    // Runs a command line as if it had come in (no reply is sent).
    void ExecuteCommandLine(std::string_view line);
    // Puts the target into a run state directly (kRunning runs without counting a start).
    void ForceState(RunState state);

    // ---- Reading.
    TargetSnapshot Target() const;
    SessionInfo Session() const;
    RecordSnapshot Record() const;
    void ClearRecord();
    // Waits up to `timeout` until the record holds at least `count` remote calls.
    bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout);

private:
    void Serve();
    void Wake();

    Options options_;
    mutable std::mutex mutex_;
    std::unique_ptr<SimCore> core_;
    platform::SocketHandle socket_ = platform::kNoSocket;
    platform::SocketHandle otherSocket_ = platform::kNoSocket;  // sends the replies while the other-port fault stands
    platform::SocketHandle wakeFd_ = platform::kNoSocket;       // sends the datagrams that wake the server thread
    bool socketsStarted_ = false;                               // the socket library, started by Start
    Endpoint wakeSource_;                                       // their source, passed over by the server thread
    std::uint16_t port_ = 0;
    std::uint16_t otherPort_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace sim

// The remote calls that drive KESTRIX. Each call builds one request message, sends it over the
// link, waits for the matching reply and returns an integer result:
//    0        the exchange succeeded and KESTRIX reported success
//    1..253, 255  KESTRIX reported this status
//   -1        no acceptable reply (also the failure of KsxSetOption and KsxInit)
//   -2        the request was not sent
//   -3        a text parameter of 256 characters or more; nothing was sent
//   -4        a command line holding a control character (a line break, a tab, ...); nothing was
//             sent: KESTRIX reads command lines, and what it makes of such a character is unknown
//
// All calls block the calling thread (up to 5 s per awaited reply packet, and a call that got no
// reply then sets the numbers anew, up to 2 s more; KsxInit up to about 10 s while KESTRIX is absent;
// see LinkWaits). They share one process-wide state (the current KsxContext) and must
// not be entered concurrently: one thread at a time, one call at a time. Outputs are written only
// when the result is 0 or above.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "link/wire.h"

namespace ksx {
class KsxContext;
class DatagramTransport;
}  // namespace ksx

// Results of the remote calls.
inline constexpr int KSX_OK = 0;
inline constexpr int KSX_NO_REPLY = -1;
inline constexpr int KSX_NOT_SENT = -2;
inline constexpr int KSX_TEXT_TOO_LONG = -3;
inline constexpr int KSX_TEXT_NOT_SENDABLE = -4;

int KsxSetOption(std::string_view key, std::string_view value);
int KsxInit();
int KsxClose();
int KsxAttach(std::uint8_t device);
int KsxReadState(int* state);
int KsxReadProgramCounter(std::uint32_t* pc);
int KsxSingleStep(std::uint8_t mode);
int KsxRunTarget();
int KsxHaltTarget();
int KsxCommand(std::string_view commandLine);
int KsxReadMessage(std::string* text, std::uint16_t* type);
int KsxLookupSymbol(std::string_view symbol, std::uint32_t* address, std::uint32_t* size, std::uint32_t* access);
int KsxSourceOfAddress(std::uint32_t address, std::string* file, std::int32_t* line);
int KsxReadSelection(std::string* file, std::int32_t* line);
int KsxPollNotification(std::int32_t argument);

// The reason of the last failed link open (empty when KsxInit failed only in synchronisation).
std::string KsxLinkErrorText();
// Sets the function KsxPollNotification calls when KESTRIX reports that the target stopped.
// An empty function disables it (the initial state).
void KsxSetNotificationCallback(std::function<void(std::int32_t)> callback);

namespace ksx {

// How long the link waits for a datagram. Today's protocol values by default; tests shorten them.
struct LinkWaits {
    std::chrono::milliseconds reply{wire::kReplyWaitMs};          // per reply packet
    std::chrono::milliseconds handshake{wire::kHandshakeWaitMs};  // per connection request and synchronisation datagram
};

// Makes every wait of every link in the process, the one under way (on any thread) and all later
// ones, return at once as failed: a call then ends with -1, an open with "not responding", without
// waiting. Sending is untouched, so KsxClose still tells KESTRIX. For ending the program: closing the
// window, SIGINT and SIGTERM. Any thread; async-signal-safe (atomics and shutdown(2) only).
void InterruptWaits();
// True from InterruptWaits until ResumeWaits. Any thread.
bool WaitsInterrupted();
// Lets later waits wait again (for tests). A socket that was open at the interrupt stays deaf, so
// use a fresh context, or KsxClose and KsxInit, after it.
void ResumeWaits();

// Giving way: a wait that nobody needs to finish (the follower's silent connection attempt) is made
// inside a YieldingWaits scope; work that arrives for the same thread meanwhile (an editor request)
// holds a PendingRequest from when it is queued until it starts. While any PendingRequest lives, an
// open inside a YieldingWaits scope stops waiting for KESTRIX's answer within a few milliseconds and
// makes no further connection request, so the queued work is not held up. Once KESTRIX has accepted
// the connection nothing gives way any more (the synchronisation, the attach and the calls after it
// are finished whole: KESTRIX would otherwise be left with half a session). Other waits are not
// touched.
//
// YieldingWaits marks the waits of the thread that makes it, for its lifetime. PendingRequest may
// be made and destroyed on any thread.
class YieldingWaits {
public:
    YieldingWaits();
    ~YieldingWaits();
    YieldingWaits(const YieldingWaits&) = delete;
    YieldingWaits& operator=(const YieldingWaits&) = delete;

private:
    bool previous_;
};
class PendingRequest {
public:
    PendingRequest();
    ~PendingRequest();
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
};
// True on a thread inside a YieldingWaits scope while a PendingRequest lives.
bool WaitsGiveWay();
// True on a thread inside a YieldingWaits scope.
bool WaitsYield();

// How often the current context's link recovered from a lost reply: after a call failed for want of
// a reply, the numbers of both sides were set anew and the next call can be answered. A caller that
// saw a call fail may try once more when this rose meanwhile. Same thread rules as the calls.
std::uint64_t Resynchronisations();
// True after a call failed for want of a reply and the synchronisation right after it got no
// answer (KESTRIX may be late, not gone): the next call synchronises first, and the session is lost
// only if that fails too. A caller that saw a call fail may try once more while this holds.
bool ResynchronisationOwed();

// The process-wide state of the remote-call library (one link, one request record, one reply
// record, the message id, the last toggle, ...). The Ksx* functions use the current context;
// there is always one (a default made on first use). A test makes a fresh context and installs
// it with Scope so that it starts from program-start state.
class KsxContext {
public:
    // A context on the BSD-socket transport, recording a pcap trace when PONTIVA_LINK_TRACE names a
    // file (link/recording_transport.h).
    KsxContext();
    // A context whose link uses `transport` (a test or fuzz target's own); shares its ownership.
    explicit KsxContext(std::shared_ptr<DatagramTransport> transport);
    ~KsxContext();
    KsxContext(const KsxContext&) = delete;
    KsxContext& operator=(const KsxContext&) = delete;

    static KsxContext& Current();

    // The waits of this context's link; they apply from the next wait on. Set them while no call
    // runs on the context.
    void SetWaits(const LinkWaits& waits);
    LinkWaits Waits() const;

    // Installs a context as the current one for the lifetime of the Scope (not thread-local:
    // the context is process-wide, as the library is). Restores the previous one on destruction.
    class Scope {
    public:
        explicit Scope(KsxContext& context);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        KsxContext* previous_;
    };

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ksx

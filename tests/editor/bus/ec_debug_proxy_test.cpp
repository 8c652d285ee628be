// The editor's object across the bus: a proxy made by the bridge's resolver, against the stand-in
// editor program and against connections the test controls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/types.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "editor/bus/ec_debug_bus_bridge.h"
#include "editor/bus/ec_debug_bus_names.h"
#include "editor/bus/event_subscription.h"
#include "editor/ec_debug.h"
#include "editor/ec_sink.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "tests/editor/bus/bus_test_support.h"
#include "tests/support/process.h"
#include "tests/support/wait_until.h"

namespace {

using namespace dbustest;
using com::BString;
using com::ComPtr;
using editor::IEcDebug;
using testing::ElementsAre;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A connection of the test's own on the session bus, which can take the editor's name and emit
// anything at all, as a misbehaving editor or an intruder would.
class TestConnection {
public:
    // Qt hands back the existing connection for a name it already knows, so a fresh number gives
    // each object its own link to the bus and its own unique name: dbus-test-connection-1, then
    // -2. name_ must stay declared before connection_, which is opened with it.
    TestConnection()
        : name_(QStringLiteral("dbus-test-connection-%1").arg(++counter_)),
          connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)) {}
    // This drops only Qt's entry for the name; connection_ is still a handle to the link until it
    // is destroyed after this body.
    ~TestConnection() { QDBusConnection::disconnectFromBus(name_); }

    // True only if the name is owned now: a name held by someone else gives false, as does a
    // failed call to the daemon.
    bool OwnEditorName() {
        auto reply = connection_.interface()->registerService(Q(editor::bus::kEcDebugService));
        return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    }
    bool GiveUpEditorName() {
        auto reply = connection_.interface()->unregisterService(Q(editor::bus::kEcDebugService));
        return reply.isValid() && reply.value();
    }
    std::string UniqueName() const { return connection_.baseService().toStdString(); }

    // Emits a signal on the editor's object and returns once the bus daemon has routed it.
    void Emit(const QString& member, const QVariantList& args,
              const QString& interface = Q(editor::bus::kEcDebugEventsInterface),
              const QString& path = Q(editor::bus::kEcDebugPath)) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
        signal.setArguments(args);
        // send() does not wait for the daemon, so it takes the round trip in Flush() to know that
        // the signal has been routed.
        connection_.send(signal);
        Flush();
    }

private:
    // The daemon handles the messages of one connection in order, so its answer to the ping shows
    // that the signal before it has been dealt with. The call blocks for at most 10 seconds, and
    // its result is not looked at.
    void Flush() {
        connection_.call(QDBusMessage::createMethodCall(
                             QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                             QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
                         QDBus::Block, 10000);
    }

    static inline int counter_ = 0;
    QString name_;
    QDBusConnection connection_;
};

// Builds up the client side of the editor in a fixed order: MakeBridge() first, then, with an
// editor on the bus, CreateOrFail() and Advise(). Those two helpers store the references they
// obtain, so tests work with plain pointers and TearDown() can undo everything even when a failed
// assertion has ended the body early.
class EcDebugProxyTest : public testing::Test {
protected:
    // The skip returns from the function it is used in. Here googletest leaves out the test body
    // but still runs TearDown(), which must therefore cope with an empty fixture.
    void SetUp() override { SKIP_WITHOUT_SESSION_BUS(); }

    void TearDown() override {
        // Subscriptions end first, while their proxies and the bridge still exist, then the
        // proxies go, then the bridge. The log and the list of changes, which the bridge's
        // callbacks write to, outlive all three.
        for (auto& [point, cookie] : advised_) point->Unadvise(cookie);
        advised_.clear();
        proxies_.clear();
        bridge_.reset();
    }

    // The callbacks capture this fixture, so the bridge must not outlive it. A test passes a
    // shorter timeout when it expects a call to go unanswered.
    void MakeBridge(int callTimeoutMs = editor::bus::kDefaultCallTimeoutMs) {
        editor::bus::EcDebugBusOptions options;
        options.callTimeoutMs = callTimeoutMs;
        options.log = [this](const std::string& line) { log_.Add(line); };
        // The ignored-signals limit runs on the test's clock, which moves only when a test says.
        options.clock = [this] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs_.load()));
        };
        // The text is logged before the pair is stored, so whoever sees the pair can also find the
        // text, but not the other way round. The mutex lets this run on a thread other than the
        // test's.
        options.onEditorChanged = [this](const std::string& heard, const std::string& owner, const std::string& text) {
            log_.Add(text);
            std::lock_guard lock(changesMutex_);
            changes_.emplace_back(heard, owner);
        };
        bridge_ = std::make_unique<editor::bus::EcDebugBusBridge>(options);
        ASSERT_TRUE(bridge_->Connected());
        bridge_->InstallResolver();
    }

    // What the editor client does: CoCreateInstance with CLSCTX_ALL for IEcDebug.
    com::HRESULT Create(ComPtr<IEcDebug>* proxy) {
        return com::CoCreateInstance(editor::CLSID_EcDebug, nullptr, com::CLSCTX_ALL, editor::IID_IEcDebug,
                                     proxy->PutVoid());
    }

    // The pointer is borrowed: proxies_ holds the reference, so it is valid until that list is
    // cleared. A failed creation is reported here without stopping the test, hence the null checks
    // in the callers.
    IEcDebug* CreateOrFail() {
        ComPtr<IEcDebug> proxy;
        EXPECT_EQ(Create(&proxy), com::S_OK);
        proxies_.push_back(proxy);
        return proxy.Get();
    }

    // Takes COM's path to an event source: the object gives its container, the container gives the
    // point for the event interface, and the point gives the subscription. The first step that
    // fails decides the result.
    com::HRESULT Advise(IEcDebug* proxy, RecordingSink& sink, std::uint32_t* cookie = nullptr) {
        ComPtr<com::IConnectionPointContainer> container =
            ComPtr<IEcDebug>(proxy).As<com::IConnectionPointContainer>(com::IID_IConnectionPointContainer);
        if (!container) return com::E_NOINTERFACE;
        ComPtr<com::IConnectionPoint> point;
        com::HRESULT hr = container->FindConnectionPoint(editor::DIID__IEcDebugEvents, point.Put());
        if (com::FAILED(hr)) return hr;
        std::uint32_t c = 0;
        hr = point->Advise(&sink, &c);
        // Only a subscription that exists is remembered, so TearDown() does not pass on a cookie
        // from a failed attempt. The stored point is a reference of its own, besides the one in
        // proxies_.
        if (hr == com::S_OK) advised_.emplace_back(point, c);
        if (cookie) *cookie = c;
        return hr;
    }

    com::HRESULT Unadvise(com::DWORD cookie) {
        for (auto it = advised_.begin(); it != advised_.end(); ++it) {
            if (it->second != cookie) continue;
            const com::HRESULT hr = it->first->Unadvise(cookie);
            // Removing the entry keeps TearDown() from ending the subscription a second time. It
            // also invalidates the iterator, so the loop must not go on after it.
            advised_.erase(it);
            return hr;
        }
        return com::CONNECT_E_NOCONNECTION;
    }

    // Sinks outlive every subscription of the test.
    RecordingSink& NewSink() { return sinks_.emplace_back(); }

    LogLines log_;
    std::atomic<std::int64_t> clockMs_{1000000};  // the ignored-signals limit's clock
    std::mutex changesMutex_;
    std::vector<std::pair<std::string, std::string>> changes_;  // onEditorChanged: heard, owner
    // A deque, because adding a sink must leave references to the earlier ones valid, and a sink
    // with its mutex cannot be moved as a growing vector would need.
    std::deque<RecordingSink> sinks_;
    // Members are destroyed in reverse order, so subscriptions, proxies and the bridge go before
    // the sinks and the log. Keep that order when adding members.
    std::unique_ptr<editor::bus::EcDebugBusBridge> bridge_;
    std::vector<ComPtr<IEcDebug>> proxies_;
    std::vector<std::pair<ComPtr<com::IConnectionPoint>, std::uint32_t>> advised_;
};

// ---- Creation ----------------------------------------------------------------------------------

TEST_F(EcDebugProxyTest, WithoutAnEditorOnTheBusTheClassIsNotRegistered) {
    MakeBridge();
    ComPtr<IEcDebug> proxy;
    EXPECT_EQ(Create(&proxy), com::REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(proxy);

    // Other classes are never served over the bus, with or without an editor.
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    void* other = nullptr;
    // An interface id is passed as the class id. The editor is ready by now, so this shows that
    // its presence alone does not make the bridge serve a class.
    EXPECT_EQ(com::CoCreateInstance(editor::IID_IEcDebug, nullptr, com::CLSCTX_ALL, com::IID_IUnknown, &other),
              com::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(other, nullptr);
}

TEST_F(EcDebugProxyTest, AnInProcessFactoryComesBeforeTheBus) {
    MakeBridge();
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    int factoryCalls = 0;
    const std::uint32_t cookie = com::RegisterClassFactory(editor::CLSID_EcDebug, [&](const com::IID&, void** object) {
        ++factoryCalls;
        *object = nullptr;
        // This code marks the answer as the factory's. Getting it back from Create() shows that
        // the factory was asked first and that its failure did not fall back to the editor, which
        // is ready on the bus.
        return com::E_OUTOFMEMORY;
    });
    ComPtr<IEcDebug> proxy;
    EXPECT_EQ(Create(&proxy), com::E_OUTOFMEMORY);
    // Revoked before the checks that need the bus. The factory also refers to the local counter,
    // so it must not stay registered beyond this body.
    com::RevokeClassFactory(cookie);
    EXPECT_EQ(factoryCalls, 1);

    // Only a local-server context reaches the bus.
    EXPECT_EQ(com::CoCreateInstance(editor::CLSID_EcDebug, nullptr, com::CLSCTX_INPROC_SERVER, editor::IID_IEcDebug,
                                    proxy.PutVoid()),
              com::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Create(&proxy), com::S_OK);
}

TEST_F(EcDebugProxyTest, TheProxyIsOneObjectWithOneConnectionPoint) {
    MakeBridge();
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);

    void* unknown = nullptr;
    void* dispatch = nullptr;
    ASSERT_EQ(proxy->QueryInterface(com::IID_IUnknown, &unknown), com::S_OK);
    ASSERT_EQ(proxy->QueryInterface(com::IID_IDispatch, &dispatch), com::S_OK);
    // The queries must give the very pointers that the proxy's own base conversions give; COM
    // clients compare IUnknown pointers to tell whether two interfaces belong to one object.
    EXPECT_EQ(unknown, static_cast<void*>(static_cast<com::IUnknown*>(proxy)));
    EXPECT_EQ(dispatch, static_cast<void*>(static_cast<com::IDispatch*>(proxy)));
    static_cast<com::IUnknown*>(unknown)->Release();
    static_cast<com::IUnknown*>(dispatch)->Release();
    // Starting from a non-null value shows that a refused query writes null instead of leaving the
    // pointer as it was.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(proxy->QueryInterface(editor::DIID__IEcDebugEvents, &none), com::E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    auto container = ComPtr<IEcDebug>(proxy).As<com::IConnectionPointContainer>(com::IID_IConnectionPointContainer);
    ASSERT_TRUE(container);
    ComPtr<com::IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(editor::IID_IEcDebug, point.Put()), com::CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(editor::DIID__IEcDebugEvents, point.Put()), com::S_OK);
    com::IID iid;
    EXPECT_EQ(point->GetConnectionInterface(&iid), com::S_OK);
    EXPECT_EQ(iid, editor::DIID__IEcDebugEvents);
    // Nothing has subscribed yet, so any cookie is unknown to the point.
    EXPECT_EQ(point->Unadvise(0xFEFEFEFE), com::CONNECT_E_NOCONNECTION);
    std::uint32_t cookie = 0;
    EXPECT_EQ(point->Advise(nullptr, &cookie), com::E_POINTER);
    // Positions the system never calls answer without reaching the editor.
    EXPECT_EQ(proxy->Reserved19(), com::E_NOTIMPL);
    EXPECT_EQ(proxy->Reserved25(), com::E_NOTIMPL);
    EXPECT_TRUE(standin.Output().empty());
}

// ---- Methods -----------------------------------------------------------------------------------

struct MethodCase {
    const char* name;
    std::function<com::HRESULT(IEcDebug&)> call;
    std::string printed;  // the stand-in's line for the call
};

// The variant holds the BString's own pointer and no copy is made here, so the BString must
// outlive the variant's use.
com::VARIANT TextVariant(const BString& text) {
    com::VARIANT v;
    v.vt = com::VT_BSTR;
    v.bstrVal = text.Get();
    return v;
}

TEST_F(EcDebugProxyTest, EveryMethodReachesTheEditorWithItsArguments) {
    MakeBridge();
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);

    const BString file = BString::FromNarrow("Motör.c");
    const BString quoted = BString::FromNarrow("a \"b\"\\c\td\n€");
    const BString empty = BString::FromNarrow("");
    const BString value = BString::FromNarrow("0x2A");
    const std::vector<MethodCase> cases = {
        {"ConfirmEnableBreakpoint", [&](IEcDebug& e) { return e.ConfirmEnableBreakpoint(file.Get(), 12, 1); },
         "ConfirmEnableBreakpoint \"Motör.c\" 12 1"},
        {"ConfirmDisableBreakpoint", [&](IEcDebug& e) { return e.ConfirmDisableBreakpoint(file.Get(), -3, 0); },
         "ConfirmDisableBreakpoint \"Motör.c\" -3 0"},
        {"ShowStopLocation", [&](IEcDebug& e) { return e.ShowStopLocation(file.Get(), 2147483647); },
         "ShowStopLocation \"Motör.c\" 2147483647"},
        {"DebuggingStarted", [](IEcDebug& e) { return e.DebuggingStarted(); }, "DebuggingStarted"},
        {"DebuggingStopped", [](IEcDebug& e) { return e.DebuggingStopped(); }, "DebuggingStopped"},
        {"ConfirmStepOver", [&](IEcDebug& e) { return e.ConfirmStepOver(file.Get(), 5); },
         "ConfirmStepOver \"Motör.c\" 5"},
        {"ConfirmStepInto", [&](IEcDebug& e) { return e.ConfirmStepInto(file.Get(), 6); },
         "ConfirmStepInto \"Motör.c\" 6"},
        {"ConfirmStepOut", [&](IEcDebug& e) { return e.ConfirmStepOut(file.Get(), 7); },
         "ConfirmStepOut \"Motör.c\" 7"},
        {"ConfirmExit", [](IEcDebug& e) { return e.ConfirmExit(); }, "ConfirmExit"},
        {"TargetRunning", [](IEcDebug& e) { return e.TargetRunning(); }, "TargetRunning"},
        {"TargetHalted", [](IEcDebug& e) { return e.TargetHalted(); }, "TargetHalted"},
        {"ShowValue text", [&](IEcDebug& e) { return e.ShowValue(quoted.Get(), TextVariant(value)); },
         "ShowValue \"a \\\"b\\\"\\\\c\\td\\n€\" \"0x2A\""},
        {"ShowValue number",
         [&](IEcDebug& e) {
             com::VARIANT v;
             v.vt = com::VT_I4;
             v.lVal = -42;
             return e.ShowValue(file.Get(), v);
         },
         "ShowValue \"Motör.c\" -42"},
        {"ShowValue empty", [&](IEcDebug& e) { return e.ShowValue(empty.Get(), com::VARIANT{}); },
         "ShowValue \"\" \"\""},
        {"Init", [&](IEcDebug& e) { return e.Init(empty.Get()); }, "Init \"\""},
        {"Init null", [](IEcDebug& e) { return e.Init(nullptr); }, "Init \"\""},
        {"ConfirmAddBreakpoint", [&](IEcDebug& e) { return e.ConfirmAddBreakpoint(file.Get(), 42, 1, 1); },
         "ConfirmAddBreakpoint \"Motör.c\" 42 1 1"},
        {"ConfirmRemoveBreakpoint", [&](IEcDebug& e) { return e.ConfirmRemoveBreakpoint(file.Get(), 42, 1); },
         "ConfirmRemoveBreakpoint \"Motör.c\" 42 1"},
        {"ConfirmStart", [&](IEcDebug& e) { return e.ConfirmStart(empty.Get()); }, "ConfirmStart \"\""},
        {"ConfirmRequestA", [](IEcDebug& e) { return e.ConfirmRequestA(1); }, "ConfirmRequestA 1"},
        {"ConfirmRequestB", [](IEcDebug& e) { return e.ConfirmRequestB(2); }, "ConfirmRequestB 2"},
        {"ConfirmRequestC", [](IEcDebug& e) { return e.ConfirmRequestC(3); }, "ConfirmRequestC 3"},
        {"ShowSelection", [&](IEcDebug& e) { return e.ShowSelection(file.Get(), 1, 1); },
         "ShowSelection \"Motör.c\" 1 1"},
        {"ConfirmTextRequestA", [&](IEcDebug& e) { return e.ConfirmTextRequestA(quoted.Get(), 1); },
         "ConfirmTextRequestA \"a \\\"b\\\"\\\\c\\td\\n€\" 1"},
        {"ConfirmTextRequestB", [&](IEcDebug& e) { return e.ConfirmTextRequestB(empty.Get(), 1); },
         "ConfirmTextRequestB \"\" 1"},
        {"ConfirmTextRequestC", [&](IEcDebug& e) { return e.ConfirmTextRequestC(file.Get(), 1); },
         "ConfirmTextRequestC \"Motör.c\" 1"},
    };
    std::vector<std::string> expected;
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(*proxy), com::S_OK);
        expected.push_back(c.printed);
        // Printed before it was answered; the pipe may still hold the line.
        EXPECT_TRUE(standin.WaitForOutputLines(expected.size()));
        // Compares everything printed so far, so a wrong or stray line is reported close to the
        // call that caused it and not only at the end.
        EXPECT_EQ(standin.Output(), expected);
    }
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(EcDebugProxyTest, TextsEndAtTheirFirstNulAndOtherValueTypesAreRefused) {
    MakeBridge();
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);

    // The length is given explicitly, because building the string from the literal alone would
    // stop after "ab". The BSTR holds five units, a, b, nul, c and d, of which the editor is to
    // see the first two.
    const BString withNul = BString::FromWide(std::u16string(u"ab\0cd", 5));
    EXPECT_EQ(proxy->ShowStopLocation(withNul.Get(), 1), com::S_OK);
    ASSERT_TRUE(standin.WaitForOutputLines(1));
    ASSERT_THAT(standin.Output(), ElementsAre("ShowStopLocation \"ab\" 1"));

    com::VARIANT unknownType;
    unknownType.vt = com::VT_BOOL;
    EXPECT_EQ(proxy->ShowValue(withNul.Get(), unknownType), com::DISP_E_TYPEMISMATCH);
    // 80020005 is DISP_E_TYPEMISMATCH in hex: the log carries the code that the caller gets.
    EXPECT_TRUE(log_.Contains("EcDebugBusProxy::ShowValue: hr==80020005"));
    // This call works as a fence. Had the refused ShowValue been sent, its line would have been
    // printed before this one, so a list without it proves that it never left.
    EXPECT_EQ(proxy->TargetHalted(), com::S_OK);
    ASSERT_TRUE(standin.WaitForOutputLines(2));
    EXPECT_THAT(standin.Output(), ElementsAre("ShowStopLocation \"ab\" 1", "TargetHalted"));
}

TEST_F(EcDebugProxyTest, TheEditorsHresultComesBackUnchanged) {
    MakeBridge();
    // Sets the answer of single methods: 0x80004005 is E_FAIL, 1 is S_FALSE and 0x8001011F is
    // RPC_E_TIMEOUT. The last is also what the proxy returns when no answer comes, so here the
    // empty log tells the two cases apart.
    StandinProcess standin({"--hr", "ShowValue=0x80004005", "--hr", "TargetHalted=1", "--hr", "Init=0x8001011F"});
    ASSERT_TRUE(standin.Ready());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);
    const BString name = BString::FromNarrow("counter");
    EXPECT_EQ(proxy->ShowValue(name.Get(), TextVariant(name)), com::E_FAIL);
    // S_FALSE is a success code other than S_OK, so it would be lost if only success or failure
    // were passed on.
    EXPECT_EQ(proxy->TargetHalted(), com::S_FALSE);
    EXPECT_EQ(proxy->Init(name.Get()), com::RPC_E_TIMEOUT);
    EXPECT_EQ(proxy->TargetRunning(), com::S_OK);
    // An answer is not a failure of the bus: nothing to log.
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(EcDebugProxyTest, AnErrorReplyIsAFailureWithItsTextInTheLog) {
    MakeBridge();
    // The name is owned, but the owner exports no editor object.
    TestConnection impostor;
    // Owning the name is enough for a proxy to be created; the missing object shows only when a
    // method is called.
    ASSERT_TRUE(impostor.OwnEditorName());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->TargetHalted(), com::E_FAIL);
    // With 0 ms this looks once, so the line must be in the log by the time the call has returned.
    // The text checked ends at the common prefix of the standard D-Bus errors and leaves open
    // which of them came.
    EXPECT_TRUE(log_.WaitFor({"EcDebugBusProxy::TargetHalted: hr==80004005: org.freedesktop.DBus.Error."}, 0ms))
        << testing::PrintToString(log_.Lines());
}

// An editor on a thread of its own that answers every call with a text instead of an HRESULT,
// or, given an error text, with an error reply that carries it.
class TextAnsweringEditor {
public:
    // The test's thread blocks while it waits for an answer, so the answers must come from another
    // one. The constructor returns once that thread has tried to register the object and the name;
    // Owned() then tells whether it got the name.
    explicit TextAnsweringEditor(QString errorText = {})
        : errorText_(std::move(errorText)), thread_([this] { Serve(); }) {
        ready_.get_future().wait();
    }
    ~TextAnsweringEditor() {
        stop_ = true;
        thread_.join();
    }
    // Written before the promise is fulfilled and not changed afterwards, so it can be read
    // without a lock once the constructor has returned.
    bool Owned() const { return owned_; }

private:
    class Object : public QDBusVirtualObject {
    public:
        explicit Object(QString errorText) : errorText_(std::move(errorText)) {}
        // Receives the calls to the object's path whatever their interface or method, so the
        // editor's methods need not be declared here. Returning true tells Qt that the message has
        // been handled.
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
            if (message.type() != QDBusMessage::MethodCallMessage) return false;
            // An empty text selects the normal reply, whose one string gives it the signature (s).
            if (!errorText_.isEmpty())
                connection.send(message.createErrorReply(QStringLiteral("io.pontiva.Test.Error"), errorText_));
            else
                connection.send(message.createReply(QVariantList{QStringLiteral("fine")}));
            return true;
        }
        QString introspect(const QString&) const override { return {}; }

    private:
        QString errorText_;
    };

    void Serve() {
        const QString name = QStringLiteral("dbus-test-text-editor");
        {
            // The inner block ends the handle and the object before Qt's entry for the connection
            // is dropped below.
            QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            Object object(errorText_);  // made on the thread that serves it
            // Registered before the name is taken, so nobody can find the name while the object is
            // still missing.
            connection.registerVirtualObject(Q(editor::bus::kEcDebugPath), &object);
            auto reply = connection.interface()->registerService(Q(editor::bus::kEcDebugService));
            owned_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
            // Fulfilled even when the name could not be taken, since the constructor would
            // otherwise wait for ever.
            ready_.set_value();
            // Calls reach the object through this thread's event loop. A round is limited to about
            // 20 ms, so that a request to stop is noticed soon even under load.
            QEventLoop loop;
            while (!stop_) loop.processEvents(QEventLoop::AllEvents, 20);
            // The connection refers to the object without owning it, so this must happen before
            // the object goes out of scope.
            connection.unregisterObject(Q(editor::bus::kEcDebugPath));
        }
        QDBusConnection::disconnectFromBus(name);
    }

    const QString errorText_;
    std::atomic<bool> stop_{false};
    bool owned_ = false;
    std::promise<void> ready_;
    // Must stay the last member: the thread starts during construction and uses the ones above.
    std::thread thread_;
};

TEST_F(EcDebugProxyTest, AnAnswerThatIsNotAnHresultIsUnexpectedAndLogged) {
    MakeBridge();
    TextAnsweringEditor editor;
    ASSERT_TRUE(editor.Owned());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->TargetHalted(), com::E_UNEXPECTED);
    // 8000ffff is E_UNEXPECTED. The signatures in the log are those of the reply, a string, and of
    // an HRESULT, which travels as a signed 32-bit integer.
    EXPECT_TRUE(log_.Contains("EcDebugBusProxy::TargetHalted: hr==8000ffff: the editor answered (s) instead of (i)"))
        << testing::PrintToString(log_.Lines());
}

// The text of an error reply is the editor's: it is cut to the room of an editor text before the
// log sees it.
TEST_F(EcDebugProxyTest, AHugeErrorTextIsCutBeforeItIsLogged) {
    MakeBridge();
    // 1 << 20 makes 1,048,576 characters.
    TextAnsweringEditor editor(QString(1 << 20, u'e'));
    ASSERT_TRUE(editor.Owned());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->TargetHalted(), com::E_FAIL);
    // The cut applies to the text alone: the name of the error stays whole, and exactly kTextRoom
    // letters follow it.
    const std::string expected = "EcDebugBusProxy::TargetHalted: hr==80004005: io.pontiva.Test.Error: " +
                                 std::string(CEcDebugSink::kTextRoom, 'e');
    EXPECT_TRUE(log_.Contains(expected));
    // The check above looks for a part of a line, so an uncut line would pass it too; this bound
    // catches one. The 64 spare bytes leave room for a short ending.
    for (const std::string& line : log_.Lines()) EXPECT_LE(line.size(), expected.size() + 64);
}

TEST_F(EcDebugProxyTest, ACallThatIsNeverAnsweredFailsInBoundedTimeAndTheNextCallWorks) {
    // A short timeout keeps the test quick, and the log line checked below must name the same 1500
    // ms.
    MakeBridge(1500);
    StandinProcess standin({"--hang", "ShowStopLocation"});
    ASSERT_TRUE(standin.Ready());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);
    const BString file = BString::FromNarrow("motor.c");

    EXPECT_EQ(proxy->ShowStopLocation(file.Get(), 42), com::RPC_E_TIMEOUT);
    EXPECT_TRUE(
        log_.WaitFor({"EcDebugBusProxy::ShowStopLocation: hr==8001011f: no answer from the editor within 1500 ms",
                      "org.freedesktop.DBus.Error.NoReply"},
                     0ms))
        << testing::PrintToString(log_.Lines());
    // One missed answer must not mark the editor as gone: the same proxy is used again, without a
    // new creation.
    EXPECT_EQ(proxy->TargetHalted(), com::S_OK);
    ASSERT_TRUE(standin.WaitForOutputLines(2));
    EXPECT_THAT(standin.Output(), ElementsAre("ShowStopLocation \"motor.c\" 42", "TargetHalted"));
}

TEST_F(EcDebugProxyTest, AVanishedEditorGivesDisconnectedAndItsSuccessorIsNotHeard) {
    MakeBridge();
    auto standin = std::make_unique<StandinProcess>();
    ASSERT_TRUE(standin->Ready());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);
    RecordingSink& sink = NewSink();
    ASSERT_EQ(Advise(proxy, sink), com::S_OK);
    EXPECT_EQ(proxy->TargetRunning(), com::S_OK);

    // SIGKILL leaves the editor no chance to sign off, so the daemon learns of its end only from
    // the closed connection.
    standin->Signal(SIGKILL);
    ASSERT_TRUE(standin->WaitForExit().has_value());
    EXPECT_EQ(proxy->TargetHalted(), com::RPC_E_DISCONNECTED);
    EXPECT_TRUE(log_.WaitFor({"EcDebugBusProxy::TargetHalted: hr==80010108"}, 0ms))
        << testing::PrintToString(log_.Lines());

    // A new editor takes the name: the old proxy keeps talking to the one it was made for (gone),
    // and the old subscription does not hear the newcomer.
    StandinProcess successor;
    ASSERT_TRUE(successor.Ready());
    // The name has an owner again, so this failure shows that the proxy is bound to the connection
    // it was made for and not to the name.
    EXPECT_EQ(proxy->TargetHalted(), com::RPC_E_DISCONNECTED);
    IEcDebug* fresh = CreateOrFail();
    ASSERT_NE(fresh, nullptr);
    RecordingSink& freshSink = NewSink();
    ASSERT_EQ(Advise(fresh, freshSink), com::S_OK);
    successor.Send("StepInto");
    // Waiting for the new sink gives the check of the old one its meaning: the signal has been
    // sent and delivered by then.
    ASSERT_TRUE(freshSink.WaitForEvents(1));
    EXPECT_THAT(freshSink.Events(), ElementsAre(RecordedEvent{editor::DISPID_StepInto, {}}));
    EXPECT_TRUE(sink.Events().empty());
    EXPECT_EQ(fresh->TargetHalted(), com::S_OK);
    EXPECT_TRUE(successor.WaitForOutput("TargetHalted"));
}

TEST_F(EcDebugProxyTest, AdviseFailsWhenTheEditorWasReplacedSinceCreation) {
    MakeBridge();
    auto standin = std::make_unique<StandinProcess>();
    ASSERT_TRUE(standin->Ready());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);
    // The first editor must be gone before the second starts, so that the name is free.
    standin.reset();
    StandinProcess successor;
    ASSERT_TRUE(successor.Ready());
    RecordingSink& sink = NewSink();
    EXPECT_EQ(Advise(proxy, sink), com::CONNECT_E_CANNOTCONNECT);
    // A refused subscription must not keep a reference to the sink.
    EXPECT_EQ(sink.References(), 0u);
}

// ---- Events ------------------------------------------------------------------------------------

struct EventCase {
    std::string line;  // as the editor's script writes it
    RecordedEvent expected;
};

TEST_F(EcDebugProxyTest, EverySignalReachesTheSinkWithItsDispidAndArguments) {
    MakeBridge();
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);
    RecordingSink& sink = NewSink();
    ASSERT_EQ(Advise(proxy, sink), com::S_OK);

    using namespace editor;
    const std::vector<EventCase> cases = {
        {"AddBreakpoint Motör.c 42", {DISPID_AddBreakpoint, {"Motör.c", 42}}},
        {"RemoveBreakpoint \"dir with blanks/motor.c\" -1", {DISPID_RemoveBreakpoint, {"dir with blanks/motor.c", -1}}},
        {"EnableBreakpoint 日本.c 2147483647", {DISPID_EnableBreakpoint, {"日本.c", 2147483647}}},
        {"DisableBreakpoint \"\" 0", {DISPID_DisableBreakpoint, {"", 0}}},
        {"StepOver", {DISPID_StepOver, {}}},
        {"StepInto", {DISPID_StepInto, {}}},
        {"StepOut", {DISPID_StepOut, {}}},
        {"Exit", {DISPID_Exit, {}}},
        {"StartDebugging", {DISPID_StartDebugging, {}}},
        {"Restart", {DISPID_Restart, {}}},
        {"StopDebugging", {DISPID_StopDebugging, {}}},
        {"Break", {DISPID_Break, {}}},
        {"GetValue \"zähler[2]\"", {DISPID_GetValue, {"zähler[2]"}}},
        {"AddWatchVariable counter", {DISPID_AddWatchVariable, {"counter"}}},
        {"RemoveWatchVariable \"a\\tb\\\"c\\\"\"", {DISPID_RemoveWatchVariable, {"a\tb\"c\""}}},
        {"GoToSelection", {DISPID_GoToSelection, {}}},
        {"Init \"\"", {DISPID_Init, {""}}},
        {"RequestA", {DISPID_RequestA, {}}},
        {"TextRequestA \"\\u20AC 5\"", {DISPID_TextRequestA, {"€ 5"}}},
        {"RequestB", {DISPID_RequestB, {}}},
        {"TextRequestB \"\"", {DISPID_TextRequestB, {""}}},
        {"RequestC", {DISPID_RequestC, {}}},
        {"TextRequestC 😀", {DISPID_TextRequestC, {"😀"}}},
    };
    std::vector<RecordedEvent> expected;
    for (const EventCase& c : cases) {
        // Nothing waits between the lines: signals from one connection arrive in the order sent,
        // so the whole list can be compared at the end.
        standin.Send(c.line);
        expected.push_back(c.expected);
    }
    ASSERT_TRUE(sink.WaitForEvents(expected.size())) << testing::PrintToString(standin.Errors());
    EXPECT_EQ(sink.Events(), expected);
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(EcDebugProxyTest, OnlyTheEditorsConnectionIsHeard) {
    MakeBridge();
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);
    RecordingSink& sink = NewSink();
    ASSERT_EQ(Advise(proxy, sink), com::S_OK);

    // The same signals from a shell and from another connection of this process.
    const auto emitted =
        test_support::RunProcess(GdbusPath(), {"emit", "--session", "--object-path", "/io/pontiva/EcDebug", "--signal",
                                               "io.pontiva.IEcDebugEvents.AddBreakpoint", "'intruder.c'", "13"});
    // If gdbus failed, no foreign signal would be sent and the test would pass without testing
    // anything.
    ASSERT_EQ(emitted.exitCode, 0) << emitted.err;
    ASSERT_EQ(test_support::RunProcess(GdbusPath(), {"emit", "--session", "--object-path", "/io/pontiva/EcDebug",
                                                     "--signal", "io.pontiva.IEcDebugEvents.StopDebugging"})
                  .exitCode,
              0);
    TestConnection intruder;
    intruder.Emit(QStringLiteral("Break"), {});
    intruder.Emit(QStringLiteral("GetValue"), {QStringLiteral("secret")});

    // The editor's own signal, sent after them, arrives; theirs never did.
    standin.Send("AddBreakpoint motor.c 42");
    ASSERT_TRUE(sink.WaitForEvents(1));
    standin.Send("StepOut");
    ASSERT_TRUE(sink.WaitForEvents(2));
    // The list must match exactly. A foreign signal that was accepted would stand in it ahead of
    // the editor's, because the foreign ones were sent first.
    EXPECT_THAT(sink.Events(), ElementsAre(RecordedEvent{editor::DISPID_AddBreakpoint, {"motor.c", 42}},
                                           RecordedEvent{editor::DISPID_StepOut, {}}));
}

TEST_F(EcDebugProxyTest, SignalsThatDoNotFitTheEventTableAreIgnoredAndLogged) {
    MakeBridge();
    TestConnection editorConnection;  // plays the editor: it owns the name and emits what it likes
    ASSERT_TRUE(editorConnection.OwnEditorName());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);
    RecordingSink& sink = NewSink();
    ASSERT_EQ(Advise(proxy, sink), com::S_OK);

    // Swapped arguments give the signature (is). The next two signals have one argument too few,
    // (s), and one too many, (si) where GetValue takes (s).
    editorConnection.Emit(QStringLiteral("AddBreakpoint"), {42, QStringLiteral("motor.c")});
    editorConnection.Emit(QStringLiteral("AddBreakpoint"), {QStringLiteral("motor.c")});
    editorConnection.Emit(QStringLiteral("GetValue"), {QStringLiteral("x"), 1});
    // An unsigned 1 travels as u, and StepOver takes no argument at all.
    editorConnection.Emit(QStringLiteral("StepOver"), {1u});
    editorConnection.Emit(QStringLiteral("Reformat"), {});
    // Right event, other interface or other object: not the editor's events.
    editorConnection.Emit(QStringLiteral("StepOver"), {}, QStringLiteral("io.pontiva.Other"));
    editorConnection.Emit(QStringLiteral("StepOver"), {}, Q(editor::bus::kEcDebugEventsInterface),
                          QStringLiteral("/io/pontiva/Other"));
    // The one signal that fits comes last, so its arrival shows that those before it on the same
    // connection have been dealt with.
    editorConnection.Emit(QStringLiteral("AddBreakpoint"), {QStringLiteral("motor.c"), 7});

    ASSERT_TRUE(sink.WaitForEvents(1));
    EXPECT_THAT(sink.Events(), ElementsAre(RecordedEvent{editor::DISPID_AddBreakpoint, {"motor.c", 7}}));
    const std::string from = " from " + editorConnection.UniqueName() + ": ";
    // Five of the seven unfit signals are looked up; for the two with another interface or path
    // only the sink is checked.
    for (const std::string& ignored :
         {"AddBreakpoint(is)" + from + "expected (si)", "AddBreakpoint(s)" + from + "expected (si)",
          "GetValue(si)" + from + "expected (s)", "StepOver(u)" + from + "expected ()",
          "Reformat()" + from + "no such event"})
        EXPECT_TRUE(log_.Contains("EcDebugBusProxy: ignored signal " + ignored))
            << ignored << "\n"
            << testing::PrintToString(log_.Lines());
}

// A flood of ignored signals costs a few log lines a second: within a second the first ones are
// logged one by one, the rest counted, and the count comes with the next one after that second.
TEST_F(EcDebugProxyTest, AFloodOfIgnoredSignalsIsLoggedOncePerSecondWithACount) {
    MakeBridge();
    TestConnection editorConnection;
    ASSERT_TRUE(editorConnection.OwnEditorName());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);
    RecordingSink& sink = NewSink();
    ASSERT_EQ(Advise(proxy, sink), com::S_OK);

    constexpr int kFlood = 500;
    // The test's clock stands still here, so all 500 signals fall within one second however long
    // the sending takes.
    for (int i = 0; i < kFlood; ++i) editorConnection.Emit(QStringLiteral("StepOver"), {1u});
    editorConnection.Emit(QStringLiteral("StepOver"), {});  // in order behind the flood
    ASSERT_TRUE(sink.WaitForEvents(1));
    auto countLines = [&](const std::string& part) {
        const auto lines = log_.Lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    // Matches the lines for single signals only. The line with the count is worded differently, so
    // the two tallies do not mix.
    const std::string one = "EcDebugBusProxy: ignored signal StepOver(u) from " + editorConnection.UniqueName();
    const int perSecond = editor::bus::EventSubscription::kIgnoredLinesPerSecond;
    // All within one second of the clock: the first ones one by one, the rest only counted.
    EXPECT_EQ(countLines(one), perSecond);
    // Of the 500 signals, perSecond got a line of their own and the rest are counted. The valid
    // StepOver behind them is not part of the number.
    const std::string count =
        std::to_string(kFlood - perSecond) + " more signals ignored within a second; the last: StepOver(u) from";
    // Only a further ignored signal brings the count, so it must still be missing here.
    EXPECT_EQ(countLines(count), 0);
    // A second later the next ignored signal brings the count, then is logged itself.
    clockMs_ += 1000;
    editorConnection.Emit(QStringLiteral("StepOver"), {2u});
    editorConnection.Emit(QStringLiteral("StepOver"), {});
    ASSERT_TRUE(sink.WaitForEvents(2));
    EXPECT_EQ(countLines(count), 1) << testing::PrintToString(log_.Lines());
    // The signal after the pause adds one line to those the flood left; its value is 2 instead of
    // 1, but the signature is the same.
    EXPECT_EQ(countLines(one), perSecond + 1);
}

// The editor's bus name passing to another connection while Pontiva hears the first is logged
// when it happens, and told to the owner of the bridge; so is the first editor giving it up and
// taking it back.
TEST_F(EcDebugProxyTest, TheEditorsNameChangingOwnerIsLoggedAndToldWhenItHappens) {
    MakeBridge();
    auto first = std::make_unique<TestConnection>();
    ASSERT_TRUE(first->OwnEditorName());
    const std::string heard = first->UniqueName();
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);
    RecordingSink& sink = NewSink();
    ASSERT_EQ(Advise(proxy, sink), com::S_OK);
    auto changes = [&] {
        std::lock_guard lock(changesMutex_);
        return changes_;
    };

    TestConnection second;
    // The name is given up before the other connection takes it, which makes two changes: first to
    // no owner, told as an empty text, then to the second connection.
    ASSERT_TRUE(first->GiveUpEditorName());
    ASSERT_TRUE(second.OwnEditorName());
    const std::string name(editor::bus::kEcDebugService);
    // Other connections may take and leave names meanwhile (they are told too); these two come first.
    EXPECT_TRUE(log_.WaitFor(
        {"EcDebugBusBridge: the editor " + heard + " gave up the bus name " + name + "; Pontiva hears no editor"}))
        << testing::PrintToString(log_.Lines());
    EXPECT_TRUE(log_.WaitFor({"EcDebugBusBridge: the bus name " + name + " passed to " + second.UniqueName() +
                              "; Pontiva hears and calls only the editor " + heard + ", not the new one"}))
        << testing::PrintToString(log_.Lines());
    // The callback logs before it stores the pair, so finding both lines above does not yet mean
    // that changes_ has two entries.
    ASSERT_TRUE(test_support::WaitUntil([&] { return changes().size() >= 2; })) << testing::PrintToString(log_.Lines());
    const auto told = changes();
    EXPECT_EQ(std::vector(told.begin(), told.begin() + 2),
              (std::vector<std::pair<std::string, std::string>>{{heard, ""}, {heard, second.UniqueName()}}))
        << testing::PrintToString(log_.Lines());
}

TEST_F(EcDebugProxyTest, AfterUnadviseASinkHearsNothingAndIsReleased) {
    MakeBridge();
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);
    RecordingSink& leaving = NewSink();
    RecordingSink& staying = NewSink();
    std::uint32_t leavingCookie = 0;
    ASSERT_EQ(Advise(proxy, leaving, &leavingCookie), com::S_OK);
    ASSERT_EQ(Advise(proxy, staying), com::S_OK);
    EXPECT_EQ(leaving.References(), 1u);

    standin.Send("RequestA");
    ASSERT_TRUE(leaving.WaitForEvents(1));
    ASSERT_TRUE(staying.WaitForEvents(1));
    EXPECT_EQ(Unadvise(leavingCookie), com::S_OK);
    // The reference must be back when Unadvise() returns, not at some later event.
    EXPECT_EQ(leaving.References(), 0u);
    standin.Send("RequestB");
    // The staying sink shows that RequestB was delivered, so the other sink's count is not simply
    // read too early.
    ASSERT_TRUE(staying.WaitForEvents(2));
    EXPECT_EQ(leaving.Events().size(), 1u);

    // Releasing the last reference ends the remaining subscription too.
    advised_.clear();
    // No Unadvise() is called for the staying sink. advised_ held a reference to the connection
    // point and proxies_ one to the proxy, so both lists have to be emptied before the
    // subscription can end this way.
    proxies_.clear();
    EXPECT_EQ(staying.References(), 0u);
}

TEST_F(EcDebugProxyTest, ASinkMayUnadviseFromInsideItsOwnEvent) {
    MakeBridge();
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    IEcDebug* proxy = CreateOrFail();
    ASSERT_NE(proxy, nullptr);

    // Ends its own subscription while an event is being delivered to it, and then still records
    // that event.
    struct SelfRemovingSink : RecordingSink {
        com::IConnectionPoint* point = nullptr;
        std::uint32_t cookie = 0;
        com::HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID lcid, std::uint16_t flags,
                            com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* excepInfo,
                            std::uint32_t* argErr) override {
            // The pointer is cleared before Unadvise() runs, so neither a further event nor the
            // clean-up below unsubscribes a second time.
            if (point) std::exchange(point, nullptr)->Unadvise(cookie);
            return RecordingSink::Invoke(id, iid, lcid, flags, params, result, excepInfo, argErr);
        }
    } sink;
    // The fixture's Advise() is not used, because the sink needs the point itself and must not be
    // left in advised_: it no longer exists when TearDown() runs.
    ComPtr<com::IConnectionPoint> point;
    ComPtr<IEcDebug>(proxy)
        .As<com::IConnectionPointContainer>(com::IID_IConnectionPointContainer)
        ->FindConnectionPoint(editor::DIID__IEcDebugEvents, point.Put());
    ASSERT_EQ(point->Advise(&sink, &sink.cookie), com::S_OK);
    // Set only after Advise() has filled in the cookie, since Invoke() uses both. The pointer is
    // borrowed from the ComPtr above.
    sink.point = point.Get();
    RecordingSink& witness = NewSink();
    ASSERT_EQ(Advise(proxy, witness), com::S_OK);

    standin.Send("Break");
    standin.Send("Restart");
    // Kept instead of asserted at once, because a failed assertion would leave the body and skip
    // the clean-up on the next line.
    const bool arrived = witness.WaitForEvents(2);
    if (sink.point) sink.point->Unadvise(sink.cookie);  // the sink dies with this test body
    ASSERT_TRUE(arrived);
    // Break is recorded although the sink had just unsubscribed; Restart comes later and must not
    // be.
    EXPECT_EQ(sink.Events().size(), 1u);
    EXPECT_EQ(sink.References(), 0u);
}

TEST_F(EcDebugProxyTest, AfterTheBridgeIsGoneProxiesAnswerDisconnected) {
    MakeBridge();
    StandinProcess standin;
    ASSERT_TRUE(standin.Ready());
    ComPtr<IEcDebug> proxy(CreateOrFail());
    RecordingSink& sink = NewSink();
    ASSERT_EQ(Advise(proxy.Get(), sink), com::S_OK);
    // A proxy and a subscription still exist here, so the bridge itself has to let go of the sink.
    // TearDown() later calls Unadvise() on a point whose bridge is gone.
    bridge_.reset();
    EXPECT_EQ(sink.References(), 0u);
    EXPECT_EQ(proxy->TargetHalted(), com::RPC_E_DISCONNECTED);
    ComPtr<IEcDebug> another;
    // The editor is still running, but without the bridge nothing leads CoCreateInstance to it.
    EXPECT_EQ(Create(&another), com::REGDB_E_CLASSNOTREG);
}

// ---- Activation ------------------------------------------------------------------------------

TEST(EcDebugActivation, AnEditorThatIsNotRunningButActivatableIsStarted) {
    // A bus of its own, so that no editor from another test can already hold the name.
    PrivateBus bus;
    ASSERT_TRUE(bus.Ready());
    // Declared before the bridge, whose callback refers to it, so that it is destroyed later.
    LogLines log;
    editor::bus::EcDebugBusOptions options;
    options.busAddress = bus.Address();
    options.log = [&log](const std::string& line) { log.Add(line); };
    editor::bus::EcDebugBusBridge bridge(options);
    ASSERT_TRUE(bridge.Connected());

    ComPtr<IEcDebug> proxy;
    // No resolver is installed here, so the bridge is asked directly. The test has started no
    // editor, so success means that one was started on request.
    ASSERT_EQ(bridge.CreateEditorObject(editor::IID_IEcDebug, proxy.PutVoid()), com::S_OK)
        << testing::PrintToString(log.Lines());
    EXPECT_EQ(proxy->TargetHalted(), com::S_OK);
    EXPECT_TRUE(log.Lines().empty()) << testing::PrintToString(log.Lines());

    // End the editor the daemon started (it would also end on its own once the daemon is gone).
    const QString name = QStringLiteral("dbus-test-activation");
    {
        QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), name);
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        ask.setArguments({Q(editor::bus::kEcDebugService)});
        const QDBusMessage pid = connection.call(ask, QDBus::Block, 10000);
        // An error reply carries no process id, so its arguments may be read only after this
        // check.
        ASSERT_EQ(pid.type(), QDBusMessage::ReplyMessage) << pid.errorMessage().toStdString();
        ::kill(static_cast<pid_t>(pid.arguments().at(0).toUInt()), SIGTERM);
    }
    QDBusConnection::disconnectFromBus(name);
}

}  // namespace

#include "editor/bus/ec_debug_bus_bridge.h"

#include <QCoreApplication>
#include <mutex>

#include "editor/bus/ec_debug_proxy.h"
#include "editor/bus/editor_bus.h"
#include "editor/ec_debug.h"

namespace editor::bus {
namespace {

// QtDBus needs an application object. One made here lives until the process ends: Qt cannot
// create a second one after the first is gone, and other bridges may follow.
void EnsureCoreApplication() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "pontiva";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

}  // namespace

EcDebugBusBridge::EcDebugBusBridge(EcDebugBusOptions options) {
    EnsureCoreApplication();
    bus_ = std::make_shared<EditorBus>(std::move(options));
}

EcDebugBusBridge::~EcDebugBusBridge() {
    if (installedResolver_) com::SetLocalServerResolver(nullptr);
    bus_->Close();
}

bool EcDebugBusBridge::Connected() const { return bus_->Connected(); }

std::string EcDebugBusBridge::UniqueName() const { return bus_->UniqueName(); }

void EcDebugBusBridge::InstallResolver() {
    // The resolver holds the bus weakly: once the bridge is gone it serves nobody.
    std::weak_ptr<EditorBus> weak = bus_;
    com::SetLocalServerResolver([weak](const com::CLSID& clsid, const com::IID& iid, void** object) -> com::HRESULT {
        if (object) *object = nullptr;
        if (clsid != editor::CLSID_EcDebug) return com::REGDB_E_CLASSNOTREG;
        std::shared_ptr<EditorBus> bus = weak.lock();
        if (!bus) return com::REGDB_E_CLASSNOTREG;
        const std::string editor = bus->FindEditor();
        if (editor.empty()) return com::REGDB_E_CLASSNOTREG;
        return EcDebugBusProxy::Create(std::move(bus), editor, iid, object);
    });
    installedResolver_ = true;
}

com::HRESULT EcDebugBusBridge::CreateEditorObject(const com::IID& iid, void** object) {
    if (!object) return com::E_POINTER;
    *object = nullptr;
    const std::string editor = bus_->FindEditor();
    if (editor.empty()) return com::REGDB_E_CLASSNOTREG;
    return EcDebugBusProxy::Create(bus_, editor, iid, object);
}

}  // namespace editor::bus

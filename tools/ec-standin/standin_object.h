// The stand-in editor's debug object on the bus: answers every IEcDebug method (S_OK, or the
// HRESULT chosen by option, or never for a hanging method), prints each call as one line, and
// describes both interfaces for introspection. Runs on the thread of the Qt event loop.
#pragma once

#include <QDBusVirtualObject>
#include <functional>
#include <string>

#include "tools/ec-standin/script_runner.h"
#include "tools/ec-standin/standin_options.h"

namespace ecstandin {

// The introspection data of the object: io.pontiva.IEcDebug and io.pontiva.IEcDebugEvents.
QString EcDebugIntrospection();

class StandinObject : public QDBusVirtualObject {
public:
    // `printCall` receives each call in FormatCall's form; `calls` hears of it afterwards. Both
    // must outlive the object.
    StandinObject(const StandinOptions& options, CallLog& calls, std::function<void(const std::string&)> printCall);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    const StandinOptions& options_;
    CallLog& calls_;
    std::function<void(const std::string&)> printCall_;
};

}  // namespace ecstandin

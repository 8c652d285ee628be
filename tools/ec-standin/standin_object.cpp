/*
 * Answers debug method calls arriving over D-Bus and describes the object's interfaces as XML.
 * Both sides work from the same bus tables, so the description and the signature check in
 * handleMessage agree. An accepted call is unpacked into ScriptValues, printed, recorded in the
 * CallLog for the script's waits, and then answered or deliberately left hanging as the options
 * say. A refused call gets an error reply and is neither printed nor recorded.
 */
#include "tools/ec-standin/standin_object.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMetaType>
#include <QVariant>
#include <string_view>

#include "editor/bus/ec_debug_bus_names.h"
#include "tools/ec-standin/script_line.h"

namespace ecstandin {
namespace {

namespace bus = editor::bus;

// Passes the length explicitly, because a string_view need not end in a NUL.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// "<arg name="file" type="s" direction="in"/>" lines for a signature and its names.
QString Args(std::string_view signature, std::string_view names, bool withDirection) {
    QString out;
    const QStringList parts = Q(names).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Pairs the letters of the signature with the space-separated names: si with file line gives
    // file of type s and line of type i. A letter without a name gets its zero-based index, such
    // as arg1 for the second.
    for (std::size_t i = 0; i < signature.size(); ++i) {
        const QString name = static_cast<qsizetype>(i) < parts.size() ? parts[static_cast<qsizetype>(i)]
                                                                      : QStringLiteral("arg%1").arg(i);
        // The three values are filled in by a single arg call, so a percent sign inside a name is
        // not taken for a placeholder.
        out += QStringLiteral("      <arg name=\"%1\" type=\"%2\"%3/>\n")
                   .arg(name, QString(QLatin1Char(signature[i])),
                        withDirection ? QStringLiteral(" direction=\"in\"") : QString());
    }
    return out;
}

}  // namespace

QString EcDebugIntrospection() {
    QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(Q(bus::kEcDebugInterface));
    for (const bus::BusMethod& m : bus::kEcDebugMethods) {
        xml += QStringLiteral("    <method name=\"%1\">\n").arg(Q(m.name));
        xml += Args(m.signature, m.argNames, true);
        // The tables list only the inputs. This result is added to each method and matches the
        // 32-bit number that handleMessage replies with.
        xml += QStringLiteral("      <arg name=\"hr\" type=\"i\" direction=\"out\"/>\n    </method>\n");
    }
    xml += QStringLiteral("  </interface>\n  <interface name=\"%1\">\n").arg(Q(bus::kEcDebugEventsInterface));
    for (const bus::BusEvent& e : bus::kEcDebugEvents) {
        xml += QStringLiteral("    <signal name=\"%1\">\n").arg(Q(e.name));
        // Signal arguments carry no direction, since in D-Bus they can only go out from the
        // sender.
        xml += Args(e.signature, e.argNames, false);
        xml += QStringLiteral("    </signal>\n");
    }
    xml += QStringLiteral("  </interface>\n");
    return xml;
}

StandinObject::StandinObject(const StandinOptions& options, CallLog& calls,
                             std::function<void(const std::string&)> printCall)
    : options_(options), calls_(calls), printCall_(std::move(printCall)) {}

QString StandinObject::introspect(const QString& path) const {
    return path == Q(bus::kEcDebugPath) ? EcDebugIntrospection() : QString();
}

// Returning false tells Qt that the message was not handled here. True means it was dealt with,
// which includes calls refused with an error and calls left unanswered on purpose.
bool StandinObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage || message.path() != Q(bus::kEcDebugPath)) return false;
    // D-Bus allows a call to leave out the interface, and then the method name alone decides.
    if (!message.interface().isEmpty() && message.interface() != Q(bus::kEcDebugInterface)) return false;
    const std::string member = message.member().toStdString();
    const bus::BusMethod* method = bus::FindBusMethod(member);
    if (!method) return false;
    auto refuse = [&](const QString& why) {
        connection.send(message.createErrorReply(QDBusError::InvalidArgs, why));
        return true;
    };
    // Once the signatures match, the argument count and basic types are settled, so the loop below
    // can index by signature letter.
    if (message.signature() != Q(method->signature))
        return refuse(
            QStringLiteral("%1 takes (%2), not (%3)").arg(message.member(), Q(method->signature), message.signature()));

    std::vector<ScriptValue> values;
    const QList<QVariant> arguments = message.arguments();
    for (std::size_t i = 0; i < method->signature.size(); ++i) {
        QVariant value = arguments.value(static_cast<qsizetype>(i));
        // The signature only says v, not what the variant holds, so the content is unwrapped and
        // its type tested below. A variant holding a double is refused, for instance.
        if (method->signature[i] == 'v') value = qvariant_cast<QDBusVariant>(value).variant();
        if (value.metaType().id() == QMetaType::QString)
            values.emplace_back(value.toString().toStdString());
        else if (value.metaType().id() == QMetaType::Int)
            values.emplace_back(static_cast<std::int32_t>(value.toInt()));
        else
            return refuse(QStringLiteral("%1: the value must hold a text (s) or a number (i)").arg(message.member()));
    }
    // Printing comes before recording because Record may wake a script waiting for this call. In
    // the other order the script could go on before the call's line was out.
    printCall_(FormatCall(member, values));
    calls_.Record(member);

    // By now the call has been printed and recorded, so a script's wait for a hanging method still
    // succeeds.
    if (options_.hang.count(member)) return true;  // never answered: the caller's wait runs out
    std::int32_t hr = 0;
    // Methods without an entry are answered with 0, which is S_OK.
    if (auto it = options_.results.find(member); it != options_.results.end()) hr = it->second;
    connection.send(message.createReply(QVariant::fromValue(hr)));
    return true;
}

}  // namespace ecstandin

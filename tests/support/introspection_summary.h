// D-Bus introspection data reduced to what a caller depends on, one line per member, sorted:
// "method NAME(in TYPE NAME, ..., out TYPE, ...)" (inputs first, each kind in its order), "signal NAME(TYPE NAME,
// ...)", "property NAME TYPE ACCESS". The names of output arguments, annotations, comments and the standard interfaces
// (org.freedesktop.DBus.*) are left out, so that a running object and a shipped file compare equal
// when they mean the same. Header only; needs Qt Core.
#pragma once

#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

namespace test_support {

// The summary of `interfaceName` in `xml`, or "" when the XML lacks it. Unparseable XML gives
// "error: ..." so that a comparison shows the reason.
inline QString IntrospectionSummary(const QString& xml, const QString& interfaceName) {
    QXmlStreamReader reader(xml);
    QStringList lines;
    bool inInterface = false;
    QString member;
    QStringList args, outs;
    const auto finish = [&] {
        if (!member.isEmpty())
            lines.append(member + QLatin1Char('(') + (args + outs).join(QStringLiteral(", ")) + QLatin1Char(')'));
        member.clear();
        args.clear();
        outs.clear();
    };
    while (!reader.atEnd()) {
        reader.readNext();
        const QString name = reader.name().toString();
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.isStartElement()) {
            if (name == QLatin1String("interface")) {
                inInterface = attributes.value(QLatin1String("name")) == interfaceName;
            } else if (inInterface && (name == QLatin1String("method") || name == QLatin1String("signal"))) {
                member = name + QLatin1Char(' ') + attributes.value(QLatin1String("name")).toString();
            } else if (inInterface && name == QLatin1String("arg") && !member.isEmpty()) {
                const QString type = attributes.value(QLatin1String("type")).toString();
                const bool isSignal = member.startsWith(QLatin1String("signal"));
                const bool out = !isSignal && attributes.value(QLatin1String("direction")) == QLatin1String("out");
                QString arg = isSignal ? type : (out ? QStringLiteral("out ") : QStringLiteral("in ")) + type;
                if (!out) arg += QLatin1Char(' ') + attributes.value(QLatin1String("name")).toString();
                (out ? outs : args).append(arg);
            } else if (inInterface && name == QLatin1String("property")) {
                lines.append(QStringLiteral("property %1 %2 %3")
                                 .arg(attributes.value(QLatin1String("name")).toString(),
                                      attributes.value(QLatin1String("type")).toString(),
                                      attributes.value(QLatin1String("access")).toString()));
            }
        } else if (reader.isEndElement()) {
            if (name == QLatin1String("method") || name == QLatin1String("signal")) finish();
            if (name == QLatin1String("interface")) inInterface = false;
        }
    }
    if (reader.hasError()) return QStringLiteral("error: ") + reader.errorString();
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace test_support

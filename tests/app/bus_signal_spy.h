// Collects the texts of a D-Bus signal with one or two string arguments (tests). GUI thread.
#pragma once

#include <atomic>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace apptest {

class BusSignalSpy : public QObject {
    Q_OBJECT

public slots:
    void OnText(const QString& text) { texts << text; }
    // For a signal with two strings (PromptShown): both, joined by a line break.
    void OnTwoTexts(const QString& first, const QString& second) {
        texts << first + QLatin1Char('\n') + second;
        ++count;
    }

    // org.freedesktop.DBus.Properties.PropertiesChanged: the changed properties of each signal.
    void OnPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
        if (interface == QLatin1String("io.pontiva.Pontiva")) changes << changed;
    }

public:
    QStringList texts;
    QList<QVariantMap> changes;
    std::atomic<int> count{0};  // OnTwoTexts calls, readable from other threads
};

}  // namespace apptest

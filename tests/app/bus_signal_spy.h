// Collects the texts of a D-Bus signal with one string argument (tests). GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace apptest {

class BusSignalSpy : public QObject {
    Q_OBJECT

public slots:
    void OnText(const QString& text) { texts << text; }

public:
    QStringList texts;
};

}  // namespace apptest

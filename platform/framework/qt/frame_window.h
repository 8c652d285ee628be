// CFrameWnd: the framework's main window, as the document template and the application see it.
// The program derives its main frame from it; the frame creates itself from the program's
// resources and shows the view the template made for it.
//
// Threads: a widget of the GUI thread.
#pragma once

#include <QMainWindow>

#include "platform/framework/win_types.h"

class DocumentView;

class CFrameWnd : public QMainWindow {
    Q_OBJECT

public:
    explicit CFrameWnd(QWidget* parent = nullptr);
    ~CFrameWnd() override;

    // Creates the window from resource `resourceId` (menu, icon, status bar). FALSE when it
    // cannot be created.
    virtual BOOL LoadFrame(unsigned resourceId) = 0;
    // The view that the template made for the frame (a widget); the frame takes it over.
    virtual void SetActiveView(DocumentView* view) = 0;
    virtual DocumentView* GetActiveView() const = 0;

signals:
    // The window accepted its close request; the application's event loop ends on it.
    void Closed();
};

// LogDocumentView: what the log document needs of a view that shows it, on either window system.
#pragma once

class LogDocumentView {
public:
    virtual ~LogDocumentView() = default;

    // Whether the calling thread is the view's own (the GUI thread). Any thread.
    virtual bool OnViewThread() const = 0;
    // Brings the view up to date with the document now. The view's thread.
    virtual void OnUpdate() = 0;
    // Has OnUpdate run on the view's thread soon; requests before it runs are merged. Any thread.
    virtual void QueueUpdate() = 0;
};

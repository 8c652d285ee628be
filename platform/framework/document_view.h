// DocumentView: what the framework's document template needs of a program's view. The view is
// also a widget of the frame that shows it; the frame takes it over.
//
// Threads: GUI thread only.
#pragma once

class DocumentView {
public:
    virtual ~DocumentView() = default;

    // Runs once the document is (re-)initialised, before the view is first shown.
    virtual void OnInitialUpdate() = 0;
};

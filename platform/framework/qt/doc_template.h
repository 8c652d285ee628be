// SingleDocTemplate: the framework's single-document set-up over the Qt frame window
// (platform/framework/single_doc_template.h).
//
// Threads: GUI thread only.
#pragma once

#include "platform/framework/qt/frame_window.h"
#include "platform/framework/single_doc_template.h"

class SingleDocTemplate : public BasicSingleDocTemplate<CFrameWnd> {
public:
    using BasicSingleDocTemplate::BasicSingleDocTemplate;
};

// SingleDocTemplate: the framework's single-document set-up over the Win32 frame window
// (platform/framework/single_doc_template.h).
//
// Threads: GUI thread only.
#pragma once

#include "platform/framework/single_doc_template.h"
#include "platform/framework/win32/frame_window.h"

class SingleDocTemplate : public BasicSingleDocTemplate<CFrameWnd> {
public:
    using BasicSingleDocTemplate::BasicSingleDocTemplate;
};

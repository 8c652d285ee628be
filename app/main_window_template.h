// The single-document template of Pontiva's window: the log document, the main frame and the log
// view, made in the framework's order. Start-up, the tests and the benchmarks all build the window
// through it, so they all get the window the program has.
//
// Threads: GUI thread only.
#pragma once

#include <memory>

#include "app/doc_template.h"

namespace platform {
class DesktopServices;
}

// The template (resource 128); `desktop` shows the frame's prompts and must outlive it.
std::unique_ptr<CSingleDocTemplate> MakeMainWindowTemplate(platform::DesktopServices& desktop);

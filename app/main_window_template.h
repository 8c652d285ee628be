// The single-document template of Pontiva's window: the log document, the main frame and the log
// view, made in the framework's order. Start-up, the tests and the benchmarks all build the window
// through it, so they all get the window the program has.
//
// Threads: GUI thread only.
#pragma once

#include <memory>

#include "platform/framework/qt/doc_template.h"

class CMainFrame;
class CVevazIdezovDoc;

namespace platform {
class DesktopServices;
}

// The template (resource 128); `desktop` shows the frame's prompts and must outlive it.
std::unique_ptr<SingleDocTemplate> MakeMainWindowTemplate(platform::DesktopServices& desktop);

// The template's document and main frame as Pontiva's types; null before the first
// OpenDocumentFile.
CVevazIdezovDoc* MainDocument(const SingleDocTemplate& docTemplate);
CMainFrame* MainFrame(const SingleDocTemplate& docTemplate);

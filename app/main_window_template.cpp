/*
 * Hands the framework template the factories for the window's document, frame and view, and casts
 * its base pointers back to those types.
 */
#include "app/main_window_template.h"

#include "app/log_document.h"
#include "app/log_view.h"
#include "app/main_frame.h"
#include "app/resources.h"

std::unique_ptr<SingleDocTemplate> MakeMainWindowTemplate(platform::DesktopServices& desktop) {
    return std::make_unique<SingleDocTemplate>(
        res::IDR_MAINFRAME, [] { return std::make_unique<CVevazIdezovDoc>(); },
        [&desktop] { return std::make_unique<CMainFrame>(desktop); },
        [](CDocument& document, CFrameWnd& frame) {
            // The unchecked cast holds because the first factory makes only this document type.
            return new CVevazIdezovView(static_cast<CVevazIdezovDoc*>(&document), &frame);
        });
}

// A static_cast keeps null as null.
CVevazIdezovDoc* MainDocument(const SingleDocTemplate& docTemplate) {
    return static_cast<CVevazIdezovDoc*>(docTemplate.Document());
}

CMainFrame* MainFrame(const SingleDocTemplate& docTemplate) { return static_cast<CMainFrame*>(docTemplate.Frame()); }

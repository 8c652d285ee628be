// SingleDocTemplate: the framework's single-document set-up. It makes the one document, the main
// frame and the view on the first "new" or "open", and re-initialises the document in place on
// every later one. It owns the document and the frame (which owns the view).
//
// Threads: GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/framework/string_table.h"

class CDocument;
class CFrameWnd;
class DocumentView;

class SingleDocTemplate {
public:
    using DocumentFactory = std::function<std::unique_ptr<CDocument>()>;
    using FrameFactory = std::function<std::unique_ptr<CFrameWnd>()>;
    // Makes the view of `document` inside `frame` (the frame takes it over).
    using ViewFactory = std::function<DocumentView*(CDocument& document, CFrameWnd& frame)>;

    // `resourceId` names the template's strings, menu and icon (128).
    SingleDocTemplate(unsigned resourceId, DocumentFactory document, FrameFactory frame, ViewFactory view);
    // CloseAllDocuments().
    ~SingleDocTemplate();
    SingleDocTemplate(const SingleDocTemplate&) = delete;
    SingleDocTemplate& operator=(const SingleDocTemplate&) = delete;

    // A new document (`path` null) or the file `path`: the first call creates document, frame and
    // view (the window stays hidden until start-up shows it); later calls re-initialise the
    // document in place (OnNewDocument) and run the view's initial update. Null on failure: the
    // frame could not be created, or the file cannot be read (the document has no file format of
    // its own; a readable file opens as an empty log).
    CDocument* OpenDocumentFile(const char* path);

    // Destroys the frame (its view, controller, client and session thread with it), then the
    // document.
    void CloseAllDocuments();

    CDocument* Document() const { return document_.get(); }
    CFrameWnd* Frame() const { return frame_.get(); }

    // Reads the template's string (number `resourceId`) from `strings`; AddDocTemplate does it.
    void LoadTemplate(StringTable strings);
    // Part `index` of the template's string ("\n"-separated): 0 window title, 1 document name,
    // 2 new-file name, 3 filter, 4 extension, 5 registry file type, 6 its name. Empty before
    // LoadTemplate.
    std::string GetDocString(int index) const;

private:
    const unsigned resourceId_;
    DocumentFactory makeDocument_;
    FrameFactory makeFrame_;
    ViewFactory makeView_;
    std::string docStrings_;
    std::unique_ptr<CDocument> document_;
    std::unique_ptr<CFrameWnd> frame_;
};

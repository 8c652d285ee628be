// BasicSingleDocTemplate: the framework's single-document set-up, the same for every window
// system; each system's template (qt/doc_template.h, win32/doc_template.h) is this one over its
// own frame window. It makes the one document, the main frame and the view on the first "new" or
// "open", and re-initialises the document in place on every later one. It owns the document and
// the frame (which owns the view).
//
// `FrameWindow` has LoadFrame(resourceId) -> BOOL, SetActiveView(DocumentView*) and GetActiveView().
//
// Threads: GUI thread only.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/framework/document.h"
#include "platform/framework/document_view.h"
#include "platform/framework/string_table.h"

template <class FrameWindow>
class BasicSingleDocTemplate {
public:
    using DocumentFactory = std::function<std::unique_ptr<CDocument>()>;
    using FrameFactory = std::function<std::unique_ptr<FrameWindow>()>;
    // Makes the view of `document` inside `frame` (the frame takes it over).
    using ViewFactory = std::function<DocumentView*(CDocument& document, FrameWindow& frame)>;

    // `resourceId` names the template's strings, menu and icon (128).
    BasicSingleDocTemplate(unsigned resourceId, DocumentFactory document, FrameFactory frame, ViewFactory view)
        : resourceId_(resourceId),
          makeDocument_(std::move(document)),
          makeFrame_(std::move(frame)),
          makeView_(std::move(view)) {}
    // CloseAllDocuments().
    ~BasicSingleDocTemplate() { CloseAllDocuments(); }
    BasicSingleDocTemplate(const BasicSingleDocTemplate&) = delete;
    BasicSingleDocTemplate& operator=(const BasicSingleDocTemplate&) = delete;

    // A new document (`path` null) or the file `path`: the first call creates document, frame and
    // view (the window stays hidden until start-up shows it); later calls re-initialise the
    // document in place (OnNewDocument) and run the view's initial update. Null on failure: the
    // frame could not be created, or the file cannot be read (the document has no file format of
    // its own; a readable file opens as an empty log).
    CDocument* OpenDocumentFile(const char* path) {
        if (path != nullptr && !std::ifstream(path).good()) return nullptr;
        if (!document_) {
            auto document = makeDocument_();
            auto frame = makeFrame_();
            if (!document || !frame || !frame->LoadFrame(resourceId_)) return nullptr;
            DocumentView* view = makeView_(*document, *frame);
            if (view == nullptr) return nullptr;
            frame->SetActiveView(view);
            document_ = std::move(document);
            frame_ = std::move(frame);
        }
        if (!document_->OnNewDocument()) return nullptr;
        if (DocumentView* view = frame_->GetActiveView()) view->OnInitialUpdate();
        return document_.get();
    }

    // Destroys the frame (its view, controller, client and session thread with it), then the
    // document.
    void CloseAllDocuments() {
        frame_.reset();
        document_.reset();
    }

    CDocument* Document() const { return document_.get(); }
    FrameWindow* Frame() const { return frame_.get(); }

    // Reads the template's string (number `resourceId`) from `strings`; AddDocTemplate does it.
    void LoadTemplate(StringTable strings) {
        docStrings_ = strings != nullptr ? std::string(strings(resourceId_)) : std::string();
    }
    // Part `index` of the template's string ("\n"-separated): 0 window title, 1 document name,
    // 2 new-file name, 3 filter, 4 extension, 5 registry file type, 6 its name. Empty before
    // LoadTemplate.
    std::string GetDocString(int index) const {
        std::string_view text = docStrings_;
        for (int i = 0; i < index; ++i) {
            const auto cut = text.find('\n');
            if (cut == std::string_view::npos) return {};
            text.remove_prefix(cut + 1);
        }
        return std::string(text.substr(0, text.find('\n')));
    }

private:
    const unsigned resourceId_;
    DocumentFactory makeDocument_;
    FrameFactory makeFrame_;
    ViewFactory makeView_;
    std::string docStrings_;
    std::unique_ptr<CDocument> document_;
    std::unique_ptr<FrameWindow> frame_;
};

/*
 * Creates the document, frame and view once and reuses them for later opens. OpenDocumentFile
 * builds the set if there is none, then on each call re-initialises the document and updates the
 * view. LoadTemplate must run before GetDocString can return any text.
 */
#include "platform/framework/qt/doc_template.h"

#include <fstream>
#include <string_view>

#include "platform/framework/document.h"
#include "platform/framework/document_view.h"
#include "platform/framework/qt/frame_window.h"

SingleDocTemplate::SingleDocTemplate(unsigned resourceId, DocumentFactory document, FrameFactory frame,
                                     ViewFactory view)
    : resourceId_(resourceId),
      makeDocument_(std::move(document)),
      makeFrame_(std::move(frame)),
      makeView_(std::move(view)) {}

SingleDocTemplate::~SingleDocTemplate() { CloseAllDocuments(); }

void SingleDocTemplate::LoadTemplate(StringTable strings) {
    docStrings_ = strings != nullptr ? std::string(strings(resourceId_)) : std::string();
}

std::string SingleDocTemplate::GetDocString(int index) const {
    std::string_view text = docStrings_;
    // Each round drops one part and its newline: for index 1, "A\nB\nC" becomes "B\nC", and the
    // cut below leaves "B".
    for (int i = 0; i < index; ++i) {
        const auto cut = text.find('\n');
        if (cut == std::string_view::npos) return {};
        text.remove_prefix(cut + 1);
    }
    return std::string(text.substr(0, text.find('\n')));
}

CDocument* SingleDocTemplate::OpenDocumentFile(const char* path) {
    if (path != nullptr && !std::ifstream(path).good()) return nullptr;
    if (!document_) {
        auto document = makeDocument_();
        auto frame = makeFrame_();
        // The new objects stay in locals until the view exists, so a failure here destroys them
        // and the next call starts afresh.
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

void SingleDocTemplate::CloseAllDocuments() {
    // The view was made with a reference to the document, so the frame goes first.
    frame_.reset();
    document_.reset();
}

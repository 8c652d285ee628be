#include "platform/framework/qt/doc_template.h"

#include <fstream>

#include "app/log_document.h"
#include "app/log_view.h"
#include "app/main_frame.h"
#include "app/resources.h"

CSingleDocTemplate::CSingleDocTemplate(unsigned resourceId, DocumentFactory document, FrameFactory frame,
                                       ViewFactory view)
    : resourceId_(resourceId),
      makeDocument_(std::move(document)),
      makeFrame_(std::move(frame)),
      makeView_(std::move(view)) {}

CSingleDocTemplate::~CSingleDocTemplate() { CloseAllDocuments(); }

std::string CSingleDocTemplate::GetDocString(int index) const {
    std::string_view text = res::LoadString(resourceId_);
    for (int i = 0; i < index; ++i) {
        const auto cut = text.find('\n');
        if (cut == std::string_view::npos) return {};
        text.remove_prefix(cut + 1);
    }
    return std::string(text.substr(0, text.find('\n')));
}

CVevazIdezovDoc* CSingleDocTemplate::OpenDocumentFile(const char* path) {
    if (path != nullptr && !std::ifstream(path).good()) return nullptr;
    if (!document_) {
        auto document = makeDocument_();
        auto frame = makeFrame_();
        if (!document || !frame || !frame->LoadFrame(resourceId_)) return nullptr;
        CVevazIdezovView* view = makeView_(*document, *frame);
        if (view == nullptr) return nullptr;
        frame->SetActiveView(view);
        document_ = std::move(document);
        frame_ = std::move(frame);
    }
    if (!document_->OnNewDocument()) return nullptr;
    if (CVevazIdezovView* view = frame_->GetActiveView()) view->OnInitialUpdate();
    return document_.get();
}

void CSingleDocTemplate::CloseAllDocuments() {
    frame_.reset();
    document_.reset();
}

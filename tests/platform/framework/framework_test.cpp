// The desktop framework's stand-ins on their own, with a document, frame and view of the test's
// making: the order in which the single-document template builds and re-initialises them, what
// it keeps when a step fails, its strings, and the application object's "&New".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QWidget>

#include "platform/framework/document.h"
#include "platform/framework/document_view.h"
#include "platform/framework/qt/doc_template.h"
#include "platform/framework/qt/frame_window.h"
#include "platform/framework/qt/win_app.h"
#include "platform/scripted_desktop.h"
#include "tests/app/qt_test_environment.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// What the framework did with the test's objects, in order.
using Steps = std::vector<std::string>;

// The test objects write into a list they only refer to, so their destruction can still be read
// after they are gone. The list belongs to the fixture and has to outlive them all.
class TestDocument : public CDocument {
public:
    explicit TestDocument(Steps& steps) : steps_(steps) {}
    ~TestDocument() override { steps_.push_back("~document"); }
    BOOL OnNewDocument() override {
        steps_.push_back("OnNewDocument");
        return newSucceeds;
    }
    BOOL newSucceeds = TRUE;

private:
    Steps& steps_;
};

// The QWidget parent passed in owns the view, and the DocumentView base is the side the template
// deals with.
class TestView : public QWidget, public DocumentView {
public:
    TestView(Steps& steps, QWidget* parent) : QWidget(parent), steps_(steps) {}
    ~TestView() override { steps_.push_back("~view"); }
    void OnInitialUpdate() override { steps_.push_back("OnInitialUpdate"); }

private:
    Steps& steps_;
};

class TestFrame : public CFrameWnd {
public:
    // With `loads` false the frame object exists but LoadFrame fails, which stands for a window
    // that cannot be created.
    TestFrame(Steps& steps, bool loads) : steps_(steps), loads_(loads) {}
    // Recorded before "~view", because this body runs ahead of the base destructors, in which Qt
    // deletes the child widgets.
    ~TestFrame() override { steps_.push_back("~frame"); }
    BOOL LoadFrame(unsigned resourceId) override {
        steps_.push_back("LoadFrame " + std::to_string(resourceId));
        return loads_ ? TRUE : FALSE;
    }
    void SetActiveView(DocumentView* view) override {
        steps_.push_back("SetActiveView");
        view_ = view;
        // DocumentView and QWidget are unrelated bases of the view, so only dynamic_cast can cross
        // from one to the other.
        setCentralWidget(dynamic_cast<QWidget*>(view));
    }
    DocumentView* GetActiveView() const override { return view_; }

private:
    Steps& steps_;
    bool loads_;
    DocumentView* view_ = nullptr;
};

// String 57344 is the program's name, and 128 holds the template's strings separated by line
// feeds. Unknown ids give an empty view. The others point at literals, so the views stay valid.
std::string_view TestStrings(unsigned id) {
    switch (id) {
        case 57344: return "Test Program";
        case 128: return "Title\nLog\nNew Log";
        default: return {};
    }
}

class FrameworkTest : public testing::Test {
protected:
    // The id 128 serves twice: it reaches LoadFrame and it selects the template's strings.
    // Document and frame are handed over as unique_ptr, but the view is a plain pointer because
    // its parent frame owns it. The factories capture the fixture, so a template must not outlive
    // its test.
    std::unique_ptr<SingleDocTemplate> MakeTemplate(bool frameLoads = true, bool makesView = true) {
        return std::make_unique<SingleDocTemplate>(
            128, [this] { return std::make_unique<TestDocument>(steps); },
            [this, frameLoads] { return std::make_unique<TestFrame>(steps, frameLoads); },
            [this, makesView](CDocument&, CFrameWnd& frame) -> DocumentView* {
                return makesView ? new TestView(steps, &frame) : nullptr;
            });
    }

    Steps steps;
};

TEST_F(FrameworkTest, FirstNewBuildsFrameAndViewThenLaterOnesReinitialiseInPlace) {
    auto docTemplate = MakeTemplate();
    // A null path asks for a new document instead of opening a file.
    CDocument* document = docTemplate->OpenDocumentFile(nullptr);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(docTemplate->Document(), document);
    ASSERT_NE(docTemplate->Frame(), nullptr);
    EXPECT_FALSE(docTemplate->Frame()->isVisible());  // start-up shows it
    // The frame and its active view are in place before the document is initialised, and the view
    // is updated last, when there is a document state to show.
    EXPECT_THAT(steps, ElementsAre("LoadFrame 128", "SetActiveView", "OnNewDocument", "OnInitialUpdate"));

    steps.clear();
    CFrameWnd* frame = docTemplate->Frame();
    // The second call returns the same document and frame without building anything, so
    // OnNewDocument has to reset a document that is already in use.
    EXPECT_EQ(docTemplate->OpenDocumentFile(nullptr), document);
    EXPECT_EQ(docTemplate->Frame(), frame);
    EXPECT_THAT(steps, ElementsAre("OnNewDocument", "OnInitialUpdate"));

    steps.clear();
    // From here on `document` and `frame` point to destroyed objects and may not be used again.
    docTemplate->CloseAllDocuments();
    EXPECT_THAT(steps, ElementsAre("~frame", "~view", "~document"));  // the frame takes its view
    EXPECT_EQ(docTemplate->Document(), nullptr);
    EXPECT_EQ(docTemplate->Frame(), nullptr);
}

TEST_F(FrameworkTest, AFailedStepKeepsNeitherDocumentNorFrame) {
    struct Case {
        const char* what;
        bool frameLoads;
        bool makesView;
    };
    for (const Case& c : {Case{"the frame cannot be created", false, true}, Case{"no view", true, false}}) {
        // The template of the previous round is gone by now, so the list starts empty for each
        // case.
        steps.clear();
        auto docTemplate = MakeTemplate(c.frameLoads, c.makesView);
        EXPECT_EQ(docTemplate->OpenDocumentFile(nullptr), nullptr) << c.what;
        EXPECT_EQ(docTemplate->Document(), nullptr) << c.what;
        EXPECT_EQ(docTemplate->Frame(), nullptr) << c.what;
        // The template is still alive here, so these destructor entries come from the failed open
        // itself and not from the template's own end. Contains leaves the order of clean-up open.
        EXPECT_THAT(steps, testing::Contains("~document")) << c.what;
        EXPECT_THAT(steps, testing::Contains("~frame")) << c.what;
        EXPECT_THAT(steps, testing::Not(testing::Contains("OnNewDocument"))) << c.what;
    }
}

TEST_F(FrameworkTest, OpenNeedsAReadableFileAndOpensItAsANewDocument) {
    auto docTemplate = MakeTemplate();
    const std::string missing = (std::filesystem::temp_directory_path() / "pontiva-framework-test-missing").string();
    // Removes a leftover of that name, since the test depends on the file being absent. The empty
    // step list then shows that the path is checked before any object is built.
    std::filesystem::remove(missing);
    EXPECT_EQ(docTemplate->OpenDocumentFile(missing.c_str()), nullptr);
    EXPECT_THAT(steps, IsEmpty());

    const std::string file = (apptest::DataHome() + "/framework-test.log").toStdString();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the template opens the file.
    std::ofstream(file) << "anything\n";
    EXPECT_NE(docTemplate->OpenDocumentFile(file.c_str()), nullptr);
    EXPECT_THAT(steps, ElementsAre("LoadFrame 128", "SetActiveView", "OnNewDocument", "OnInitialUpdate"));
}

TEST_F(FrameworkTest, TheTemplatesStringsComeFromTheProgramsTable) {
    auto docTemplate = MakeTemplate();
    EXPECT_EQ(docTemplate->GetDocString(0), "");  // not loaded yet
    // Splits string 128 at its line feeds: "Title\nLog\nNew Log" gives indexes 0 to 2, and index 3
    // past the end reads as empty.
    docTemplate->LoadTemplate(&TestStrings);
    EXPECT_EQ(docTemplate->GetDocString(0), "Title");
    EXPECT_EQ(docTemplate->GetDocString(1), "Log");
    EXPECT_EQ(docTemplate->GetDocString(2), "New Log");
    EXPECT_EQ(docTemplate->GetDocString(3), "");
}

TEST_F(FrameworkTest, TheApplicationTakesItsNameAndTemplateStringsFromTheTableAndRunsNew) {
    // Declared before the application, which is given a pointer to it, so that it is destroyed
    // after it.
    platform::ScriptedDesktop desktop;
    CWinApp app(nullptr, &TestStrings);
    app.SetDesktop(&desktop);
    // A null name is looked up in the string table; a given name wins over the table, and with
    // neither the name is empty.
    EXPECT_EQ(app.appName_, "Test Program");
    EXPECT_EQ(CWinApp("Given", &TestStrings).appName_, "Given");
    EXPECT_EQ(CWinApp().appName_, "");

    // The application takes ownership of the template and loads its strings while adding it, so no
    // separate LoadTemplate call is needed.
    app.AddDocTemplate(MakeTemplate());
    EXPECT_EQ(app.DocTemplate()->GetDocString(1), "Log");
    // An unknown command is reported as not handled and builds no window.
    EXPECT_EQ(app.OnCmdMsg(57601), FALSE);
    EXPECT_EQ(app.mainWindow_, nullptr);
    EXPECT_EQ(app.OnCmdMsg(CWinApp::kFileNewCommand), TRUE);
    ASSERT_NE(app.mainWindow_, nullptr);
    EXPECT_EQ(app.mainWindow_, app.DocTemplate()->Frame());
    app.CloseAllDocuments();
    // The main window pointer refers to the template's frame, so it has to be cleared when closing
    // destroys that frame.
    EXPECT_EQ(app.mainWindow_, nullptr);
    EXPECT_THAT(desktop.Boxes(), IsEmpty());
}

}  // namespace

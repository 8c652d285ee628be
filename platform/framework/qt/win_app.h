// CWinApp: the small application framework the program stands on. It keeps the command line,
// parses it into a CCommandLineInfo and carries out the framework's shell command (new document,
// open, register, unregister), keeps the profile (QSettings, organisation and application from
// SetRegistryKey and the application name), owns the single-document template, and runs the event
// loop between InitInstance and ExitInstance.
//
// Threads: GUI thread only (a QApplication must exist).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/framework/app_lock.h"
#include "platform/framework/command_line_info.h"
#include "platform/framework/string_table.h"
#include "platform/framework/win_types.h"

class TerminationSignals;

namespace platform {
class DesktopServices;
class QtDesktopServices;
}  // namespace platform
class CFrameWnd;
class SingleDocTemplate;

class CWinApp {
public:
    // The framework's "&New" command.
    static constexpr unsigned kFileNewCommand = 57600;
    // The application's title string in the program's string table.
    static constexpr unsigned kAppTitleString = 57344;

    // `appName` null: the name is string 57344 of `strings`, the program's string table (which
    // also holds the document template's strings).
    explicit CWinApp(const char* appName = nullptr, StringTable strings = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    // Saves the standard profile settings (unless a registration command ran) and returns the
    // exit code.
    virtual int ExitInstance();
    // The event loop: until the main window has closed, or, without one, until SIGINT or SIGTERM
    // (which also close a main window). Then the documents close and ExitInstance runs; returns
    // its result.
    virtual int Run();
    // The whole program: InitInstance, then Run; when InitInstance fails, ExitInstance at once.
    int WinMain();

    // ---- Command line: the arguments with the program path first.
    void SetCommandLine(std::vector<std::string> args);
    const std::vector<std::string>& Arguments() const { return args_; }
    // The command line as one text, as the system hands it over (JoinCommandLine).
    std::string GetCommandLine() const;
    void ParseCommandLine(CCommandLineInfo& info) const;
    // New document (or open the named file), or the framework's registration commands, which end
    // start-up (FALSE). Print and DDE commands have nothing to act on here and end start-up too.
    BOOL ProcessShellCommand(CCommandLineInfo& info);

    // ---- Profile
    // The profile lives with organisation `key` under the application's name.
    void SetRegistryKey(const char* key);
    void LoadStdProfileSettings(unsigned maxRecentFiles = 4);
    void SaveStdProfileSettings();
    // The framework's registration: nothing to register; TRUE.
    virtual BOOL Register();
    // Deletes the profile; TRUE when it is gone.
    virtual BOOL Unregister();

    // ---- Documents
    // Takes the template over and loads its strings from the program's string table.
    void AddDocTemplate(std::unique_ptr<SingleDocTemplate> docTemplate);
    SingleDocTemplate* DocTemplate() const { return docTemplate_.get(); }
    // "&New": creates the document with frame and view, or re-initialises it.
    void OnFileNew();
    // The application's commands (57600 new); returns whether handled.
    virtual BOOL OnCmdMsg(unsigned id);
    // Destroys the main frame and the document.
    virtual void CloseAllDocuments();

    // ---- Prompts: the desktop services that own every box. Set before InitInstance (tests);
    // by default the application makes Qt ones.
    void SetDesktop(platform::DesktopServices* desktop);
    platform::DesktopServices& Desktop();
    // The framework's own message box: application title, warning icon, OK.
    void AfxMessageBox(const std::string& text);

    CFrameWnd* mainWindow_ = nullptr;
    std::string appName_;
    std::string registryKey_;
    std::string profileName_;
    std::vector<std::string> recentFiles_;  // the standard profile's recent-file list (never shown)
    unsigned maxRecentFiles_ = 0;
    int exitCode_ = 0;  // ExitInstance's result

protected:
    bool profileWritable_ = true;  // false after the framework's Register or Unregister ran

private:
    // SIGINT or SIGTERM arrived: any prompt on screen and any later one is answered at once;
    // during start-up, start-up goes on to its end and Run then ends the program in order; in Run
    // the window closes (or the loop ends).
    void OnTerminationSignal();

    StringTable strings_;
    std::vector<std::string> args_;
    std::unique_ptr<SingleDocTemplate> docTemplate_;
    std::unique_ptr<TerminationSignals> termination_;  // WinMain's, from before InitInstance
    bool terminateRequested_ = false;
    bool running_ = false;  // inside Run's event loop
    platform::DesktopServices* desktop_ = nullptr;
    std::unique_ptr<platform::QtDesktopServices> ownDesktop_;
};

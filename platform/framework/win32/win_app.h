// CWinApp on Win32: the small application framework the program stands on, the counterpart of
// platform/framework/qt/win_app.h with the same members. It keeps the command line (the system's
// by default), parses it into a CCommandLineInfo and carries out the framework's shell command
// (new document, open, register, unregister), keeps the profile in the registry
// (HKEY_CURRENT_USER\Software\KEY\APPLICATION), owns the single-document template, and runs the
// message loop between InitInstance and ExitInstance.
//
// Threads: GUI thread only.
#pragma once

#include "platform/framework/win32/windows_api.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/framework/app_lock.h"
#include "platform/framework/command_line_info.h"
#include "platform/framework/string_table.h"
#include "platform/framework/win_types.h"

namespace platform {
class DesktopServices;
}  // namespace platform
namespace win32 {
class Win32DesktopServices;
}  // namespace win32
class CFrameWnd;
class SingleDocTemplate;

class CWinApp {
public:
    // The framework's "&New" command.
    static constexpr unsigned kFileNewCommand = 57600;
    // The application's title string in the program's string table.
    static constexpr unsigned kAppTitleString = 57344;

    // `appName` null: the name is string 57344 of `strings`, the program's string table.
    explicit CWinApp(const char* appName = nullptr, StringTable strings = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    // Saves the standard profile settings (unless a registration command ran) and returns the
    // exit code.
    virtual int ExitInstance();
    // The message loop, until the main window is destroyed (WM_QUIT). Then the documents close
    // and ExitInstance runs; returns its result.
    virtual int Run();
    // The whole program: InitInstance, then Run; when InitInstance fails, ExitInstance at once.
    int WinMain();

    // ---- Command line: the arguments with the program path first. Unless set, the system's.
    void SetCommandLine(std::vector<std::string> args);
    const std::vector<std::string>& Arguments() const;
    // The command line as one text as the system hands it over (GetCommandLineW), or, when the
    // arguments were set, as JoinCommandLine makes it.
    std::string GetCommandLine() const;
    void ParseCommandLine(CCommandLineInfo& info) const;
    // New document (or open the named file), or the framework's registration commands, which end
    // start-up (FALSE). Print and DDE commands have nothing to act on here and end start-up too.
    BOOL ProcessShellCommand(CCommandLineInfo& info);

    // ---- Profile
    // The profile lives under HKEY_CURRENT_USER\Software\`key`\ the application's name.
    void SetRegistryKey(const char* key);
    void LoadStdProfileSettings(unsigned maxRecentFiles = 4);
    void SaveStdProfileSettings();
    // The profile's key path below HKEY_CURRENT_USER ("Software\KEY\APP"); empty without a key.
    std::wstring ProfileKeyPath() const;
    // The framework's registration: nothing to register; TRUE.
    virtual BOOL Register();
    // Deletes the profile's key; TRUE when it is gone.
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
    // by default the application makes Win32 ones.
    void SetDesktop(platform::DesktopServices* desktop);
    platform::DesktopServices& Desktop();
    // The Win32 desktop services when the application made them, else null.
    win32::Win32DesktopServices* OwnDesktop() const { return ownDesktop_.get(); }
    // The framework's own message box: application title, warning icon, OK.
    void AfxMessageBox(const std::string& text);

    CFrameWnd* mainWindow_ = nullptr;
    HINSTANCE m_hInstance = nullptr;
    std::string appName_;
    std::string registryKey_;
    std::string profileName_;
    std::vector<std::string> recentFiles_;  // the standard profile's recent-file list (never shown)
    unsigned maxRecentFiles_ = 0;
    int exitCode_ = 0;  // ExitInstance's result

protected:
    bool profileWritable_ = true;  // false after the framework's Register or Unregister ran

private:
    StringTable strings_;
    mutable std::vector<std::string> args_;
    bool argsSet_ = false;
    std::unique_ptr<SingleDocTemplate> docTemplate_;
    platform::DesktopServices* desktop_ = nullptr;
    std::unique_ptr<win32::Win32DesktopServices> ownDesktop_;
};

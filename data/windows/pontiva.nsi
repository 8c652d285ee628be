; The Windows installer: the programs and the sample target under Program Files, a Start menu
; entry, and the program's registration; the uninstaller takes all of it away again.
;
; scripts/package windows runs makensis with these defines:
;   VERSION   the program's version (7.2)
;   BINDIR    the folder with pontiva.exe, pontiva-dap.exe, ksx.exe and kestrix-sim.exe
;   TARGETDIR the folder with the simulator's sample target (main.c, motor.c, motor.h, motor.target)
;   ICON      the program's icon file
;   OUTFILE   the installer to write

Unicode true
Target amd64-unicode  ; the 32-bit stub does not run on a 64-bit-only system
SetCompressor /SOLID lzma

!define PRODUCT "Pontiva"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pontiva"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Pontiva"
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File "${BINDIR}\pontiva.exe"
    File "${BINDIR}\pontiva-dap.exe"
    File "${BINDIR}\ksx.exe"
    File "${BINDIR}\kestrix-sim.exe"
    SetOutPath "$INSTDIR\targets"
    File "${TARGETDIR}\main.c"
    File "${TARGETDIR}\motor.c"
    File "${TARGETDIR}\motor.h"
    File "${TARGETDIR}\motor.target"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\pontiva.exe" "-ksxd" "$INSTDIR\pontiva.exe" 0

    ; The application id; the program ends at once after it, without a window.
    ExecWait '"$INSTDIR\pontiva.exe" -RegServer' $0
    DetailPrint "pontiva.exe -RegServer: $0"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pontiva.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    ExecWait '"$INSTDIR\pontiva.exe" -UnregServer' $0
    DetailPrint "pontiva.exe -UnregServer: $0"

    Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
    RMDir "$SMPROGRAMS\${PRODUCT}"

    Delete "$INSTDIR\targets\main.c"
    Delete "$INSTDIR\targets\motor.c"
    Delete "$INSTDIR\targets\motor.h"
    Delete "$INSTDIR\targets\motor.target"
    RMDir "$INSTDIR\targets"
    Delete "$INSTDIR\pontiva.exe"
    Delete "$INSTDIR\pontiva-dap.exe"
    Delete "$INSTDIR\ksx.exe"
    Delete "$INSTDIR\kestrix-sim.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

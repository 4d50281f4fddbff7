; Solvaray Host's installer: per user, no administrator rights.
;
; Built by the project's build, which passes:
;   VERSION   the product version, x.y.z (the same one the exe's version resource carries)
;   COMPANY   the publisher
;   EXE       the built host
;   ICON      the program's icon
;   OUTFILE   where the installer goes
;
; Installing over a running host asks it to quit (the event it watches beside its
; one-host-per-user claim), waits for it to go, replaces the files and starts it again.
; The identity and the paired phones live in the user's data folder, never in here.
;
; Silent: setup.exe /S installs (with start at sign-in); uninstall.exe /S removes the
; program and keeps the data.

; The 64-bit stub: the program is 64-bit only, and so are the systems it runs on.
Target amd64-unicode
Unicode true
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION | COMPANY | EXE | ICON | OUTFILE
  !error "build with -DVERSION=... -DCOMPANY=... -DEXE=... -DICON=... -DOUTFILE=..."
!endif

!define PRODUCT "Solvaray Host"
!define EXENAME "solvaray-host.exe"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\SolvarayHost"
!define RUNKEY "Software\Microsoft\Windows\CurrentVersion\Run"
; What the host names its claim and the quit ask after; the user's name follows.
!define CLAIM "Local\SolvarayHost-"
!define QUITASK "Local\SolvarayHost-Quit-"
; How long a host gets to quit, in tenths of a second.
!define QUITWAIT 150

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTKEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COMPANY}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION} for you alone; it needs no administrator rights.$\r$\n$\r$\nIf ${PRODUCT} is running, it is asked to quit and started again afterwards. Your paired phones are kept.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXENAME}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"
; The finish page's second box is the start at sign-in; ticked unless the user unticks it.
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Start ${PRODUCT} when I sign in"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION StartAtSignIn
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FinishLeave
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "The program is removed. Your paired phones and this PC's identity stay unless you tick the box, so a later install finds its phones again."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var hostWasRunning

; Asks this user's running host to quit and waits, bounded, until it has gone. Sets
; $hostWasRunning. A host that will not go leaves the user the choice: try again, or
; stop here with nothing changed (silent: stop).
!macro QuitRunningHost un
Function ${un}QuitRunningHost
  StrCpy $hostWasRunning 0
  System::Call 'advapi32::GetUserNameW(w .r1, *i ${NSIS_MAX_STRLEN})i.r0'
  ${If} $0 = 0
    StrCpy $1 ""
  ${EndIf}
again:
  ; SYNCHRONIZE: enough to learn that the claim is held.
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${CLAIM}$1")p.r2'
  ${If} $2 P= 0
    Return
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r2)'
  StrCpy $hostWasRunning 1
  DetailPrint "Asking ${PRODUCT} to quit..."
  ; EVENT_MODIFY_STATE: the host quits as at its tray's Quit.
  System::Call 'kernel32::OpenEventW(i 0x0002, i 0, w "${QUITASK}$1")p.r3'
  ${If} $3 P<> 0
    System::Call 'kernel32::SetEvent(p r3)'
    System::Call 'kernel32::CloseHandle(p r3)'
  ${EndIf}
  StrCpy $4 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${CLAIM}$1")p.r2'
    ${If} $2 P= 0
      Goto gone
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r2)'
    Sleep 100
    IntOp $4 $4 + 1
  ${LoopWhile} $4 < ${QUITWAIT}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running and did not quit when asked.$\r$\n$\r$\nQuit it from its tray icon, then click Retry." /SD IDCANCEL IDRETRY again
  SetErrorLevel 2
  Quit
gone:
  ; The claim goes just before the process ends: wait until its file can be replaced.
  StrCpy $4 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\${EXENAME}"
    ${IfNot} ${FileExists} "$INSTDIR\${EXENAME}"
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $4 $4 + 1
  ${LoopWhile} $4 < ${QUITWAIT}
FunctionEnd
!macroend
!insertmacro QuitRunningHost ""
!insertmacro QuitRunningHost "un."

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call QuitRunningHost
  SetOutPath "$INSTDIR"
  File "/oname=${EXENAME}" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext current
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXENAME}" "" "$INSTDIR\${EXENAME}" 0

  WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\${EXENAME},0"
  WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTKEY}" "EstimatedSize" "$0"

  ; On by default; the finish page takes it away again when its box is unticked.
  WriteRegStr HKCU "${RUNKEY}" "${PRODUCT}" '"$INSTDIR\${EXENAME}"'

  ; A silent upgrade leaves the host running as it found it; a silent first install starts
  ; nothing, and the next sign-in starts the host.
  ${If} ${Silent}
  ${AndIf} $hostWasRunning = 1
    Exec '"$INSTDIR\${EXENAME}"'
  ${EndIf}
SectionEnd

Function StartAtSignIn
  ; The install wrote the value already.
FunctionEnd

Function FinishLeave
  SendMessage $mui.FinishPage.ShowReadme ${BM_GETCHECK} 0 0 $0
  ${If} $0 <> ${BST_CHECKED}
    DeleteRegValue HKCU "${RUNKEY}" "${PRODUCT}"
  ${EndIf}
FunctionEnd

Section "un.${PRODUCT}" UnSecProgram
  SectionIn RO
  Call un.QuitRunningHost
  Delete "$INSTDIR\${EXENAME}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; Only our own start at sign-in: a value pointing elsewhere is someone else's.
  ReadRegStr $0 HKCU "${RUNKEY}" "${PRODUCT}"
  ${If} $0 == '"$INSTDIR\${EXENAME}"'
    DeleteRegValue HKCU "${RUNKEY}" "${PRODUCT}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTKEY}"
  Call un.RemoveFirewallRules
SectionEnd

Section /o "un.Also forget paired phones" UnSecForget
  ; This PC's identity goes with them: a phone paired before must pair again.
  RMDir /r "$LOCALAPPDATA\${PRODUCT}"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecProgram} "The program, its Start menu entry and its start at sign-in."
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecForget} "Also removes this PC's identity and the list of paired phones; every phone must pair again after a new install."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

; The firewall repair's two rules, and any rule Windows wrote for the program, need the
; administrator prompt the repair used; a silent uninstall asks nobody and leaves them.
Function un.RemoveFirewallRules
  ${If} ${Silent}
    Return
  ${EndIf}
  nsExec::ExecToStack 'netsh advfirewall firewall show rule name="${PRODUCT} (TCP-In)"'
  Pop $0
  Pop $1
  nsExec::ExecToStack 'netsh advfirewall firewall show rule name="${PRODUCT} (UDP-In)"'
  Pop $2
  Pop $1
  ${If} $0 != 0
  ${AndIf} $2 != 0
    Return
  ${EndIf}
  DetailPrint "Removing the firewall rules (Windows asks for permission)..."
  ExecShell "runas" "$SYSDIR\cmd.exe" '/c netsh advfirewall firewall delete rule name="${PRODUCT} (TCP-In)" & netsh advfirewall firewall delete rule name="${PRODUCT} (UDP-In)" & netsh advfirewall firewall delete rule name=all program="$INSTDIR\${EXENAME}"' SW_HIDE
FunctionEnd

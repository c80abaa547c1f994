; The Windows installer: Ravlin for the current user, without administrator rights, under
; %LOCALAPPDATA%\Programs\Ravlin, with a Start menu entry and an entry in the list of installed
; programs. Installing over an older version replaces it in place, ending a Ravlin that runs
; from there first. The uninstaller removes the program and leaves %APPDATA%\ravlin (settings,
; log) and the page's data under %LOCALAPPDATA%\com.ravlin.desktop (profiles) alone.
;
; makensis -DVERSION=x.y.z -DSOURCE_DIR=<folder with ravlin.exe and backend\> -DICON=<ico>
;          -DOUT_FILE=<setup.exe> installer.nsi
; A 64-bit installer for a 64-bit program: it also runs where no 32-bit layer is installed (a
; wine without its 32-bit half, a Windows without WOW64).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define PRODUCT "Ravlin"
!define PUBLISHER "Ravlin"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ravlin"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Ravlin"
; An earlier installation chose the folder: an upgrade goes there.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "All rights reserved"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\ravlin.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString StillRunning ${LANG_ENGLISH} "Ravlin is still running from $INSTDIR and could not be closed. Close it, then choose Retry."
LangString StillRunning ${LANG_SIMPCHINESE} "Ravlin 仍在 $INSTDIR 中运行且无法关闭。请关闭它，然后选择“重试”。"

; Ends the programs running from the installation folder with the new ravlin.exe, which knows
; how, and waits until the old files can be replaced.
!macro StopRunningRavlin exe
  ${Do}
    ExecWait '"${exe}" --stop-programs-in=$INSTDIR'
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\ravlin.exe"
      FileOpen $0 "$INSTDIR\ravlin.exe" a
      ${IfNot} ${Errors}
        FileClose $0
      ${EndIf}
    ${EndIf}
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" /SD IDCANCEL IDRETRY +2
    Abort
  ${Loop}
!macroend

Section "Ravlin" main
  SetShellVarContext current
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${SOURCE_DIR}\ravlin.exe"
  !insertmacro StopRunningRavlin "$PLUGINSDIR\ravlin.exe"

  SetOutPath "$INSTDIR"
  File "${SOURCE_DIR}\ravlin.exe"
  SetOutPath "$INSTDIR\backend"
  File "${SOURCE_DIR}\backend\ravlin-backend.exe"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Ravlin.lnk" "$INSTDIR\ravlin.exe" "" "$INSTDIR\ravlin.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ravlin.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro StopRunningRavlin "$INSTDIR\ravlin.exe"
  Delete "$INSTDIR\ravlin.exe"
  Delete "$INSTDIR\backend\ravlin-backend.exe"
  RMDir "$INSTDIR\backend"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files the user put there stay.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Ravlin.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

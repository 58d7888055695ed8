; The Gyrelot installer: installs a release folder for the current user (no
; administrator rights), asks for the update server, writes it into update.ini, puts
; the updater on the Start menu and registers an uninstaller.
;
; Built by scripts/package-win32.sh:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.0 -DSTAGE=<release folder> \
;            -DOUTFILE=<setup.exe> -DICON=<.ico> [-DSIDE=<164x314 .bmp>] [-DTARGET=amd64-unicode] \
;            packaging/gyrelot.nsi
; Silent install: setup.exe /S [/HOST=updates.example.net] [/D=<folder>]
; Silent uninstall: uninstall.exe /S

!ifndef VERSION | STAGE | OUTFILE | ICON
  !error "define VERSION, STAGE, OUTFILE and ICON (see scripts/package-win32.sh)"
!endif
!ifdef TARGET
  Target ${TARGET}
!else
  Unicode true
!endif

!define PRODUCT "Gyrelot"
!define PUBLISHER "Gyrelot Games"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Gyrelot"
!define STARTMENU "$SMPROGRAMS\Gyrelot"
!define DEFAULT_HOST "127.0.0.1"

!include "MUI2.nsh"
!include "nsDialogs.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Gyrelot"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ShowInstDetails show
BrandingText "${PRODUCT} ${VERSION}"
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!ifdef SIDE
  !define MUI_WELCOMEFINISHPAGE_BITMAP "${SIDE}"
  !define MUI_UNWELCOMEFINISHPAGE_BITMAP "${SIDE}"
!endif
!define MUI_ABORTWARNING

Var Host
Var HostField

!insertmacro MUI_PAGE_DIRECTORY
Page custom HostPage HostPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString HostTitle ${LANG_SIMPCHINESE} "升级服务器"
LangString HostTitle ${LANG_ENGLISH} "Update server"
LangString HostSubtitle ${LANG_SIMPCHINESE} "游戏从这台服务器获得新版本。"
LangString HostSubtitle ${LANG_ENGLISH} "The game fetches its new versions from this server."
LangString HostLabel ${LANG_SIMPCHINESE} "升级服务器的地址（主机名或 IP 地址，端口 6001）："
LangString HostLabel ${LANG_ENGLISH} "The update server's address (host name or IP address, port 6001):"
LangString HostInvalid ${LANG_SIMPCHINESE} "请输入主机名或 IP 地址（字母、数字、点、连字符和冒号）。"
LangString HostInvalid ${LANG_ENGLISH} "Enter a host name or an IP address (letters, digits, dots, hyphens and colons)."
LangString ShortcutName ${LANG_SIMPCHINESE} "幸运大转盘"
LangString ShortcutName ${LANG_ENGLISH} "Gyrelot"

; Sets $0 to 1 when $Host is a host name or an address update.ini can hold: not empty,
; at most 255 characters, only ASCII letters, digits, ".", "-" and ":" (IPv6). Anything
; else (spaces, "=", ";", brackets, line breaks) would not survive the ini file.
!define HOST_CHARS "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:"
Function ValidateHost
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $0 0
  StrLen $1 $Host
  ${If} $1 > 0
  ${AndIf} $1 <= 255
    StrCpy $0 1
    StrCpy $2 0
    ${DoWhile} $2 < $1
      StrCpy $3 $Host 1 $2
      StrCpy $5 0
      ${Do}
        StrCpy $4 "${HOST_CHARS}" 1 $5
        ${If} $4 == ""
          StrCpy $0 0  ; not an allowed character
          ${Break}
        ${EndIf}
        ${IfThen} $4 S== $3 ${|} ${Break} ${|}
        IntOp $5 $5 + 1
      ${Loop}
      ${IfThen} $0 == 0 ${|} ${Break} ${|}
      IntOp $2 $2 + 1
    ${Loop}
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/HOST=" $Host
  ${If} ${Errors}
    ; A reinstallation keeps the server it was given.
    ReadINIStr $Host "$INSTDIR\update.ini" "update" "host"
    ${If} $Host == ""
      StrCpy $Host "${DEFAULT_HOST}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function HostPage
  !insertmacro MUI_HEADER_TEXT "$(HostTitle)" "$(HostSubtitle)"
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 20u "$(HostLabel)"
  Pop $0
  ${NSD_CreateText} 0 24u 100% 13u "$Host"
  Pop $HostField
  ; The address is what this page asks for: the cursor is in it, its text selected,
  ; so that typing replaces it (and a letter typed is not taken as a button's key).
  ${NSD_SetFocus} $HostField
  SendMessage $HostField ${EM_SETSEL} 0 -1
  nsDialogs::Show
FunctionEnd

Function HostPageLeave
  ${NSD_GetText} $HostField $Host
  Call ValidateHost
  ${If} $0 != 1
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(HostInvalid)"
    Abort
  ${EndIf}
FunctionEnd

Section "Gyrelot" SecMain
  SectionIn RO
  SetShellVarContext current
  ; A silent install never shows the page: its host is checked here, and a bad one
  ; ends the install with exit code 2 before anything is written.
  Call ValidateHost
  ${If} $0 != 1
    DetailPrint "$(HostInvalid)"
    SetErrorLevel 2
    Quit
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${STAGE}/Gyrelot.exe"
  File "${STAGE}/update.exe"
  File "${STAGE}/Corvane.dll"
  File "${STAGE}/Peltrix.dll"
  File "${STAGE}/Durnix.dll"
  File /r "${STAGE}/GameSkin"
  ; An update.ini already there (a reinstallation) keeps its other settings, such as
  ; the publisher's PublicKey; only the host is set.
  SetOverwrite off
  File "${STAGE}/update.ini"
  SetOverwrite on
  WriteINIStr "$INSTDIR\update.ini" "update" "host" "$Host"
  FlushINI "$INSTDIR\update.ini"

  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The updater is what the player starts: it brings the installation up to date and
  ; then starts the lobby program, which starts the game.
  CreateDirectory "${STARTMENU}"
  CreateShortcut "${STARTMENU}\$(ShortcutName).lnk" "$INSTDIR\update.exe" "" "$INSTDIR\update.exe" 0

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\Gyrelot.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\Gyrelot.exe"
  Delete "$INSTDIR\update.exe"
  Delete "$INSTDIR\Corvane.dll"
  Delete "$INSTDIR\Peltrix.dll"
  Delete "$INSTDIR\Durnix.dll"
  Delete "$INSTDIR\update.ini"
  RMDir /r "$INSTDIR\GameSkin"
  ; What the updater writes beside itself.
  Delete "$INSTDIR\lastVer.txt"
  Delete "$INSTDIR\lastver.txt.tmp"
  Delete "$INSTDIR\temp.dat"
  RMDir /r "$INSTDIR\update.staging"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files an update brought (the lobby program, ...) or the player
  ; put there are not ours to know, and the folder may be one the player chose.
  RMDir "$INSTDIR"

  ; The shortcut's name follows the language the installer ran in: both are removed.
  Delete "${STARTMENU}\幸运大转盘.lnk"
  Delete "${STARTMENU}\Gyrelot.lnk"
  RMDir "${STARTMENU}"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

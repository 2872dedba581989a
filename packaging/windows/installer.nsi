; Pebblehorn's Windows installer: a per-user install (no administrator rights)
; with a Start menu shortcut, an entry in "Apps & features" and an uninstaller.
; The self-update starts it in passive mode (src/platform/setup_contract.hpp).
;
; Built by makensis 3 (cmake/windows_installer.cmake), which defines:
;   PB_VERSION      the application version, e.g. 1.0.1 or 1.1.0-beta.1
;   PB_VERSION_NUMBERS  its three numbers, e.g. 1.1.0
;   PB_PAYLOAD      the folder that holds the (stripped) files to install
;   PB_WITH_WINDOW  defined when the payload holds pebblehorn.exe and WebView2Loader.dll
;   PB_WITH_RUNNER  defined when the payload holds pebblehorn-cmd.exe
;   PB_ICON         icons/icon.ico
;   PB_OUTFILE      the installer to write
;   PB_QUICK        defined for the test builds' installers: quicker to make, larger
;
; Modes:
;   (no switch)  interactive: welcome, folder, progress, finish ("Start Pebblehorn")
;   /S           silent: no window at all (with /passive's switches too)
;   /D=<folder>  the folder to install into (NSIS's own switch; last, unquoted):
;                a full path, not a file; anything else fails with exit code 2
;   /passive [/wait <pid> [/bound <seconds>]] [/dir <folder>] [/restart <program> [<argument>...]]
;                a progress window and no questions: waits for process <pid>
;                to end (at most <seconds>, 60 by default), installs into
;                <folder> (which must exist), then starts <program> (one of
;                the programs it installed) again with the rest of the command
;                line as its arguments, this installer's standard handles and
;                working folder.
; Exit codes: 0 installed, 2 bad arguments, 3 the program did not end (nothing
; changed), 4 installing failed (nothing changed), 5 installed but the program
; did not start, 6 not enough space on the install folder's drive (nothing
; changed).
; Each step and each failure is also one line on standard error
; ("Pebblehorn setup: ..."), for whoever started the installer.
;
; One install per user: the uninstall entry and the Start menu shortcut belong
; to the install in the entry's folder. An install (interactive or /S) into
; another folder replaces that install: once its own files are in place it
; has the earlier install's uninstaller remove it (the browser data stays),
; then takes over the entry and the shortcut. A passive install updates the
; folder it is given and takes them only when they are that folder's or
; nobody's. An uninstaller removes them, and the browser data, only when they
; are its folder's. The install folder is made one full path before anything
; is placed, and written so everywhere; two folders are one when they are one
; on disk (volume serial number and file index), however they are named.
;
; The package's programs and the uninstaller are replaced together or not at
; all: each is written beside its place as "<name>.new" (after a check that
; the drive has room for them all), then each earlier program is moved aside
; as "<name>.old-<pid>-0", then each copy takes its place, the uninstaller
; last. A failure on the way (a full drive, a file in use) puts everything
; back: the folder is left as it was, with no entry and no shortcut made.
;
; Each install folder holds a record, ${PB_RECORD}: the names of the files
; the installers placed or made there (each program, its staged "<name>.new"
; and each "<name>.old-<pid>-<n>" moved aside), written before each file is.
; The uninstaller's own copy, "${PB_UNINSTALLER}.new", goes by its name as the
; uninstaller does.
; The uninstaller removes what the record names, and only names of those
; forms, so a file of the player's with any other name stays; without a
; record that names anything it removes by their fixed names the programs
; its own package carries (PB_PACKAGE_FILES), and no others.
; A folder whose ${PB_RECORD} is not such a record is not installed into.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
!ifdef PB_QUICK
  SetCompressor zlib
!else
  SetCompressor /SOLID lzma
!endif
; The manifest asks for no elevation, so a "setup" file name brings no
; compatibility shims.
!pragma warning disable 9000

!ifndef PB_WITH_WINDOW & PB_WITH_RUNNER
  !error "the installer needs a program: define PB_WITH_WINDOW or PB_WITH_RUNNER"
!endif

!define PB_NAME "Pebblehorn"
!define PB_PUBLISHER "Pebblehorn"
; The application identifier names the uninstall entry.
!define PB_APP_ID "io.github.pebblehorn.Launcher"
!define PB_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PB_APP_ID}"
!ifdef PB_WITH_WINDOW
  !define PB_PROGRAM "pebblehorn.exe"
!else
  !define PB_PROGRAM "pebblehorn-cmd.exe"
!endif
; The files this package carries, decided by what it was built with: each
; is `do`ne in turn (!insertmacro PB_PACKAGE_FILES <macro taking a name>).
!macro PB_PACKAGE_FILES do
!ifdef PB_WITH_WINDOW
  !insertmacro ${do} "pebblehorn.exe"
  !insertmacro ${do} "WebView2Loader.dll"
!endif
!ifdef PB_WITH_RUNNER
  !insertmacro ${do} "pebblehorn-cmd.exe"
!endif
!macroend
!macro PB_LIST_FILE name
  StrCpy $Files "$Files${name}|"
!macroend

!define PB_UNINSTALLER "uninstall.exe"
!define PB_RECORD "uninstall.list"
; WebView2's browser data (cache, cookies), the program's own: see src/host/win.
!define PB_BROWSER_DATA_PARENT "$LOCALAPPDATA\${PB_NAME}"
!define PB_BROWSER_DATA "${PB_BROWSER_DATA_PARENT}\WebView2"
!define PB_SHORTCUT "$SMPROGRAMS\${PB_NAME}.lnk"
; The WebView2 Runtime's documented registry values (a version in "pv").
!define PB_WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define PB_WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
!define PB_DEFAULT_BOUND 60

!define EXIT_BAD_ARGUMENTS 2
!define EXIT_STILL_RUNNING 3
!define EXIT_INSTALL_FAILED 4
!define EXIT_RESTART_FAILED 5
!define EXIT_DISK_FULL 6

Name "${PB_NAME}"
OutFile "${PB_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PB_NAME}"
; An earlier install's folder is offered again.
InstallDirRegKey HKCU "${PB_UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PB_NAME} ${PB_VERSION}"

VIProductVersion "${PB_VERSION_NUMBERS}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PB_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PB_VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${PB_VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PB_NAME} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PB_PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PB_PUBLISHER}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include TextFunc.nsh
!include WinMessages.nsh

Var Passive        ; 1 in passive mode
Var WaitPid        ; the process to wait for, or ""
Var WaitBound      ; seconds
Var RestartProgram ; the program to start again, or ""
Var RestartAt      ; where its arguments begin in the command line (characters)
Var StartFolder    ; the working folder the installer was started in: a
                   ; pointer to its UTF-16 text (it can be longer than the
                   ; installer's strings), or 0
Var StdErr         ; this installer's standard error, or 0
Var WebView2       ; 1 when the WebView2 Runtime is present
Var ArgStart       ; where the argument NextArgument read begins (characters)
Var OwnsEntry      ; 1 when this install takes the uninstall entry and the shortcut
Var KeepBrowserData ; uninstaller: 1 when the browser data stays
Var RecordBegun    ; 1 when the folder had no record before this install
Var RecordLength   ; the record's length in bytes before this install
Var Files          ; the package's programs: "|<name>|<name>|...|"
Var Aside          ; those this install moved aside, in that form
Var Placed         ; those this install put in place, in that form
Var AsideName      ; what a program moved aside gets after its name: ".old-<pid>-0"
Var Installing     ; 1 while the install writes into its folder (UndoInstall)
Var Writing        ; the program's copy NSIS is writing, or ""
Var Ended          ; 1 once NSIS has ended the install (.onInstFailed)
Var Need           ; the bytes the install writes into its folder
Var ExistingFolder ; $INSTDIR, or the nearest folder above it that is there
Var MadeFolder     ; the first folder an install makes on the way to $INSTDIR, or ""
Var Left           ; uninstaller: the installers' files it could not remove

!define MUI_ICON "${PB_ICON}"
!define MUI_UNICON "${PB_ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE OnlyInteractive
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE OnlyInteractive
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FolderPageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE FinishPagePre
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PB_PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start Pebblehorn"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; ---------------------------------------------------------------- reporting

; Writes "Pebblehorn setup: <text>" and a line break to standard error, in UTF-8.
!macro PB_WRITE_STDERR_FN prefix
Function ${prefix}WriteStdErr
  Exch $0
  Push $1
  Push $2
  Push $3
  ${If} $StdErr P<> 0
    StrCpy $0 "Pebblehorn setup: $0$\n"
    System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p 0, i 0, p 0, p 0) i .r1'
    ${If} $1 > 1
      System::Alloc $1
      Pop $2
      System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p r2, i r1, p 0, p 0) i .r1'
      IntOp $1 $1 - 1
      System::Call 'kernel32::WriteFile(p $StdErr, p r2, i r1, *i .r3, p 0) i .r3'
      System::Free $2
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro PB_WRITE_STDERR_FN ""
!insertmacro PB_WRITE_STDERR_FN "un."

; A step or a failure: in the progress window and on standard error.
!macro PB_SAY text
  DetailPrint `${text}`
  Push `${text}`
  Call WriteStdErr
!macroend
!define Say "!insertmacro PB_SAY"

; A failure before anything was installed: said where the player can see it
; (a message box unless silent or passive), with the exit code.
!macro PB_FAIL_EARLY code text
  Push `${text}`
  Call WriteStdErr
  ${If} $Passive != 1
    MessageBox MB_OK|MB_ICONSTOP `${text}` /SD IDOK
  ${EndIf}
  SetErrorLevel ${code}
  Quit
!macroend

; A failure while installing: the progress window stops on it (in passive
; mode too, so the player sees why) and the installer ends with `code`.
!macro PB_FAIL code text
  ${Say} "${text}"
  SetErrorLevel ${code}
  Abort `${text}`
!macroend

; The folder on the stack as one full path ("." and ".." resolved, "/" made
; "\", no "\" at the end but a drive's root's) with the long names of what
; exists of it: on the stack.
!macro PB_FULL_PATH_FN prefix
Function ${prefix}FullPath
  Exch $R0
  Push $R1
  Push $R2
  System::Call 'kernel32::GetFullPathNameW(w R0, i ${NSIS_MAX_STRLEN}, w .R1, p 0) i .R2'
  ${If} $R2 > 0
  ${AndIf} $R2 < ${NSIS_MAX_STRLEN}
    StrCpy $R0 $R1
  ${EndIf}
  System::Call 'kernel32::GetLongPathNameW(w R0, w .R1, i ${NSIS_MAX_STRLEN}) i .R2'
  ${If} $R2 > 0
  ${AndIf} $R2 < ${NSIS_MAX_STRLEN}
    StrCpy $R0 $R1
  ${EndIf}
  ${Do}
    StrLen $R2 $R0
    StrCpy $R1 $R0 1 -1
    ${If} $R1 != "\"
    ${OrIf} $R2 <= 3
      ${Break}
    ${EndIf}
    StrCpy $R0 $R0 -1
  ${Loop}
  StrCpy $R1 $R0 1 -1
  ${If} $R1 == ":"
    StrCpy $R0 "$R0\"
  ${EndIf}
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd
!macroend
!insertmacro PB_FULL_PATH_FN ""
!insertmacro PB_FULL_PATH_FN "un."

; The identity of the folder on the stack, its volume's serial number and
; its file index ("" when it cannot be opened): on the stack. However a
; folder is named (links, junctions, substituted drives, short names, "..")
; it has one identity.
!macro PB_FOLDER_ID_FN prefix
Function ${prefix}FolderId
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  ; FILE_READ_ATTRIBUTES, any sharing, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS (a folder)
  System::Call 'kernel32::CreateFileW(w R0, i 0x80, i 7, p 0, i 3, i 0x02000000, p 0) p .R1'
  StrCpy $R0 ""
  ${If} $R1 P<> -1
  ${AndIf} $R1 P<> 0
    ; BY_HANDLE_FILE_INFORMATION: 13 DWORDs; the serial number is the 8th,
    ; the file index the 12th (high) and 13th (low)
    System::Alloc 52
    Pop $R2
    System::Call 'kernel32::GetFileInformationByHandle(p R1, p R2) i .R3'
    ${If} $R3 != 0
      IntPtrOp $R3 $R2 + 28
      System::Call '*$R3(i .R4)'
      IntPtrOp $R3 $R2 + 44
      System::Call '*$R3(i .R5, i .R3)'
      StrCpy $R0 "$R4:$R5:$R3"
    ${EndIf}
    System::Free $R2
    System::Call 'kernel32::CloseHandle(p R1)'
  ${EndIf}
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd
!macroend
!insertmacro PB_FOLDER_ID_FN ""
!insertmacro PB_FOLDER_ID_FN "un."

; Whether the folders $0 and $1 are one ($2: 1 or 0): by their identity when
; both exist, else by their full paths, as Windows compares names, regardless
; of case.
!macro PB_SAME_FOLDER_FN prefix
Function ${prefix}SameFolder
  Push $3
  Push $4
  Push $0
  Call ${prefix}FolderId
  Pop $3
  Push $1
  Call ${prefix}FolderId
  Pop $4
  ${If} $3 == ""
  ${OrIf} $4 == ""
    Push $0
    Call ${prefix}FullPath
    Pop $3
    Push $1
    Call ${prefix}FullPath
    Pop $4
  ${EndIf}
  StrCpy $2 0
  ${If} $3 == $4
    StrCpy $2 1
  ${EndIf}
  Pop $4
  Pop $3
FunctionEnd
!macroend
!insertmacro PB_SAME_FOLDER_FN ""
!insertmacro PB_SAME_FOLDER_FN "un."

; Whether the uninstall entry (and with it the shortcut) is this folder's or
; nobody's: $OwnsEntry 1 or 0.
!macro PB_OWNS_ENTRY_FN prefix
Function ${prefix}FindEntryOwner
  Push $0
  Push $1
  Push $2
  StrCpy $OwnsEntry 1
  ReadRegStr $0 HKCU "${PB_UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $1 $INSTDIR
    Call ${prefix}SameFolder
    StrCpy $OwnsEntry $2
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro PB_OWNS_ENTRY_FN ""
!insertmacro PB_OWNS_ENTRY_FN "un."

; ---------------------------------------------------------------- arguments

; The next argument of the command line $R0 from character $R1 on, read as
; Windows programs read theirs (blanks separate; double quotes group; 2n
; backslashes before a quote are n, 2n+1 are n and a literal quote): $R2 the
; argument, $R1 the position after it, $R3 1 when there was one.
Function NextArgument
  Push $4
  Push $5
  Push $6
  Push $7
  StrLen $4 $R0
  StrCpy $R2 ""
  StrCpy $R3 0
  ${Do}
    StrCpy $5 $R0 1 $R1
    ${If} $5 != " "
    ${AndIf} $5 != "$\t"
      ${Break}
    ${EndIf}
    IntOp $R1 $R1 + 1
  ${Loop}
  StrCpy $ArgStart $R1
  ${If} $R1 < $4
    StrCpy $R3 1
    StrCpy $6 0 ; inside quotes
    ${Do}
      ${If} $R1 >= $4
        ${Break}
      ${EndIf}
      StrCpy $5 $R0 1 $R1
      ${If} $6 == 0
      ${AndIf} $5 == " "
        ${Break}
      ${EndIf}
      ${If} $6 == 0
      ${AndIf} $5 == "$\t"
        ${Break}
      ${EndIf}
      ${If} $5 == "\"
        StrCpy $7 0 ; backslashes in a row
        ${Do}
          StrCpy $5 $R0 1 $R1
          ${If} $5 != "\"
            ${Break}
          ${EndIf}
          IntOp $7 $7 + 1
          IntOp $R1 $R1 + 1
        ${Loop}
        ${If} $5 == '"'
          ; n pairs become n backslashes; an odd one escapes the quote
          IntOp $5 $7 % 2
          IntOp $7 $7 / 2
          ${For} $8 1 $7
            StrCpy $R2 "$R2\"
          ${Next}
          ${If} $5 == 1
            StrCpy $R2 '$R2"'
            IntOp $R1 $R1 + 1
          ${EndIf}
        ${Else}
          ${For} $8 1 $7
            StrCpy $R2 "$R2\"
          ${Next}
        ${EndIf}
      ${ElseIf} $5 == '"'
        IntOp $6 1 - $6
        IntOp $R1 $R1 + 1
      ${Else}
        StrCpy $R2 "$R2$5"
        IntOp $R1 $R1 + 1
      ${EndIf}
    ${Loop}
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
FunctionEnd

; Whether $R2 is a decimal number from 1 to 4294967295 written without
; leading zeros: $R4 1 or 0.
Function IsNumber
  Push $5
  Push $6
  StrLen $5 $R2
  StrCpy $6 "0123456789"
  System::Call 'shlwapi::StrSpnW(w R2, w r6) i .r6'
  StrCpy $R4 0
  ${If} $5 > 0
  ${AndIf} $5 <= 10
  ${AndIf} $6 == $5
    StrCpy $6 $R2 1
    ${If} $6 != "0"
      System::Int64Op $R2 > 4294967295
      Pop $6
      ${If} $6 == 0
        StrCpy $R4 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $6
  Pop $5
FunctionEnd

!macro PB_NEXT_VALUE switch
  Call NextArgument
  ${If} $R3 != 1
    !insertmacro PB_FAIL_EARLY ${EXIT_BAD_ARGUMENTS} "${switch} needs a value"
  ${EndIf}
!macroend

; The path on the stack with "\" for each "/", which separates folders as
; "\" does (NSIS drops a "/" from $INSTDIR's name): on the stack.
Function Backslashes
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $1 ""
  StrCpy $2 0
  ${Do}
    StrCpy $3 $0 1 $2
    ${If} $3 == ""
      ${Break}
    ${ElseIf} $3 == "/"
      StrCpy $3 "\"
    ${EndIf}
    StrCpy $1 "$1$3"
    IntOp $2 $2 + 1
  ${Loop}
  StrCpy $0 $1
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; The folder /D= names ($R2, as written; "/" separates folders as "\" does)
; must be one the installer can use as it stands. NSIS itself puts a folder
; it would not use aside without a word and installs into the default one,
; and "C:/..." is such a folder to it; so the folder is judged here, by the
; rule NSIS keeps, and $INSTDIR is set from it: a full path, neither a file
; nor inside one, nor a drive's or a share's root, on a drive that is there.
Function CheckInstallFolder
  Push $5
  Push $6
  Push $7
  Push $8
  Push $9
  ; characters no path can hold (a quote among them: /D= takes the rest of
  ; the line as it is)
  StrCpy $6 '"<>|*?'
  System::Call 'shlwapi::StrPBrkW(w R2, w r6) p .r5'
  ${If} $R2 == ""
    !insertmacro PB_FAIL_EARLY ${EXIT_BAD_ARGUMENTS} "/D= needs a folder"
  ${ElseIf} $5 P<> 0
    !insertmacro PB_FAIL_EARLY ${EXIT_BAD_ARGUMENTS} "/D= needs a folder's path, unquoted and last on the command line, not $R2"
  ${EndIf}
  Push $R2
  Call Backslashes
  Pop $9
  ; a full path: a drive's ("C:\...") or a share's ("\\server\share\..."),
  ; whose root is $5 characters long ("" for a share's path without one)
  StrCpy $6 $9 2
  ${If} $6 == "\\"
    StrCpy $5 2
    StrCpy $7 0 ; the "\" after the server's name and after the share's
    ${Do}
      StrCpy $6 $9 1 $5
      ${If} $6 == ""
        StrCpy $5 ""
        ${Break}
      ${EndIf}
      IntOp $5 $5 + 1
      ${If} $6 == "\"
        IntOp $7 $7 + 1
        ${If} $7 == 2
          ${Break}
        ${EndIf}
      ${EndIf}
    ${Loop}
  ${Else}
    StrCpy $7 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    System::Call 'shlwapi::StrSpnW(w r9, w r7) i .r7'
    StrCpy $6 $9 2 1
    ${If} $7 != 1
    ${OrIf} $6 != ":\"
      !insertmacro PB_FAIL_EARLY ${EXIT_BAD_ARGUMENTS} '/D= needs a full path, not "$R2"'
    ${EndIf}
    StrCpy $5 3
  ${EndIf}
  ${If} ${FileExists} "$9"
  ${AndIfNot} ${FileExists} "$9\*.*"
    !insertmacro PB_FAIL_EARLY ${EXIT_BAD_ARGUMENTS} "/D= needs a folder, and $R2 is a file"
  ${EndIf}
  ; What follows the root, without blanks and "\" at its end ($7), is
  ; neither empty (a root) nor begins with "\" ("C:\\...").
  ${If} $5 != ""
    StrCpy $7 $9 "" $5
    ${Do}
      StrCpy $6 $7 1 -1
      ${If} $6 != " "
      ${AndIf} $6 != "\"
        ${Break}
      ${EndIf}
      StrCpy $7 $7 -1
    ${Loop}
    StrCpy $6 $7 1
    ${If} $7 == ""
    ${OrIf} $6 == "\"
      StrCpy $5 ""
    ${EndIf}
  ${EndIf}
  ; No folder on the way is a file, and the root is there.
  ${If} $5 != ""
    StrCpy $8 $9 $5
    StrCpy $7 "$8$7"
    ${Do}
      StrLen $6 $7
      ${If} $6 <= $5
        ${Break}
      ${EndIf}
      ${If} ${FileExists} "$7"
      ${AndIfNot} ${FileExists} "$7\*.*"
        StrCpy $5 ""
        ${Break}
      ${EndIf}
      ; its parent: up to its last "\" (the root ends with one)
      ${Do}
        IntOp $6 $6 - 1
        StrCpy $8 $7 1 $6
      ${LoopUntil} $8 == "\"
      StrCpy $7 $7 $6
    ${Loop}
  ${EndIf}
  ${If} $5 != ""
    System::Call 'kernel32::GetFileAttributesW(w r7) i .r6'
    ${If} $6 = -1
      StrCpy $5 ""
    ${EndIf}
  ${EndIf}
  ${If} $5 == ""
    !insertmacro PB_FAIL_EARLY ${EXIT_BAD_ARGUMENTS} "cannot install into $R2"
  ${EndIf}
  ; the folder, without "\" at its end
  ${Do}
    StrCpy $6 $9 1 -1
    ${If} $6 != "\"
      ${Break}
    ${EndIf}
    StrCpy $9 $9 -1
  ${Loop}
  StrCpy $INSTDIR $9
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
FunctionEnd

; Reads the command line (a copy limited to the installer's string length;
; the arguments passed on to the program are taken from the whole line when
; it is started).
Function ReadArguments
  System::Call 'kernel32::GetCommandLineW() w .R0'
  StrCpy $R1 0
  ; The program's own name: quoted without escapes, or up to the first blank.
  StrCpy $5 $R0 1 0
  ${If} $5 == '"'
    StrCpy $R1 1
    ${Do}
      StrCpy $5 $R0 1 $R1
      IntOp $R1 $R1 + 1
      ${If} $5 == '"'
      ${OrIf} $5 == ""
        ${Break}
      ${EndIf}
    ${Loop}
  ${Else}
    Call NextArgument
  ${EndIf}
  StrCpy $Passive 0
  StrCpy $WaitBound ${PB_DEFAULT_BOUND}
  ${Do}
    Call NextArgument
    ${If} $R3 != 1
      ${Break}
    ${EndIf}
    StrCpy $5 $R2 3
    ${If} $5 == "/D="
      ; the folder, read by the installer itself as the rest of the line
      IntOp $5 $ArgStart + 3
      StrCpy $R2 $R0 "" $5
      Call CheckInstallFolder
      ${Break}
    ${ElseIf} $R2 == "/passive"
      StrCpy $Passive 1
    ${ElseIf} $R2 == "/S"
    ${OrIf} $R2 == "/NCRC"
      ; the installer's own switches
    ${ElseIf} $R2 == "/wait"
      !insertmacro PB_NEXT_VALUE "/wait"
      Call IsNumber
      ${If} $R4 != 1
        !insertmacro PB_FAIL_EARLY ${EXIT_BAD_ARGUMENTS} '/wait needs a process id, not "$R2"'
      ${EndIf}
      StrCpy $WaitPid $R2
    ${ElseIf} $R2 == "/bound"
      !insertmacro PB_NEXT_VALUE "/bound"
      Call IsNumber
      StrLen $5 $R2
      ${If} $R4 != 1
      ${OrIf} $5 > 5
      ${OrIf} $R2 > 86400
        !insertmacro PB_FAIL_EARLY ${EXIT_BAD_ARGUMENTS} '/bound needs a number of seconds, not "$R2"'
      ${EndIf}
      StrCpy $WaitBound $R2
    ${ElseIf} $R2 == "/dir"
      !insertmacro PB_NEXT_VALUE "/dir"
      ${GetRoot} $R2 $5
      ${If} $5 == ""
        !insertmacro PB_FAIL_EARLY ${EXIT_BAD_ARGUMENTS} '/dir needs a full path, not "$R2"'
      ${EndIf}
      ${IfNot} ${FileExists} "$R2\*.*"
        !insertmacro PB_FAIL_EARLY ${EXIT_INSTALL_FAILED} "the program folder $R2 does not exist"
      ${EndIf}
      StrCpy $INSTDIR $R2
    ${ElseIf} $R2 == "/restart"
      !insertmacro PB_NEXT_VALUE "/restart"
      StrCpy $RestartProgram $R2
      ; The rest of the line is the program's: one blank after its name, then its arguments.
      StrCpy $5 $R0 1 $R1
      ${If} $5 == " "
        IntOp $R1 $R1 + 1
      ${EndIf}
      StrCpy $RestartAt $R1
      ${Break}
    ${Else}
      !insertmacro PB_FAIL_EARLY ${EXIT_BAD_ARGUMENTS} 'unknown argument "$R2"'
    ${EndIf}
  ${Loop}
  ${If} $Passive != 1
    ${If} $WaitPid != ""
    ${OrIf} $RestartProgram != ""
      !insertmacro PB_FAIL_EARLY ${EXIT_BAD_ARGUMENTS} "/wait and /restart are for /passive installs"
    ${EndIf}
  ${EndIf}
  ${If} $RestartProgram != ""
    ${If} $RestartProgram != "pebblehorn.exe"
    ${AndIf} $RestartProgram != "pebblehorn-cmd.exe"
      !insertmacro PB_FAIL_EARLY ${EXIT_BAD_ARGUMENTS} '/restart starts pebblehorn.exe or pebblehorn-cmd.exe, not "$RestartProgram"'
    ${EndIf}
  ${EndIf}
  ; A line longer than the copy read here was cut: its switches would be misread.
  System::Call 'kernel32::GetCommandLineW() p .r5'
  System::Call 'kernel32::lstrlenW(p r5) i .r5'
  StrLen $6 $R0
  ${If} $5 > $6
  ${AndIf} $RestartProgram == ""
    !insertmacro PB_FAIL_EARLY ${EXIT_BAD_ARGUMENTS} "the command line is too long"
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------- WebView2

Function FindWebView2
  StrCpy $WebView2 0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${PB_WEBVIEW2_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $WebView2 1
  ${EndIf}
  ReadRegStr $0 HKCU "Software\${PB_WEBVIEW2_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $WebView2 1
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------- callbacks

; Keeps the working folder the installer was started in (SetOutPath changes
; it), whole, in memory of its own: $StartFolder.
Function KeepStartFolder
  StrCpy $StartFolder 0
  System::Call 'kernel32::GetCurrentDirectoryW(i 0, p 0) i .r0'
  ${If} $0 > 0
    IntOp $1 $0 * 2
    System::Alloc $1
    Pop $2
    System::Call 'kernel32::GetCurrentDirectoryW(i r0, p r2) i .r1'
    ${If} $1 > 0
    ${AndIf} $1 < $0
      StrCpy $StartFolder $2
    ${Else}
      System::Free $2
    ${EndIf}
  ${EndIf}
FunctionEnd

Function .onInit
  System::Call 'kernel32::GetStdHandle(i -12) p .s'
  Pop $StdErr
  ${If} $StdErr P= -1
    StrCpy $StdErr 0
  ${EndIf}
  Call KeepStartFolder
  Call ReadArguments
  StrCpy $Files "|"
  !insertmacro PB_PACKAGE_FILES PB_LIST_FILE
  System::Call 'kernel32::GetCurrentProcessId() i .r0'
  StrCpy $AsideName ".old-$0-0"
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
  Call FindWebView2
FunctionEnd

; The folder typed on the folder page, with "\" for each "/" in its box: NSIS
; takes the box's text once the page is left and would drop each "/" from
; the name ("C:\Games/Pebblehorn" would be "C:\GamesPebblehorn").
Function FolderPageLeave
  System::Call 'user32::GetWindowTextW(p $mui.DirectoryPage.Directory, w .r0, i ${NSIS_MAX_STRLEN}) i'
  Push $0
  Call Backslashes
  Pop $1
  ${If} $1 != $0
    SendMessage $mui.DirectoryPage.Directory ${WM_SETTEXT} 0 "STR:$1"
  ${EndIf}
FunctionEnd

Function OnlyInteractive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

Function FinishPagePre
  ${If} $Passive == 1
    Abort
  ${EndIf}
  ${If} $WebView2 != 1
    MessageBox MB_YESNO|MB_ICONINFORMATION "Pebblehorn needs the Microsoft Edge WebView2 Runtime to show its window, and it is not installed on this computer.$\r$\n$\r$\nOpen Microsoft's download page?" /SD IDNO IDNO +2
      ExecShell "open" "${PB_WEBVIEW2_PAGE}"
  ${EndIf}
FunctionEnd

; Whether $0, a line of the record, names a file the installers place or
; make: a program, "<program>.new" or "<program>.old-<digits>-<digits>" ($1:
; 1 or 0). Nothing else is removed, whatever the record says.
!macro PB_RECORDED_NAME_FN prefix
Function ${prefix}IsRecordedName
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $1 0
  ${For} $2 0 2
    ${Select} $2
      ${Case} 0
        StrCpy $3 "pebblehorn.exe"
      ${Case} 1
        StrCpy $3 "WebView2Loader.dll"
      ${Case} 2
        StrCpy $3 "pebblehorn-cmd.exe"
    ${EndSelect}
    ${If} $0 == $3
    ${OrIf} $0 == "$3.new"
      StrCpy $1 1
    ${Else}
      StrLen $4 "$3.old-"
      StrCpy $5 $0 $4
      ${If} $5 == "$3.old-"
        StrCpy $5 $0 "" $4
        StrLen $4 $5
        StrCpy $3 "0123456789-"
        System::Call 'shlwapi::StrSpnW(w r5, w r3) i .r3'
        ${If} $4 > 0
        ${AndIf} $3 == $4
          StrCpy $1 1
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${Next}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
FunctionEnd
!macroend
!insertmacro PB_RECORDED_NAME_FN ""
!insertmacro PB_RECORDED_NAME_FN "un."

; Whether $0 is the start of a name the installers write in the record ($1:
; 1 or 0): what an installer stopped while writing that line left.
Function IsRecordedNameStart
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $1 0
  StrLen $4 $0
  ${For} $2 0 2
    ${Select} $2
      ${Case} 0
        StrCpy $3 "pebblehorn.exe"
      ${Case} 1
        StrCpy $3 "WebView2Loader.dll"
      ${Case} 2
        StrCpy $3 "pebblehorn-cmd.exe"
    ${EndSelect}
    ; the start of "<program>.new" (and so of the program's own name) or of
    ; "<program>.old-"
    StrCpy $5 "$3.new" $4
    ${If} $5 == $0
      StrCpy $1 1
    ${EndIf}
    StrCpy $5 "$3.old-" $4
    ${If} $5 == $0
      StrCpy $1 1
    ${EndIf}
    ; "<program>.old-" and the start of "<digits>-<digits>"
    StrLen $4 "$3.old-"
    StrCpy $5 $0 $4
    ${If} $5 == "$3.old-"
      StrCpy $5 $0 "" $4
      StrLen $4 $5
      StrCpy $3 "0123456789-"
      System::Call 'shlwapi::StrSpnW(w r5, w r3) i .r3'
      ${If} $3 == $4
        StrCpy $1 1
      ${EndIf}
    ${EndIf}
    StrLen $4 $0
  ${Next}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
FunctionEnd

; Reads the next line of the record open as $R8 into $R9, without its line
; break; $R7: 1 a line, 2 a line longer than one read (read to its end and
; to be ignored: its pieces are no names), 3 the file's last line without a
; line break (an installer stopped while writing it: no name, and the file
; it was to name was not written), 0 the end of the file.
!macro PB_READ_LINE_FN prefix
Function ${prefix}ReadRecordLine
  Push $R6
  StrCpy $R7 0
  ClearErrors
  FileRead $R8 $R9
  ${IfNot} ${Errors}
    StrCpy $R7 1
    ${Do}
      StrCpy $R6 $R9 1 -1
      ${If} $R6 == "$\n"
      ${OrIf} $R6 == "$\r"
        ${Break}
      ${EndIf}
      ; no line break: the file's last line, or a piece of a longer one
      ClearErrors
      FileRead $R8 $R6
      ${If} ${Errors}
        ${If} $R7 == 1
          StrCpy $R7 3
        ${EndIf}
        ${Break}
      ${EndIf}
      StrCpy $R7 2
      StrCpy $R9 $R6
    ${Loop}
    ${Do}
      StrCpy $R6 $R9 1 -1
      ${If} $R6 != "$\n"
      ${AndIf} $R6 != "$\r"
        ${Break}
      ${EndIf}
      StrCpy $R9 $R9 -1
    ${Loop}
  ${EndIf}
  Pop $R6
FunctionEnd
!macroend
!insertmacro PB_READ_LINE_FN ""
!insertmacro PB_READ_LINE_FN "un."

; ---------------------------------------------------------------- installing

; Waits for process $WaitPid to end, at most $WaitBound seconds. One that is
; not running has ended, and so has one started after this installer (the
; one meant started it, so a younger one got its id once it had ended).
Function WaitForProgram
  ${If} $WaitPid == ""
    Return
  ${EndIf}
  ${Say} "waiting for process $WaitPid to end"
  ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
  StrCpy $0 $WaitPid
  System::Call 'kernel32::OpenProcess(i 0x101000, i 0, i r0) p .r0 ?e'
  Pop $1
  ${If} $0 P= 0
    ${If} $1 == 87 ; ERROR_INVALID_PARAMETER: no such process
      ${Say} "process $WaitPid ended"
      Return
    ${EndIf}
    !insertmacro PB_FAIL ${EXIT_STILL_RUNNING} "waiting for process $WaitPid to end: system error $1; nothing was installed"
  ${EndIf}
  System::Call 'kernel32::GetProcessTimes(p r0, *l .r2, *l .r3, *l .r3, *l .r3) i .r4'
  System::Call 'kernel32::GetProcessTimes(p -1, *l .r5, *l .r3, *l .r3, *l .r3) i .r6'
  StrCpy $7 0
  ${If} $4 != 0
  ${AndIf} $6 != 0
    System::Int64Op $2 > $5
    Pop $7
  ${EndIf}
  ${If} $7 == 1
    System::Call 'kernel32::CloseHandle(p r0)'
    ${Say} "process $WaitPid ended"
    Return
  ${EndIf}
  IntOp $8 $WaitBound * 1000
  System::Call 'kernel32::WaitForSingleObject(p r0, i r8) i .r9'
  System::Call 'kernel32::CloseHandle(p r0)'
  ${If} $9 == 0
    ${Say} "process $WaitPid ended"
    Return
  ${EndIf}
  !insertmacro PB_FAIL ${EXIT_STILL_RUNNING} "Pebblehorn (process $WaitPid) did not end within $WaitBound seconds; nothing was installed"
FunctionEnd

; ------------------------------------------------- the install's files, together

; Whether the name $R7 is in the list $R8 ("|<name>|<name>|...|"): $R9 1 or 0.
Function IsListed
  Push $0
  StrCpy $0 "|$R7|"
  System::Call 'shlwapi::StrStrW(w R8, w r0) p .R9'
  ${If} $R9 P= 0
    StrCpy $R9 0
  ${Else}
    StrCpy $R9 1
  ${EndIf}
  Pop $0
FunctionEnd

; The program of $Files after character $R6 (0 for the first): $R7, "" after
; the last; $R6 moves past it.
Function NextFile
  Push $0
  StrCpy $R7 ""
  ${Do}
    IntOp $R6 $R6 + 1
    StrCpy $0 $Files 1 $R6
    ${If} $0 == "|"
    ${OrIf} $0 == ""
      ${Break}
    ${EndIf}
    StrCpy $R7 "$R7$0"
  ${Loop}
  Pop $0
FunctionEnd

; The bytes free to this user on the drive of $ExistingFolder: $R9, "" when
; Windows cannot tell.
Function FreeSpace
  Push $0
  Push $1
  StrCpy $0 $ExistingFolder
  System::Call 'kernel32::GetDiskFreeSpaceExW(w r0, *l .R9, p 0, p 0) i .r1'
  ${If} $1 == 0
    StrCpy $R9 ""
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; The bytes $R9 as megabytes with one decimal, rounded up when $R8 is 1 and
; down otherwise: $R9.
Function MegaBytes
  Push $0
  System::Int64Op $R9 * 10
  Pop $0
  ${If} $R8 == 1
    System::Int64Op $0 + 1048575
    Pop $0
  ${EndIf}
  System::Int64Op $0 / 1048576
  Pop $0
  System::Int64Op $0 / 10
  Pop $R9
  System::Int64Op $0 % 10
  Pop $0
  StrCpy $R9 "$R9.$0 MB"
  Pop $0
FunctionEnd

; Why the drive is too full, for a failure's text: $R9.
Function RoomText
  Push $R8
  Push $0
  Call FreeSpace
  StrCpy $R8 0
  Call MegaBytes
  StrCpy $0 $R9
  StrCpy $R9 $Need
  StrCpy $R8 1
  Call MegaBytes
  StrCpy $R9 "there is not enough space on the drive of $INSTDIR: Pebblehorn needs $R9 there and $0 is free"
  Pop $0
  Pop $R8
FunctionEnd

; The nearest folder of $INSTDIR (itself or one above it) that is there:
; $ExistingFolder; and the folder below it on the way to $INSTDIR, the first
; an install there makes: $MadeFolder ("" when $INSTDIR is there).
Function FindMadeFolder
  StrCpy $MadeFolder ""
  StrCpy $ExistingFolder $INSTDIR
  ${Do}
    ${If} ${FileExists} "$ExistingFolder\*.*"
      ${Break}
    ${EndIf}
    StrCpy $MadeFolder $ExistingFolder
    ${GetParent} $ExistingFolder $ExistingFolder
  ${LoopUntil} $ExistingFolder == ""
FunctionEnd

; Before anything is written: the drive of the install folder has room for
; the package's programs, the uninstaller and the record ($Need bytes), or
; the install fails with EXIT_DISK_FULL. NSIS cannot undo a program's copy
; it could not write: it ends the install at once (.onInstFailed then undoes
; it). The uninstaller is made here, where NSIS keeps its plugins, to be
; copied into the folder with the programs.
Function CheckRoom
  Push $0
  Push $1
  Push $R8
  Push $R9
  InitPluginsDir
  StrCpy $0 "$PLUGINSDIR\${PB_UNINSTALLER}"
  ClearErrors
  WriteUninstaller $0
  StrCpy $1 ""
  ${IfNot} ${Errors}
    Push $0
    Call FileLength
    Pop $1
  ${EndIf}
  ${If} $1 == ""
    !insertmacro PB_FAIL ${EXIT_INSTALL_FAILED} "writing $0 failed; nothing was installed"
  ${EndIf}
  SectionGetSize 0 $R9
  System::Int64Op $R9 * 1024
  Pop $R9
  System::Int64Op $R9 + $1
  Pop $R9
  ; the record: a small file
  System::Int64Op $R9 + 4096
  Pop $Need
  Call FindMadeFolder
  Call FreeSpace
  ${If} $R9 != ""
    System::Int64Op $R9 < $Need
    Pop $1
    ${If} $1 == 1
      Call RoomText
      !insertmacro PB_FAIL ${EXIT_DISK_FULL} "$R9; nothing was installed"
    ${EndIf}
  ${EndIf}
  Pop $R9
  Pop $R8
  Pop $1
  Pop $0
FunctionEnd

; The length in bytes of the file on the stack, "" when it cannot be read:
; on the stack.
Function FileLength
  Exch $0
  Push $1
  ClearErrors
  FileOpen $1 $0 r
  StrCpy $0 ""
  ${IfNot} ${Errors}
    FileSeek $1 0 END $0
    FileClose $1
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; Cuts the record back to the length on the stack: the names this install
; added after it go.
Function TrimRecord
  Exch $0
  Push $1
  ClearErrors
  FileOpen $1 "$INSTDIR\${PB_RECORD}" a
  ${IfNot} ${Errors}
    FileSeek $1 $0 SET
    System::Call 'kernel32::SetEndOfFile(p r1) i'
    FileClose $1
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Begins the install's writes into its folder: from here until all its
; files are in place, a failure undoes everything (UndoInstall).
Function BeginInstall
  StrCpy $Aside "|"
  StrCpy $Placed "|"
  StrCpy $Writing ""
  Push "$INSTDIR\${PB_RECORD}"
  Call FileLength
  Pop $RecordLength
  StrCpy $RecordBegun 0
  ${IfNot} ${FileExists} "$INSTDIR\${PB_RECORD}"
    StrCpy $RecordBegun 1
  ${EndIf}
  StrCpy $Installing 1
FunctionEnd

; Undoes what this install did in its folder since BeginInstall: each
; earlier program moved aside goes back to its place, the programs put in
; place where there were none go, and so do the copies written beside their
; places, the record's new lines (the record itself when this install began
; it) and the folders it made. What cannot go back is said, and the record
; then keeps its names.
Function UndoInstall
  ${If} $Installing != 1
    Return
  ${EndIf}
  StrCpy $Installing 0
  Push $0
  Push $1
  Push $2
  Push $R6
  Push $R7
  Push $R8
  Push $R9
  StrCpy $2 "" ; what could not go back
  StrCpy $R6 0
  ${Do}
    Call NextFile
    ${If} $R7 == ""
      ${Break}
    ${EndIf}
    StrCpy $0 "$INSTDIR\$R7$AsideName"
    StrCpy $1 "$INSTDIR\$R7"
    StrCpy $R8 $Aside
    Call IsListed
    ${If} $R9 == 1
      System::Call 'kernel32::MoveFileExW(w r0, w r1, i 9) i .R9'
      ${If} $R9 == 0
        StrCpy $2 "$2 $1"
      ${EndIf}
    ${Else}
      StrCpy $R8 $Placed
      Call IsListed
      ${If} $R9 == 1
        Delete $1
        ${If} ${FileExists} $1
          StrCpy $2 "$2 $1"
        ${EndIf}
      ${EndIf}
    ${EndIf}
    Delete "$INSTDIR\$R7.new"
  ${Loop}
  Delete "$INSTDIR\${PB_UNINSTALLER}.new"
  ${If} $2 != ""
    ${Say} "putting back the earlier program failed:$2 (the record keeps its name)"
  ${ElseIf} $RecordBegun == 1
    Delete "$INSTDIR\${PB_RECORD}"
  ${ElseIf} $RecordLength != ""
    Push $RecordLength
    Call TrimRecord
  ${EndIf}
  ; the folders made on the way, when nothing is in them (the working folder
  ; is not one of them then)
  ${If} $MadeFolder != ""
    SetOutPath $ExistingFolder
    StrCpy $0 $INSTDIR
    ${Do}
      RMDir $0
      ${If} $0 == $MadeFolder
        ${Break}
      ${EndIf}
      ${GetParent} $0 $0
      StrLen $1 $0
      StrLen $R9 $MadeFolder
    ${LoopUntil} $1 < $R9
  ${EndIf}
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The file $0 (a path) could not be written ($1: the system error, "" when
; it is not known): the install is undone and fails, with EXIT_DISK_FULL
; when the drive is full (the system says so, or the drive has less room
; than the install needs).
Function FailWrite
  Call UndoInstall
  StrCpy $2 0
  ${If} $1 == 112 ; ERROR_DISK_FULL
  ${OrIf} $1 == 39 ; ERROR_HANDLE_DISK_FULL
    StrCpy $2 1
  ${ElseIf} $1 == ""
    Call FreeSpace
    ${If} $R9 != ""
      System::Int64Op $R9 < $Need
      Pop $2
    ${EndIf}
  ${EndIf}
  ${If} $2 == 1
    Call RoomText
    StrCpy $0 "writing $0 failed: $R9; nothing was installed"
    StrCpy $1 ${EXIT_DISK_FULL}
  ${Else}
    StrCpy $0 "writing $0 failed"
    StrCpy $1 ${EXIT_INSTALL_FAILED}
  ${EndIf}
  ${Say} $0
  SetErrorLevel $1
  ${If} $Ended != 1
    Abort $0
  ${EndIf}
FunctionEnd

; NSIS ends the install at once when it cannot write a program's copy (a
; drive that filled up since CheckRoom): what was written goes here.
Function .onInstFailed
  ${If} $Installing == 1
  ${AndIf} $Writing != ""
    StrCpy $Ended 1
    StrCpy $0 "$INSTDIR\$Writing"
    StrCpy $1 ""
    Call FailWrite
  ${EndIf}
FunctionEnd

; Adds the name on the stack to the install folder's record, unless it is
; there already. A record that cannot be written fails the install.
Function Record
  Exch $0
  Push $1
  Push $2
  Push $R7
  Push $R8
  Push $R9
  StrCpy $2 0
  ClearErrors
  FileOpen $R8 "$INSTDIR\${PB_RECORD}" r
  ${IfNot} ${Errors}
    ${Do}
      Call ReadRecordLine
      ${If} $R7 == 0
        ${Break}
      ${EndIf}
      ${If} $R7 == 1
      ${AndIf} $R9 == $0
        StrCpy $2 1
        ${Break}
      ${EndIf}
    ${Loop}
    FileClose $R8
  ${EndIf}
  ${If} $2 == 0
    ClearErrors
    FileOpen $1 "$INSTDIR\${PB_RECORD}" a
    FileSeek $1 0 END
    FileWrite $1 "$0$\r$\n"
    FileClose $1
    ${If} ${Errors}
      StrCpy $0 "$INSTDIR\${PB_RECORD}"
      StrCpy $1 ""
      Call FailWrite
    ${EndIf}
  ${EndIf}
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Each file is recorded before it is written: an installer that is stopped
; half way leaves nothing the uninstaller does not know. A copy that cannot
; be opened fails the install here; one NSIS cannot write to the end ends
; it (.onInstFailed).
!macro PB_STAGE name
  Push "${name}"
  Call Record
  Push "${name}.new"
  Call Record
  Delete "$INSTDIR\${name}.new"
  StrCpy $Writing "${name}"
  ClearErrors
  File "/oname=${name}.new" "${PB_PAYLOAD}\${name}"
  StrCpy $Writing ""
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$INSTDIR\${name}.new"
    StrCpy $0 "$INSTDIR\${name}"
    StrCpy $1 ""
    Call FailWrite
  ${EndIf}
!macroend

; The uninstaller made by CheckRoom, copied beside its place.
Function StageUninstaller
  StrCpy $0 "$PLUGINSDIR\${PB_UNINSTALLER}"
  StrCpy $1 "$INSTDIR\${PB_UNINSTALLER}.new"
  Delete $1
  System::Call 'kernel32::CopyFileW(w r0, w r1, i 0) i .r2 ?e'
  Pop $3
  ${If} $2 == 0
    StrCpy $0 "$INSTDIR\${PB_UNINSTALLER}"
    StrCpy $1 $3
    Call FailWrite
  ${EndIf}
FunctionEnd

; A file in place could not be moved ($0 its name, $1 the system error):
; the install is undone and fails.
Function FailReplace
  Call UndoInstall
  ${If} $1 == 32 ; ERROR_SHARING_VIOLATION
    StrCpy $0 "replacing $INSTDIR\$0 failed: it is in use by another program; nothing was installed"
  ${Else}
    StrCpy $0 "replacing $INSTDIR\$0 failed (system error $1): is it in use by another program? Nothing was installed"
  ${EndIf}
  !insertmacro PB_FAIL ${EXIT_INSTALL_FAILED} $0
FunctionEnd

; Puts the staged copies in place, all of them or none: each earlier
; program is moved aside as "<name>.old-<pid>-0" (recorded first), then each
; copy takes its place, then the uninstaller replaces the earlier one in one
; step. A failure on the way undoes them all. Then the earlier programs go,
; each once it is free: one still running stays aside until the program
; removes it.
Function PlaceAll
  Push "$INSTDIR\${PB_RECORD}"
  Call FileLength
  Pop $5
  StrCpy $R6 0
  ${Do}
    Call NextFile
    ${If} $R7 == ""
      ${Break}
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\$R7"
      Push "$R7$AsideName"
      Call Record
      StrCpy $3 "$INSTDIR\$R7"
      StrCpy $4 "$INSTDIR\$R7$AsideName"
      ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
      System::Call 'kernel32::MoveFileExW(w r3, w r4, i 9) i .r2 ?e'
      Pop $1
      ${If} $2 == 0
        StrCpy $0 $R7
        Call FailReplace
      ${EndIf}
      StrCpy $Aside "$Aside$R7|"
    ${EndIf}
  ${Loop}
  StrCpy $R6 0
  ${Do}
    Call NextFile
    ${If} $R7 == ""
      ${Break}
    ${EndIf}
    StrCpy $3 "$INSTDIR\$R7.new"
    StrCpy $4 "$INSTDIR\$R7"
    System::Call 'kernel32::MoveFileExW(w r3, w r4, i 9) i .r2 ?e'
    Pop $1
    ${If} $2 == 0
      StrCpy $0 $R7
      Call FailReplace
    ${EndIf}
    StrCpy $Placed "$Placed$R7|"
  ${Loop}
  StrCpy $3 "$INSTDIR\${PB_UNINSTALLER}.new"
  StrCpy $4 "$INSTDIR\${PB_UNINSTALLER}"
  System::Call 'kernel32::MoveFileExW(w r3, w r4, i 9) i .r2 ?e'
  Pop $1
  ${If} $2 == 0
    StrCpy $0 ${PB_UNINSTALLER}
    Call FailReplace
  ${EndIf}
  StrCpy $Installing 0
  StrCpy $6 0 ; programs left aside
  StrCpy $R6 0
  ${Do}
    Call NextFile
    ${If} $R7 == ""
      ${Break}
    ${EndIf}
    Delete "$INSTDIR\$R7$AsideName"
    ${If} ${FileExists} "$INSTDIR\$R7$AsideName"
      StrCpy $6 1
    ${EndIf}
    ${Say} "installed $INSTDIR\$R7"
  ${Loop}
  ; none left aside: the record's names of them go again
  ${If} $6 == 0
  ${AndIf} $5 != ""
    Push $5
    Call TrimRecord
  ${EndIf}
FunctionEnd

; Starts $RestartProgram from the install folder with the rest of the
; command line, this installer's standard handles and its start folder.
Function RestartProgram
  ${If} $RestartProgram == ""
    Return
  ${EndIf}
  StrCpy $0 "$INSTDIR\$RestartProgram"
  ${Say} "starting $0"
  System::Call 'kernel32::GetCommandLineW() p .r1'
  IntOp $2 $RestartAt * 2
  System::Call 'kernel32::lstrlenW(p r1) i .r3'
  IntPtrOp $1 $1 + $2
  IntOp $3 $3 - $RestartAt
  StrCpy $4 '"$0" '
  StrLen $5 $4
  IntOp $5 $5 + $3
  IntOp $5 $5 + 1
  IntOp $5 $5 * 2
  System::Alloc $5
  Pop $6
  System::Call 'kernel32::lstrcpyW(p r6, w r4)'
  System::Call 'kernel32::lstrcatW(p r6, p r1)'
  System::Call 'kernel32::GetStdHandle(i -10) p .r7'
  System::Call 'kernel32::GetStdHandle(i -11) p .r8'
  System::Call 'kernel32::GetStdHandle(i -12) p .r9'
  ; STARTUPINFOW (104 bytes on x64) with STARTF_USESTDHANDLES, then PROCESS_INFORMATION.
  System::Call '*(i 104, i 0, p 0, p 0, p 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0x100, &i2 0, &i2 0, i 0, p 0, p r7, p r8, p r9) p .r2'
  System::Call '*(p 0, p 0, i 0, i 0) p .r3'
  ; Every value goes to the call through a register, so that no character of
  ; a path can change the call.
  StrCpy $9 $StartFolder
  System::Call 'kernel32::CreateProcessW(w r0, p r6, p 0, p 0, i 1, i 0, p 0, p r9, p r2, p r3) i .r4 ?e'
  Pop $5
  ${If} $4 == 0
  ${AndIf} $5 == 267 ; ERROR_DIRECTORY: that folder is gone, or Windows cannot use it
  ${AndIf} $StartFolder P<> 0
    ${Say} "the working folder cannot be used (system error 267): starting $0 in its own folder"
    StrCpy $9 $INSTDIR
    System::Call 'kernel32::CreateProcessW(w r0, p r6, p 0, p 0, i 1, i 0, p 0, w r9, p r2, p r3) i .r4 ?e'
    Pop $5
  ${EndIf}
  ${If} $4 != 0
    System::Call '*$3(p .r7, p .r8)'
    System::Call 'kernel32::CloseHandle(p r7)'
    System::Call 'kernel32::CloseHandle(p r8)'
  ${EndIf}
  System::Free $2
  System::Free $3
  System::Free $6
  ${If} $4 == 0
    !insertmacro PB_FAIL ${EXIT_RESTART_FAILED} "starting $0: system error $5"
  ${EndIf}
FunctionEnd

; The install the entry names, when it is in another folder: its own
; uninstaller removes it (keeping the browser data, which is this install's
; now), then the folder when it is empty.
Function ReplaceEarlierInstall
  ReadRegStr $0 HKCU "${PB_UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
    Return
  ${EndIf}
  StrCpy $1 $INSTDIR
  Call SameFolder
  ${If} $2 == 1
    Return
  ${EndIf}
  ${If} ${FileExists} "$0\${PB_UNINSTALLER}"
    ${Say} "removing the earlier install in $0"
    ; A folder holds no quote; NSIS reads "_?=" (the folder the uninstaller
    ; works on, which also keeps it from copying itself away) to the line's end.
    ClearErrors
    ExecWait '"$0\${PB_UNINSTALLER}" /S /keep-browser-data _?=$0' $1
    ${If} ${Errors}
    ${OrIf} $1 != 0
      ; its uninstaller stays with what is left, for another try
      ${Say} "removing the earlier install in $0 failed ($1): what is left there stays"
    ${Else}
      Delete "$0\${PB_UNINSTALLER}"
      RMDir "$0"
    ${EndIf}
  ${EndIf}
FunctionEnd

; The install folder as one full path, decided once before anything is
; placed: the entry, the shortcut and every record name it so. A folder that
; comes out as a drive's root is refused, as NSIS refuses one named so.
Function NormaliseInstallFolder
  Push $INSTDIR
  Call FullPath
  Pop $0
  StrCpy $1 $0 1 -1
  ${If} $1 == "\"
    !insertmacro PB_FAIL ${EXIT_BAD_ARGUMENTS} "cannot install into $0; nothing was installed"
  ${EndIf}
  StrCpy $INSTDIR $0
FunctionEnd

; A record already in the install folder is an installer's when it is a file
; whose every line names a file the installers place or make; it may be
; empty, and its last line, without a line break, may be the start of such a
; name: an installer stopped while writing it left that, and that line is cut
; off so that the next name begins a line of its own. Anything else of that
; name is someone else's file, which an install would add to and an
; uninstaller remove: such a folder is refused before anything is placed.
Function CheckEarlierRecord
  StrCpy $3 1
  StrCpy $4 "" ; where a cut last line begins
  ${If} ${FileExists} "$INSTDIR\${PB_RECORD}\*.*"
    StrCpy $3 0
  ${ElseIf} ${FileExists} "$INSTDIR\${PB_RECORD}"
    StrCpy $3 0
    ClearErrors
    FileOpen $R8 "$INSTDIR\${PB_RECORD}" r
    ${IfNot} ${Errors}
      StrCpy $3 1
      ${Do}
        FileSeek $R8 0 CUR $5
        Call ReadRecordLine
        ${If} $R7 == 0
          ${Break}
        ${EndIf}
        StrCpy $0 $R9
        StrCpy $1 0
        ${If} $R7 == 1
          Call IsRecordedName
        ${ElseIf} $R7 == 3
          Call IsRecordedNameStart
          StrCpy $4 $5
        ${EndIf}
        ${If} $1 != 1
          StrCpy $3 0
          ${Break}
        ${EndIf}
      ${Loop}
      FileClose $R8
    ${EndIf}
  ${EndIf}
  ${If} $3 != 1
    !insertmacro PB_FAIL ${EXIT_INSTALL_FAILED} "$INSTDIR\${PB_RECORD} is not a record of Pebblehorn's installers: choose another folder or move that file away; nothing was installed"
  ${EndIf}
  ${If} $4 != ""
    StrCpy $1 0
    ClearErrors
    FileOpen $R8 "$INSTDIR\${PB_RECORD}" a
    ${IfNot} ${Errors}
      FileSeek $R8 $4 SET
      System::Call 'kernel32::SetEndOfFile(p R8) i .r1'
      FileClose $R8
    ${EndIf}
    ${If} $1 == 0
      !insertmacro PB_FAIL ${EXIT_INSTALL_FAILED} "writing $INSTDIR\${PB_RECORD} failed; nothing was installed"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Pebblehorn"
  Call NormaliseInstallFolder
  Call CheckEarlierRecord
  Call CheckRoom
  Call WaitForProgram
  ${If} $WebView2 != 1
    ${Say} "the Microsoft Edge WebView2 Runtime is not installed: Pebblehorn cannot show its window until it is (${PB_WEBVIEW2_PAGE})"
  ${EndIf}
  ; A passive install updates its folder; any other becomes the one install.
  Call FindEntryOwner
  ${If} $Passive != 1
    StrCpy $OwnsEntry 1
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; Every file is written beside its place first, then all are put in place
  ; together: a failure on the way leaves the folder as it was.
  Call BeginInstall
  SetOverwrite try
  !insertmacro PB_PACKAGE_FILES PB_STAGE
  SetOverwrite on
  Call StageUninstaller
  Call PlaceAll
  ${If} $OwnsEntry != 1
    ${Say} "the uninstall entry and the Start menu shortcut are those of another install: left as they are"
    Call RestartProgram
    Return
  ${EndIf}
  Call ReplaceEarlierInstall
  CreateShortcut "${PB_SHORTCUT}" "$INSTDIR\${PB_PROGRAM}" "" "$INSTDIR\${PB_PROGRAM}" 0
  WriteRegStr HKCU "${PB_UNINSTALL_KEY}" "DisplayName" "${PB_NAME}"
  WriteRegStr HKCU "${PB_UNINSTALL_KEY}" "DisplayVersion" "${PB_VERSION}"
  WriteRegStr HKCU "${PB_UNINSTALL_KEY}" "Publisher" "${PB_PUBLISHER}"
  WriteRegStr HKCU "${PB_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PB_PROGRAM},0"
  WriteRegStr HKCU "${PB_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${PB_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${PB_UNINSTALLER}"'
  WriteRegStr HKCU "${PB_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${PB_UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${PB_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${PB_UNINSTALL_KEY}" "NoRepair" 1
  ; The size of what this package installed, in KiB.
  StrCpy $1 0
  ${For} $2 0 3
    ${Select} $2
      ${Case} 0
        StrCpy $3 "pebblehorn.exe"
      ${Case} 1
        StrCpy $3 "WebView2Loader.dll"
      ${Case} 2
        StrCpy $3 "pebblehorn-cmd.exe"
      ${Case} 3
        StrCpy $3 "${PB_UNINSTALLER}"
    ${EndSelect}
    ${GetSize} "$INSTDIR" "/M=$3 /S=0K /G=0" $4 $5 $6
    ${If} $4 != ""
      IntOp $1 $1 + $4
    ${EndIf}
  ${Next}
  WriteRegDWORD HKCU "${PB_UNINSTALL_KEY}" "EstimatedSize" $1
  Call RestartProgram
SectionEnd

; ---------------------------------------------------------------- uninstalling

Function un.onInit
  System::Call 'kernel32::GetStdHandle(i -12) p .s'
  Pop $StdErr
  ${If} $StdErr P= -1
    StrCpy $StdErr 0
  ${EndIf}
  ; An install that replaces this one keeps the browser data, which is its own.
  StrCpy $KeepBrowserData 0
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/keep-browser-data" $1
  ${IfNot} ${Errors}
    StrCpy $KeepBrowserData 1
  ${EndIf}
FunctionEnd

; Removes the file $0 of the install folder; one still there afterwards
; (in use, say) is added to $Left.
Function un.RemoveInstalled
  Delete "$INSTDIR\$0"
  ${If} ${FileExists} "$INSTDIR\$0"
  ${AndIfNot} ${FileExists} "$INSTDIR\$0\*.*"
    ${If} $Left == ""
      StrCpy $Left $0
    ${Else}
      StrCpy $Left "$Left, $0"
    ${EndIf}
  ${EndIf}
FunctionEnd

!macro PB_REMOVE_BY_NAME name
  StrCpy $0 "${name}"
  Call un.RemoveInstalled
!macroend

; Removes what the installers placed in this folder (the record says what),
; their leftovers, the record, the uninstaller and the folder when nothing
; else is left in it; the shortcut, the entry and WebView2's browser data
; when the entry is this folder's (or nobody's). A file of the player's stays,
; and the data root is not here and is never touched. Without a record that
; names anything (missing, empty, unreadable), the programs this package
; carries go by their fixed names all the same (a file named like a program
; of another package is not this one's, and stays); a last line without a line
; break (an installer stopped while writing it) names nothing. What of the
; installers' cannot be removed is said, on standard error and in the window,
; and the uninstaller, its record, the entry and the shortcut stay for
; another try.
Section "Uninstall"
  Call un.FindEntryOwner
  StrCpy $Left ""
  StrCpy $3 0 ; names the record gave
  ClearErrors
  FileOpen $R8 "$INSTDIR\${PB_RECORD}" r
  ${IfNot} ${Errors}
    ${Do}
      Call un.ReadRecordLine
      ${If} $R7 == 0
        ${Break}
      ${EndIf}
      ${If} $R7 == 1
        StrCpy $0 $R9
        Call un.IsRecordedName
        ${If} $1 == 1
          IntOp $3 $3 + 1
          Call un.RemoveInstalled
        ${EndIf}
      ${EndIf}
    ${Loop}
    FileClose $R8
  ${EndIf}
  ${If} $3 == 0
    Push "$INSTDIR\${PB_RECORD} names nothing installed (it is missing or cannot be read): removing this package's programs by their names"
    Call un.WriteStdErr
    !insertmacro PB_PACKAGE_FILES PB_REMOVE_BY_NAME
  ${EndIf}
  ; Said in the window too (the uninstaller started from "Apps & features"
  ; has no console), which then shows it as not completed.
  ${If} $Left != ""
    StrCpy $0 "$Left could not be removed from $INSTDIR (is Pebblehorn still running?): run the uninstaller again once it has ended"
    DetailPrint $0
    Push $0
    Call un.WriteStdErr
    MessageBox MB_OK|MB_ICONEXCLAMATION "Pebblehorn was not removed completely: $Left could not be removed from $INSTDIR.$\r$\n$\r$\nClose Pebblehorn, then run the uninstaller again to finish removing it." /SD IDOK
    SetErrorLevel 4
    Abort $0
  ${EndIf}
  Delete "$INSTDIR\${PB_RECORD}"
  Delete "$INSTDIR\${PB_UNINSTALLER}.new"
  Delete "$INSTDIR\${PB_UNINSTALLER}"
  RMDir "$INSTDIR"
  ${If} $OwnsEntry == 1
    ${If} $KeepBrowserData != 1
      RMDir /r "${PB_BROWSER_DATA}"
      RMDir "${PB_BROWSER_DATA_PARENT}"
    ${EndIf}
    Delete "${PB_SHORTCUT}"
    ; last: the entry lists the install until it is gone
    DeleteRegKey HKCU "${PB_UNINSTALL_KEY}"
  ${EndIf}
  Push "removed Pebblehorn from $INSTDIR"
  Call un.WriteStdErr
SectionEnd

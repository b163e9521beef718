; The Windows installer of Снедарь, built by scripts/windows/make-installer.sh with makensis.
; Per machine, into Program Files\Снедарь: the program folder as build-windows/bin/ holds it
; (without the tests' DLL and plugin), a Start-menu entry, and Снедарь under "Open with" for
; .txt files. The uninstaller removes exactly what the installer wrote.
;
; Given on the command line: VERSION (as debian/changelog's), STAGE (the stripped program
; folder), OUTFILE.
; A 64-bit installer, as the program is (Debian's NSIS has the amd64 stubs).
Target amd64-unicode

Name "Снедарь"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Снедарь"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "Снедарь"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Установка Снедаря"
VIAddVersionKey "LegalCopyright" ""

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Snedar"
!define APP_KEY "Software\Classes\Applications\snedar.exe"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Снедарь"
  SetOutPath "$INSTDIR"
  File "${STAGE}\snedar.exe"
  File "${STAGE}\Qt6Core.dll"
  File "${STAGE}\Qt6Gui.dll"
  File "${STAGE}\Qt6Widgets.dll"
  File "${STAGE}\libstdc++-6.dll"
  File "${STAGE}\libgcc_s_seh-1.dll"
  File "${STAGE}\libwinpthread-1.dll"
  SetOutPath "$INSTDIR\platforms"
  File "${STAGE}\platforms\qwindows.dll"
  SetOutPath "$INSTDIR\styles"
  File "${STAGE}\styles\qwindowsvistastyle.dll"
  SetOutPath "$INSTDIR\Помощь"
  File "${STAGE}\Помощь\Help.chm"

  ; Started from the Start menu in its own folder, where the help folder lies.
  SetOutPath "$INSTDIR"
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\Снедарь.lnk" "$INSTDIR\snedar.exe"

  ; "Open with" for .txt files.
  WriteRegStr HKLM "${APP_KEY}" "FriendlyAppName" "Снедарь"
  WriteRegStr HKLM "${APP_KEY}\SupportedTypes" ".txt" ""
  WriteRegStr HKLM "${APP_KEY}\shell\open\command" "" '"$INSTDIR\snedar.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\.txt\OpenWithList\snedar.exe" "" ""

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Снедарь"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\snedar.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\snedar.exe"
  Delete "$INSTDIR\Qt6Core.dll"
  Delete "$INSTDIR\Qt6Gui.dll"
  Delete "$INSTDIR\Qt6Widgets.dll"
  Delete "$INSTDIR\libstdc++-6.dll"
  Delete "$INSTDIR\libgcc_s_seh-1.dll"
  Delete "$INSTDIR\libwinpthread-1.dll"
  Delete "$INSTDIR\platforms\qwindows.dll"
  RMDir "$INSTDIR\platforms"
  Delete "$INSTDIR\styles\qwindowsvistastyle.dll"
  RMDir "$INSTDIR\styles"
  Delete "$INSTDIR\Помощь\Help.chm"
  RMDir "$INSTDIR\Помощь"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext all
  Delete "$SMPROGRAMS\Снедарь.lnk"

  DeleteRegKey HKLM "${APP_KEY}"
  DeleteRegKey HKLM "Software\Classes\.txt\OpenWithList\snedar.exe"
  DeleteRegKey /ifempty HKLM "Software\Classes\.txt\OpenWithList"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

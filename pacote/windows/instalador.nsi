; The Windows installer of Quorvi SDR (makensis, from scripts/windows.sh):
;   makensis -DBIN=<folder of the .exe> -DWEB=<web folder> -DSAIDA=<Setup.exe> -DVERSAO=x.y.z
; A per-user install, no administrator asked: the programs go under the
; user's own Programs folder (%LOCALAPPDATA%\Programs, Windows' per-user
; Program Files), with a Start-menu entry and an uninstaller listed in
; "Aplicativos instalados". The user's data stay in %USERPROFILE%\Quorvi-SDR,
; made by the program itself and never removed by the uninstaller.
; The programs are x64 only: so is the installer (it also runs where only
; 64-bit Windows programs run, as Wine without its 32-bit half).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"

!ifndef VERSAO
  !define VERSAO "0.1.0"
!endif
!define NOME "Quorvi SDR"
!define CHAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorviSDR"

Name "${NOME}"
OutFile "${SAIDA}"
InstallDir "$LOCALAPPDATA\Programs\${NOME}"
InstallDirRegKey HKCU "${CHAVE_DESINSTALAR}" "InstallLocation"
BrandingText "${NOME} ${VERSAO}"

!define MUI_FINISHPAGE_RUN "$INSTDIR\bin\quorvi-sdr.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir o ${NOME} agora"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

Section "Programa"
  SetShellVarContext current
  ; What an earlier version installed goes first: no stale page survives.
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\web"
  SetOutPath "$INSTDIR\bin"
  File "${BIN}\quorvi-sdr.exe"
  File "${BIN}\quorvi-tela.exe"
  File "${BIN}\quorvi-prospeccao.exe"
  ; The pages, as the build found them (the downloads are the platform's).
  SetOutPath "$INSTDIR\web"
  File /r /x downloads "${WEB}\*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Desinstalar.exe"

  CreateShortcut "$SMPROGRAMS\${NOME}.lnk" "$INSTDIR\bin\quorvi-sdr.exe" "" \
                 "$INSTDIR\bin\quorvi-sdr.exe" 0 SW_SHOWMINIMIZED "" "Abre o ${NOME} no navegador"

  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayName" "${NOME}"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "Publisher" "Quorvi"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\bin\quorvi-sdr.exe"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\Desinstalar.exe"'
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\Desinstalar.exe" /S'
  WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${NOME}.lnk"
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\web"
  Delete "$INSTDIR\Desinstalar.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${CHAVE_DESINSTALAR}"
SectionEnd

; Installer of the point of sale for the current user (no administrator rights):
;   makensis -DORIGEN=<folder with tamiset-tpv.exe, its DLLs and assets> -DSALIDA=<installer.exe>
;            -DVERSION=<x.y.z> scripts/instalador.nsi
; "/S" installs without questions; "/RELANZAR" starts the point of sale when done (the update
; starts the installer with both), with "--relanzado" so that it waits for the old one to let go
; of the data folder.
Unicode true
Target amd64-unicode
!include FileFunc.nsh

!ifndef ORIGEN
  !error "Falta -DORIGEN"
!endif
!ifndef SALIDA
  !error "Falta -DSALIDA"
!endif
!ifndef VERSION
  !error "Falta -DVERSION"
!endif

!define NOMBRE "Tamiset TPV"
!define PROGRAMA "tamiset-tpv.exe"
!define CLAVE "Software\Microsoft\Windows\CurrentVersion\Uninstall\TamisetTPV"

Name "${NOMBRE}"
OutFile "${SALIDA}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${NOMBRE}"
SetCompressor /SOLID lzma
ShowInstDetails nevershow

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext current
FunctionEnd

Section
  ; An update starts this installer while the old program is closing: wait (at most 30 s)
  ; until its executable can be replaced.
  StrCpy $1 0
  espera:
    IfFileExists "$INSTDIR\${PROGRAMA}" 0 libre
    ClearErrors
    FileOpen $0 "$INSTDIR\${PROGRAMA}" a
    IfErrors 0 abierto
    IntOp $1 $1 + 1
    IntCmp $1 60 libre
    Sleep 500
    Goto espera
  abierto:
    FileClose $0
  libre:

  SetOutPath "$INSTDIR"
  File /r "${ORIGEN}\*.*"
  WriteUninstaller "$INSTDIR\desinstalar.exe"
  CreateShortCut "$SMPROGRAMS\${NOMBRE}.lnk" "$INSTDIR\${PROGRAMA}"
  WriteRegStr HKCU "${CLAVE}" "DisplayName" "${NOMBRE}"
  WriteRegStr HKCU "${CLAVE}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${CLAVE}" "Publisher" "${NOMBRE}"
  WriteRegStr HKCU "${CLAVE}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CLAVE}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegDWORD HKCU "${CLAVE}" "NoModify" 1
  WriteRegDWORD HKCU "${CLAVE}" "NoRepair" 1

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/RELANZAR" $1
  IfErrors +2
    Exec '"$INSTDIR\${PROGRAMA}" --relanzado'
SectionEnd

; The data folder (LOCALAPPDATA\TamisetTPV) is the business's: never removed here.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${NOMBRE}.lnk"
  RMDir /r "$INSTDIR"
  DeleteRegKey HKCU "${CLAVE}"
SectionEnd

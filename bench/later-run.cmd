@echo off
rem A later run of Brisova done by hand with the system's own commands: the RAM
rem disk's letter as stored in the registry, the IIS web.config copied from
rem beside this file into the drive's root, the media server started.
setlocal

rem RAMDisk holds the letter's ASCII code as one byte, e.g. 52 for R.
set Code=
for /f "tokens=1,2,3" %%A in ('reg query HKLM\Software\Velkamo\Brisova /v RAMDisk') do (
  if /i "%%A"=="RAMDisk" set Code=%%C
)
if not defined Code (
  echo No drive letter stored.
  exit /b 1
)
set /a Index=0x%Code% - 0x41
set Letters=ABCDEFGHIJKLMNOPQRSTUVWXYZ
call set Letter=%%Letters:~%Index%,1%%
if not exist %Letter%:\nul (
  echo Drive %Letter%: does not exist.
  exit /b 1
)

copy /y "%~dp0web.config" %Letter%:\web.config >nul
if errorlevel 1 exit /b 1
net start UMediaServer
exit /b %ERRORLEVEL%

// The shell's launch record and call, for the host build.
#pragma once
#include <windows.h>

#define SEE_MASK_NOCLOSEPROCESS 0x40u
#define SEE_MASK_FLAG_NO_UI 0x400u

struct SHELLEXECUTEINFOA {
  DWORD cbSize;
  unsigned long fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};

BOOL WINAPI ShellExecuteExA(SHELLEXECUTEINFOA* Info);

#include <windows.h>

#include "EventLog.h"
#include "Forms.h"
#include "Run.h"

namespace {

// The program runs elevated, often straight from a download folder: a DLL
// lying beside it must not be loaded in its place. Vista and Windows 7 without
// their 2011 loader update lack SetDefaultDllDirectories, so it is looked up;
// there the current folder at least leaves the search. Starting matters more
// than either call, so a failure is not reported.
void RestrictDllSearch() {
  typedef BOOL(WINAPI * SetDefaultDirectoriesCall)(DWORD);
  auto SetDefaultDirectories = reinterpret_cast<SetDefaultDirectoriesCall>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (!SetDefaultDirectories || !SetDefaultDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
    SetDllDirectoryA("");
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();
  return RunApplication(RunConfiguration, ReportGuardedFault, ReportUncaught);
}

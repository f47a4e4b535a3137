// Simulated windows and dialogs: the window station a person may see, message
// boxes, the application window and the input query, answered from the script.
#include "Sim.h"

#include <cstring>

#include "Forms.h"
#include "SimCalls.h"

using namespace Sim;

// The platform's input query dialog, answered from the script.
bool InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value);

namespace {
// The process's window station: the system's to close, never the program's.
HWINSTA const WindowStation = reinterpret_cast<HWINSTA>(uintptr_t{0x7003});
}  // namespace

HWINSTA WINAPI GetProcessWindowStation() {
  if (Enter("GetProcessWindowStation").Failed) return nullptr;
  return WindowStation;
}

BOOL WINAPI GetUserObjectInformationA(HANDLE Object, int Index, LPVOID Info, DWORD Length, LPDWORD Needed) {
  if (Enter("GetUserObjectInformationA", "index=" + std::to_string(Index) + " size=" + std::to_string(Length))
          .Failed)
    return FALSE;
  if (Object != WindowStation || Index != UOI_FLAGS) return Fail(ERROR_INVALID_HANDLE);
  if (Needed) *Needed = sizeof(USEROBJECTFLAGS);
  if (!Info || Length < sizeof(USEROBJECTFLAGS)) return Fail(122);  // the buffer is too small
  USEROBJECTFLAGS Flags{};
  Flags.dwFlags = Windows.WindowStationVisible ? WSF_VISIBLE : 0;
  memcpy(Info, &Flags, sizeof Flags);
  return TRUE;
}

int WINAPI MessageBoxA(HWND Owner, LPCSTR Text, LPCSTR Caption, UINT Type) {
  if (Enter("MessageBoxA", Text).Failed) return 0;
  if (!Windows.WindowsCanBeMade) return Fail(1400), 0;  // no window for the box
  Windows.Boxes.push_back({Text, Caption ? Caption : "", Type, Owner != nullptr});
  return IDOK;
}

// The application's hidden window, made once per process.
HWND ApplicationWindow() {
  static HWND const Window = reinterpret_cast<HWND>(uintptr_t{0x7004});
  if (Enter("ApplicationWindow").Failed || !Windows.WindowsCanBeMade) return nullptr;
  return Window;
}

bool InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  if (Windows.ExitCode) return false;  // the process has ended: nobody is asked
  Windows.Prompts.push_back({Caption, Prompt, Value});
  if (Enter("InputQuery", Value).Failed || Windows.Answers.empty()) return false;
  std::optional<std::string> Answer = Windows.Answers.front();
  Windows.Answers.pop_front();
  if (!Answer) return false;
  Value = *Answer;
  return true;
}

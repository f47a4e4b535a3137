#include "Forms.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

HWND AppWindow;
bool (*FaultHandler)(const Exception&);

std::string ApplicationTitle() {
  char Module[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, Module, MAX_PATH);
  std::string Title = Module;
  Title = Title.substr(Title.find_last_of("\\/") + 1);
  Title = Title.substr(0, Title.find('.'));
  for (size_t I = 1; I < Title.size(); ++I)
    Title[I] = static_cast<char>(tolower(static_cast<unsigned char>(Title[I])));
  return Title;
}

// C++ exceptions cannot be raised from a fault here, so the fault is reported
// in place and the process ends without unwinding.
LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* Info) {
  const EXCEPTION_RECORD* Record = Info->ExceptionRecord;
  char Text[160];
  bool AccessViolation = Record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION;
  if (AccessViolation)
    snprintf(Text, sizeof Text, "Access violation at address %p. %s of address %p",
             Record->ExceptionAddress, Record->ExceptionInformation[0] ? "Write" : "Read",
             reinterpret_cast<void*>(Record->ExceptionInformation[1]));
  else
    snprintf(Text, sizeof Text, "External exception %08lX",
             static_cast<unsigned long>(Record->ExceptionCode));
  EAccessViolation Violation(Text);
  EExternal External(Text);
  Exception& Fault = AccessViolation ? static_cast<Exception&>(Violation) : External;
  Fault.Address = Record->ExceptionAddress;
  if (FaultHandler && FaultHandler(Fault)) ExitProcess(0);
  ShowException(Fault.ClassName(), Fault.Message, Fault.Address);
  ExitProcess(1);
}

// The prompt is owned by this window: closing it would destroy the prompt
// and leave its message loop waiting. Without a main form the platform
// ignores the close too.
LRESULT CALLBACK ApplicationWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_CLOSE) return 0;
  return DefWindowProcA(Window, Message, WParam, LParam);
}

}  // namespace

// Replaces the C++ run-time's default std::terminate handler, which writes the
// escaping exception's type to stderr before it aborts. A GUI program has no
// stderr, and that handler brings the run-time's name demangler along: about
// 48 KiB of the executable. Aborting is all that remains of it here.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

// Made when first needed: a run that shows no dialog never touches the
// window system, which keeps unattended runs fast and independent of a desktop.
HWND ApplicationWindow() {
  if (AppWindow) return AppWindow;
  HINSTANCE Instance = GetModuleHandleA(nullptr);
  WNDCLASSA Class = {};
  Class.lpfnWndProc = ApplicationWindowProc;
  Class.hInstance = Instance;
  Class.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  Class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  Class.lpszClassName = "TApplication";
  RegisterClassA(&Class);
  AppWindow = CreateWindowExA(0, "TApplication", ApplicationTitle().c_str(),
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                              GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2,
                              0, 0, nullptr, nullptr, Instance, nullptr);
  return AppWindow;
}

int RunApplication(void (*Body)(), bool (*OnFault)(const Exception&)) {
  FaultHandler = OnFault;
  SetUnhandledExceptionFilter(OnUnhandledFault);
  int ExitCode = RunProtected(Body);
  if (AppWindow) DestroyWindow(AppWindow);
  return ExitCode;
}

#include "Forms.h"

#include <cctype>

namespace {

HWND AppWindow;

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

// The prompt is owned by this window: closing it would destroy the prompt
// and leave its message loop waiting. Without a main form the platform
// ignores the close too.
LRESULT CALLBACK ApplicationWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_CLOSE) return 0;
  return DefWindowProcA(Window, Message, WParam, LParam);
}

}  // namespace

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

int RunApplication(void (*Body)(), bool (*OnGuardedFault)(const Exception&),
                   void (*OnUncaught)(const Exception&)) {
  int ExitCode = RunProtected(Body, OnGuardedFault, OnUncaught);
  if (AppWindow) DestroyWindow(AppWindow);
  return ExitCode;
}

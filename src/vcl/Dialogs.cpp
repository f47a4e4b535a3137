// The input query dialog, laid out in dialog units of its font.
#include <windows.h>

#include <string>

#include "Forms.h"

bool InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value);

namespace {

enum class Answer { Pending, Ok, Cancel };
Answer FormAnswer;

LRESULT CALLBACK FormProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_COMMAND:
      if (LOWORD(WParam) == IDOK) FormAnswer = Answer::Ok;
      if (LOWORD(WParam) == IDCANCEL) FormAnswer = Answer::Cancel;
      return 0;
    case WM_ACTIVATE:  // the typing goes back to the edit box, not to the form
      if (LOWORD(WParam) != WA_INACTIVE) SetFocus(GetDlgItem(Window, 100));
      return 0;
    case WM_CLOSE:  // the close box and Alt+F4
      FormAnswer = Answer::Cancel;
      return 0;
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

HWND AddControl(HWND Form, DWORD ExStyle, const char* Class, const char* Text, DWORD Style,
                int X, int Y, int Width, int Height, int Id, HFONT Font) {
  HWND Control = CreateWindowExA(ExStyle, Class, Text, WS_CHILD | WS_VISIBLE | Style, X, Y, Width,
                                 Height, Form, reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)),
                                 GetModuleHandleA(nullptr), nullptr);
  SendMessageA(Control, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
  return Control;
}

}  // namespace

bool InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  HINSTANCE Instance = GetModuleHandleA(nullptr);
  static bool Registered = false;
  if (!Registered) {
    WNDCLASSA Class = {};
    Class.lpfnWndProc = FormProc;
    Class.hInstance = Instance;
    Class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    Class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    Class.lpszClassName = "TForm";
    Registered = RegisterClassA(&Class) != 0;
  }

  // Dialog units: the average width of "A".."Z","a".."z" and their height.
  HFONT Font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HDC Screen = GetDC(nullptr);
  HGDIOBJ OldFont = SelectObject(Screen, Font);
  const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE LettersSize, PromptSize;
  GetTextExtentPoint32A(Screen, Letters, 52, &LettersSize);
  GetTextExtentPoint32A(Screen, Prompt.c_str(), static_cast<int>(Prompt.size()), &PromptSize);
  SelectObject(Screen, OldFont);
  ReleaseDC(nullptr, Screen);
  int UnitX = LettersSize.cx / 52, UnitY = LettersSize.cy;
  auto DX = [&](int N) { return MulDiv(N, UnitX, 4); };
  auto DY = [&](int N) { return MulDiv(N, UnitY, 8); };

  DWORD Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | DS_MODALFRAME;
  DWORD ExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT Bounds = {0, 0, DX(180), DY(63)};
  AdjustWindowRectEx(&Bounds, Style, FALSE, ExStyle);
  int Width = Bounds.right - Bounds.left, Height = Bounds.bottom - Bounds.top;

  HWND Owner = ApplicationWindow();
  if (Owner) ShowWindow(Owner, SW_SHOWNA);  // the taskbar button of the prompt
  HWND Form = CreateWindowExA(ExStyle, "TForm", Caption.c_str(), Style,
                              (GetSystemMetrics(SM_CXSCREEN) - Width) / 2,
                              (GetSystemMetrics(SM_CYSCREEN) - Height) / 2, Width, Height, Owner,
                              nullptr, Instance, nullptr);
  if (!Form) {  // nothing on screen to answer: a message loop would wait for ever
    if (Owner) ShowWindow(Owner, SW_HIDE);
    return false;
  }
  AddControl(Form, 0, "STATIC", Prompt.c_str(), SS_LEFT, DX(8), DY(8), PromptSize.cx,
             PromptSize.cy, -1, Font);
  HWND Edit = AddControl(Form, WS_EX_CLIENTEDGE, "EDIT", Value.c_str(), ES_AUTOHSCROLL | WS_TABSTOP,
                         DX(8), DY(19), DX(164), UnitY + 8, 100, Font);
  AddControl(Form, 0, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, DX(38), DY(41), DX(50), DY(14),
             IDOK, Font);
  AddControl(Form, 0, "BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, DX(92), DY(41), DX(50), DY(14),
             IDCANCEL, Font);
  SendMessageA(Edit, EM_LIMITTEXT, 255, 0);
  SendMessageA(Edit, EM_SETSEL, 0, -1);

  if (Owner) EnableWindow(Owner, FALSE);
  ShowWindow(Form, SW_SHOWNORMAL);
  SetForegroundWindow(Form);
  SetFocus(Edit);

  FormAnswer = Answer::Pending;
  MSG Message;
  bool Quit = false;
  while (FormAnswer == Answer::Pending) {
    // 0 takes a WM_QUIT, posted again for the caller's loop; -1 is an error
    // that filled nothing in. Either way nobody answers this dialog.
    BOOL Got = GetMessageA(&Message, nullptr, 0, 0);
    if (Got == 0 || Got == -1) {
      Quit = Got == 0;
      FormAnswer = Answer::Cancel;
      break;
    }
    if (!IsDialogMessageA(Form, &Message)) {
      TranslateMessage(&Message);
      DispatchMessageA(&Message);
    }
  }

  if (FormAnswer == Answer::Ok) {
    char Text[256] = {};
    int Length = GetWindowTextA(Edit, Text, sizeof Text);
    Value.assign(Text, Length > 0 ? Length : 0);
  }
  if (Owner) EnableWindow(Owner, TRUE);
  DestroyWindow(Form);
  if (Owner) ShowWindow(Owner, SW_HIDE);
  if (Quit) PostQuitMessage(static_cast<int>(Message.wParam));
  return FormAnswer == Answer::Ok;
}

// The application object: its hidden window and the top-level handler.
#pragma once
#include <windows.h>

#include "SysUtils.h"

// Runs Body under the top-level handling of RunProtected, then destroys the
// application window.
int RunApplication(void (*Body)(), bool (*OnGuardedFault)(const Exception&),
                   void (*OnUncaught)(const Exception&));

// The hidden "TApplication" window, titled with the program's name; shown
// only while a dialog is, to carry its taskbar button. Null when no window
// can be made, as without a display.
HWND ApplicationWindow();

// The application object: its hidden window and the top-level handler.
#pragma once
#include <windows.h>

#include "SysUtils.h"

// Runs Body. An uncaught failure shows the "Application Error" box and gives
// exit code 1. An operating-system fault goes to OnFault first, which reports
// it and returns true when the run itself answers for it; the process then
// ends with 0.
int RunApplication(void (*Body)(), bool (*OnFault)(const Exception&));

// The hidden "TApplication" window, titled with the program's name; shown
// only while a dialog is, to carry its taskbar button.
HWND ApplicationWindow();

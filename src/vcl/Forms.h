// The application object: its hidden window and the top-level handler.
#pragma once
#include <windows.h>

#include "SysUtils.h"

// Creates the hidden "TApplication" window, then runs Body. An uncaught
// failure shows the "Application Error" box and gives exit code 1. An
// operating-system fault goes to OnFault first, which reports it and returns
// true when the run itself is responsible for it; the process then ends with 0.
int RunApplication(HINSTANCE Instance, void (*Body)(), bool (*OnFault)(const Exception&));

// The hidden window; shown only while a dialog is, to carry its taskbar button.
HWND ApplicationWindow();

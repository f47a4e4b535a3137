#include <windows.h>

#include "Forms.h"
#include "Run.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return RunApplication(RunConfiguration, ReportGuardedFault);
}

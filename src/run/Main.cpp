#include <windows.h>

#include "Forms.h"
#include "Run.h"

int WINAPI WinMain(HINSTANCE Instance, HINSTANCE, LPSTR, int) {
  return RunApplication(Instance, RunConfiguration, ReportGuardedFault);
}

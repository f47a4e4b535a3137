/* The benchmark's net.exe: ends at once with exit code 0, so that the time
   measured is the launching program's, not the service's. A console program,
   as the real net.exe is, so its launch costs what the real one's would.
   No C run-time: its start-up would only add noise. */
#include <windows.h>

void __stdcall NetStubStart(void) {
  ExitProcess(0);
}

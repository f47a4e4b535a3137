/* Stand-in for schtasks.exe in the test prefix: Wine's own cannot create a
   task with a command (/TR). Appends its command line, one per line, to
   C:\schtasksstandin\log.txt and exits with 0. */
#include <windows.h>
#include <stdio.h>

int main(void) {
  FILE *Log = fopen("C:\\schtasksstandin\\log.txt", "ab");
  if (!Log) return 1;
  fprintf(Log, "%s\n", GetCommandLineA());
  fclose(Log);
  return 0;
}

/* Stand-in for net.exe in the test prefix.

   Appends one line per launch to C:\netstandin\log.txt:
       show=<wShowWindow>\t<command line>
   and exits with the code that C:\netstandin\control.txt gives for the first
   argument ("stop" or "start"), one "<verb> <code>" pair per line, e.g.
       stop 2
       start -1
   A verb that is not listed exits with 0. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *SkipProgramName(const char *Line) {
  if (*Line == '"') {
    Line = strchr(Line + 1, '"');
    Line = Line ? Line + 1 : "";
  } else {
    while (*Line && *Line != ' ' && *Line != '\t') ++Line;
  }
  while (*Line == ' ' || *Line == '\t') ++Line;
  return Line;
}

static DWORD ExitCodeFor(const char *Arguments) {
  char Verb[32] = "";
  sscanf(Arguments, "%31s", Verb);
  FILE *Control = fopen("C:\\netstandin\\control.txt", "r");
  if (!Control) return 0;
  char Name[32];
  long Code;
  DWORD Result = 0;
  while (fscanf(Control, "%31s %ld", Name, &Code) == 2)
    if (strcmp(Name, Verb) == 0) Result = (DWORD)Code;
  fclose(Control);
  return Result;
}

int main(void) {
  STARTUPINFOA Startup;
  memset(&Startup, 0, sizeof Startup);
  Startup.cb = sizeof Startup;
  GetStartupInfoA(&Startup);
  const char *CommandLine = GetCommandLineA();

  FILE *Log = fopen("C:\\netstandin\\log.txt", "ab");
  if (Log) {
    fprintf(Log, "show=%u\t%s\n", (unsigned)Startup.wShowWindow, CommandLine);
    fclose(Log);
  }
  ExitProcess(ExitCodeFor(SkipProgramName(CommandLine)));
}

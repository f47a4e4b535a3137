/* What the stand-ins for system programs share: each, started as NAME.exe,
   appends its command line, one per line, to C:\NAMEstandin\log.txt, and
   fails once on cue: when C:\NAMEstandin\fail.txt exists and its first line
   occurs in the command line, the file is deleted and the stand-in exits with
   1 without doing anything. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static void StandinPath(char *Path, size_t Size, const char *Name) {
  char Program[MAX_PATH];
  GetModuleFileNameA(NULL, Program, sizeof Program);
  char *Base = strrchr(Program, '\\') ? strrchr(Program, '\\') + 1 : Program;
  char *Dot = strrchr(Base, '.');
  if (Dot) *Dot = 0;
  snprintf(Path, Size, "C:\\%sstandin\\%s", Base, Name);
}

/* Records the launch; TRUE when this launch is to fail. */
static BOOL StandinRecord(void) {
  char Path[MAX_PATH], Cue[512] = "";
  const char *Line = GetCommandLineA();
  StandinPath(Path, sizeof Path, "log.txt");
  FILE *Log = fopen(Path, "ab");
  if (!Log) return TRUE;
  fprintf(Log, "%s\n", Line);
  fclose(Log);
  StandinPath(Path, sizeof Path, "fail.txt");
  FILE *Control = fopen(Path, "rb");
  if (!Control) return FALSE;
  if (!fgets(Cue, sizeof Cue, Control)) Cue[0] = 0;
  fclose(Control);
  Cue[strcspn(Cue, "\r\n")] = 0;
  if (!Cue[0] || !strstr(Line, Cue)) return FALSE;
  DeleteFileA(Path);
  return TRUE;
}

/* Stand-in for a system program in the test prefix, for example schtasks.exe,
   whose own in Wine cannot create a task with a command (/TR): records its
   command line and exits with 0, or with 1 on cue (standin.h). */
#include "standin.h"

int main(void) {
  return StandinRecord() ? 1 : 0;
}

#include "Run.h"

namespace {

char UpperCased(char Letter) {
  return Letter >= 'a' && Letter <= 'z' ? static_cast<char>(Letter - 'a' + 'A') : Letter;
}

bool IsLetter(char Letter) { return Letter >= 'A' && Letter <= 'Z'; }

bool InDriveMask(char Letter) { return (GetLogicalDrives() & (DWORD{1} << (Letter - 'A'))) != 0; }

std::string RootOf(char Letter) { return std::string(1, Letter) + ":\\"; }

// A network drive's letter is the mapping of the user who answers the
// prompt; the runs at boot, as SYSTEM, would never find it.
bool NetworkDrive(char Letter) { return GetDriveTypeA(RootOf(UpperCased(Letter)).c_str()) == DRIVE_REMOTE; }

// The drive that holds Windows: a RAM disk never is, and a typo must not
// label it and write into its root. Unknown when the system cannot tell.
bool SystemDrive(char Letter) {
  std::string Directory = SystemDirectory();
  return !Directory.empty() && UpperCased(Directory[0]) == Letter;
}

}  // namespace

bool CheckDrive() {
  if (Context.DriveLetter.empty()) return false;
  char Letter = UpperCased(Context.DriveLetter[0]);
  Context.DriveChar = Letter;
  if (!IsLetter(Letter)) return false;
  if (!InDriveMask(Letter) || SystemDrive(Letter)) return false;
  SetVolumeLabelA(RootOf(Letter).c_str(), "HLSDrive");  // a drive that refuses the label still serves
  return true;
}

// At boot a later run may start before the RAM disk's driver has mounted the
// drive, or before its root can be opened: it looks again until the drive is
// ready or the wait's bound has passed, and the drive is then checked as
// ever. A stored byte that is no letter names no drive to wait for.
void WaitForDrive() {
  char Letter = UpperCased(Context.DriveChar);
  if (!IsLetter(Letter)) return;
  std::string Root = RootOf(Letter);
  DWORD Start = GetTickCount();
  while (!InDriveMask(Letter) || GetFileAttributesA(Root.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - Start >= DriveWaitLimit) return;
    Sleep(PollInterval);
  }
}

void PromptForDriveLetter() {
  for (;;) {
    if (!InputQuery("Brisova", "Enter RAMDisk drive letter:", Context.DriveLetter))
      throw Exception("Installation aborted");
    // Only a single character ever reaches CheckDrive and the labelling.
    if (Context.DriveLetter.size() == 1 && !NetworkDrive(Context.DriveLetter[0]) && CheckDrive())
      return;
    MessageBoxA(nullptr, "Bad drive letter or drive doesn't exist", "Brisova", MB_OK | MB_ICONERROR);
  }
}

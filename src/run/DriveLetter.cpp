#include "Run.h"

#include <cstring>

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

// The device a letter names for SYSTEM, which runs the start-up task at boot:
// the letter's target in the global namespace, where SYSTEM looks. False
// when the letter is not there, or a letter of this logon session (a subst,
// a mapped drive) stands in its place, or Windows cannot say.
bool DeviceAtBoot(char Letter, char (&Device)[MAX_PATH]) {
  char Name[] = "Global\\?:", Seen[MAX_PATH];
  Name[7] = Letter;
  return QueryDosDeviceA(Name + 7, Seen, MAX_PATH) && QueryDosDeviceA(Name, Device, MAX_PATH) &&
         strcmp(Seen, Device) == 0;
}

// A drive SYSTEM finds at boot as this run finds it, and on a device of its
// own: not a subst, whose target is a folder ("\??\C:\..."), and not the
// volume that holds Windows, whatever its letter. A RAM disk is neither, and
// a typo must not label the system drive and write into its root.
bool ServedAtBoot(char Letter) {
  char Device[MAX_PATH], System[MAX_PATH];
  return DeviceAtBoot(Letter, Device) && DeviceAtBoot(UpperCased(Context.SystemDirectory[0]), System) &&
         strncmp(Device, "\\??\\", 4) != 0 && strcmp(Device, System) != 0;
}

}  // namespace

const char DriveNotServedAtBoot[] =
    "The drive is a subst or a mapped drive, which the start-up run does not see, or holds Windows";

bool CheckDrive() {
  if (Context.DriveLetter.empty()) return false;
  char Letter = UpperCased(Context.DriveLetter[0]);
  Context.DriveChar = Letter;
  if (!IsLetter(Letter)) return false;
  if (!InDriveMask(Letter)) return false;
  Context.DriveRefused = !ServedAtBoot(Letter);
  if (Context.DriveRefused) return false;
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
    Context.DriveRefused = false;
    if (Context.DriveLetter.size() == 1 && !NetworkDrive(Context.DriveLetter[0]) && CheckDrive())
      return;
    MessageBoxA(nullptr, Context.DriveRefused ? DriveNotServedAtBoot : "Bad drive letter or drive doesn't exist",
                "Brisova", MB_OK | MB_ICONERROR);
  }
}

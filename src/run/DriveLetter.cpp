#include "Run.h"

bool CheckDrive() {
  if (Context.DriveLetter.empty()) return false;
  char Letter = Context.DriveLetter[0];
  if (Letter >= 'a' && Letter <= 'z') Letter = static_cast<char>(Letter - 'a' + 'A');
  Context.DriveChar = Letter;
  if (Letter < 'A' || Letter > 'Z') return false;
  DWORD Mask = DWORD{1} << (Letter - 'A');
  if ((GetLogicalDrives() & Mask) == 0) return false;
  const char Root[] = {Letter, ':', '\\', '\0'};
  SetVolumeLabelA(Root, "HLSDrive");  // a drive that refuses the label still serves
  return true;
}

void PromptForDriveLetter() {
  for (;;) {
    if (!InputQuery("Brisova", "Enter RAMDisk drive letter:", Context.DriveLetter))
      throw Exception("Installation aborted");
    // Only a single character ever reaches CheckDrive and the labelling.
    if (Context.DriveLetter.size() == 1 && CheckDrive()) return;
    MessageBoxA(nullptr, "Bad drive letter or drive doesn't exist", "Brisova", MB_OK | MB_ICONERROR);
  }
}

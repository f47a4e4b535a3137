#include "Classes.h"

#include "SysUtils.h"

namespace {

// The refusals a file held open without delete sharing brings; they end
// when the holder lets go.
bool HeldByAnother(DWORD Error) {
  return Error == ERROR_ACCESS_DENIED || Error == ERROR_SHARING_VIOLATION || Error == ERROR_LOCK_VIOLATION;
}

// Renames From over To, trying again within the bound while either is held.
bool RenameOver(const std::string& From, const std::string& To) {
  DWORD Start = GetTickCount();
  while (!MoveFileExA(From.c_str(), To.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    if (!HeldByAnother(GetLastError()) || GetTickCount() - Start >= ReplaceWaitLimit) return false;
    Sleep(ReplaceRetryInterval);
  }
  return true;
}

}  // namespace

TResourceStream::TResourceStream(HMODULE Instance, WORD Id, const char* Type) {
  HRSRC Info = FindResourceA(Instance, MAKEINTRESOURCEA(Id), Type);
  HGLOBAL Data = Info ? LoadResource(Instance, Info) : nullptr;
  Memory = Data ? static_cast<const BYTE*>(LockResource(Data)) : nullptr;
  // A size of 0 is how SizeofResource fails: an empty view would pass for the resource.
  Size = Memory ? SizeofResource(Instance, Info) : 0;
  if (!Size) throw EResNotFound("Resource " + std::string(Type) + " " + std::to_string(Id) + " not found");
}

// Replaces the file whole. The bytes go into a new file beside it, made so
// that it cannot be an existing file or link, which is then renamed over the
// old name: a link put in the file's place is replaced, never written
// through, and a reader sees the old file or the new one, never half of it.
// One run at a time writes it, so its name is fixed: what a run cut short
// before the rename left there goes first.
void TResourceStream::SaveToFile(const std::string& FileName) const {
  std::string NewName = FileName + ".new";
  DeleteFileA(NewName.c_str());
  HANDLE Handle = CreateFileA(NewName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) throw EFCreateError("Cannot create file " + FileName);
  DWORD Written = 0;
  BOOL Done = WriteFile(Handle, Memory, Size, &Written, nullptr);
  CloseHandle(Handle);
  if (!Done || Written != Size) {
    DeleteFileA(NewName.c_str());
    throw EWriteError("Stream write error");
  }
  if (!RenameOver(NewName, FileName)) {
    DeleteFileA(NewName.c_str());
    throw EFCreateError("Cannot create file " + FileName);
  }
}

#include "Classes.h"

#include "SysUtils.h"

TResourceStream::TResourceStream(HMODULE Instance, WORD Id, const char* Type) {
  HRSRC Info = FindResourceA(Instance, MAKEINTRESOURCEA(Id), Type);
  HGLOBAL Data = Info ? LoadResource(Instance, Info) : nullptr;
  Memory = Data ? static_cast<const BYTE*>(LockResource(Data)) : nullptr;
  // A size of 0 is how SizeofResource fails: an empty view would pass for the resource.
  Size = Memory ? SizeofResource(Instance, Info) : 0;
  if (!Size) throw EResNotFound("Resource " + std::string(Type) + " " + std::to_string(Id) + " not found");
}

// Replaces the file whole; the file is closed also when writing fails.
void TResourceStream::SaveToFile(const std::string& FileName) const {
  HANDLE Handle = CreateFileA(FileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) throw EFCreateError("Cannot create file " + FileName);
  // Closed by hand rather than by a destructor: an operating-system fault in
  // the close arrives as an exception, and must reach the run's handler.
  DWORD Written = 0;
  BOOL Done;
  try {
    Done = WriteFile(Handle, Memory, Size, &Written, nullptr);
  } catch (...) {
    CloseHandle(Handle);
    throw;
  }
  CloseHandle(Handle);
  if (!Done || Written != Size) throw EWriteError("Stream write error");
}

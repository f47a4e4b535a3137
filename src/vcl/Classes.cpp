#include "Classes.h"

#include "SysUtils.h"

TResourceStream::TResourceStream(HMODULE Instance, WORD Id, const char* Type) {
  HRSRC Info = FindResourceA(Instance, MAKEINTRESOURCEA(Id), Type);
  HGLOBAL Data = Info ? LoadResource(Instance, Info) : nullptr;
  Memory = Data ? static_cast<const BYTE*>(LockResource(Data)) : nullptr;
  if (!Memory) throw EResNotFound("Resource " + std::string(Type) + " " + std::to_string(Id) + " not found");
  Size = SizeofResource(Instance, Info);
}

namespace {
struct UniqueFile {
  HANDLE Handle;
  ~UniqueFile() { CloseHandle(Handle); }
};
}  // namespace

// Replaces the file whole; the file is closed also when writing fails.
void TResourceStream::SaveToFile(const std::string& FileName) const {
  HANDLE Handle = CreateFileA(FileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) throw EFCreateError("Cannot create file " + FileName);
  UniqueFile File{Handle};
  DWORD Written = 0;
  if (!WriteFile(File.Handle, Memory, Size, &Written, nullptr) || Written != Size)
    throw EWriteError("Stream write error");
}

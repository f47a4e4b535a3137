// Streams over the program's own resources, as the run uses them.
#pragma once
#include <windows.h>
#include <string>

// A read-only view of a resource's bytes, without copying them.
class TResourceStream {
public:
  TResourceStream(HMODULE Instance, WORD Id, const char* Type);
  void SaveToFile(const std::string& FileName) const;
  const BYTE* Memory;
  DWORD Size;
};

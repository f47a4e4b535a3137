// Streams over the program's own resources, as the run uses them.
#pragma once
#include <windows.h>
#include <string>

// How often a refused replace of a file is tried again while another process
// holds the file for a moment (a virus scanner checking a new file, a reader
// of the old one), and for how long at most. Milliseconds.
constexpr DWORD ReplaceRetryInterval = 100;
constexpr DWORD ReplaceWaitLimit = 10000;

// A read-only view of a resource's bytes, without copying them.
class TResourceStream {
public:
  TResourceStream(HMODULE Instance, WORD Id, const char* Type);
  void SaveToFile(const std::string& FileName) const;
  const BYTE* Memory;
  DWORD Size;
};

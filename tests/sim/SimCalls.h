// The parts every simulated call shares: recording the call and its fault,
// the handles it opens, and the last-error code it sets. For the
// simulation's own files only.
#pragma once
#include <string>

#include "Sim.h"

namespace Sim {

// What a call is to do: fail with Code, or deliver less than asked (Wrong).
struct Outcome {
  bool Failed;
  DWORD Code;
  bool Wrong;
};

// An operating-system fault: the process's fault filter is told, as the
// platform tells it of a fault nobody handled. A process without one, or
// whose filter lets it go on, is ended by the system with the fault's code.
void Crash(DWORD Code);

// Records the call and tells whether it is to fail. After the process has
// ended nothing is recorded and every call fails: the real process is gone,
// and the code that goes on running here must change nothing.
Outcome Enter(const char* Name, std::string Args = "", const void* Handle = nullptr);

// A new open handle, described by What: its kind, a space, and what it holds.
void* OpenHandle(const std::string& What);
template <typename T>
T NewHandle(const std::string& What) {
  return static_cast<T>(OpenHandle(What));
}

// The kind of an open handle ("key", "process", ...), or empty.
std::string KindOf(const void* Handle);
// What an open handle holds, or empty.
std::string Detail(const void* Handle);
// Closes an open handle of Kind; closing anything else is a misuse.
bool Close(const void* Handle, const char* Kind);

// Sets the last-error code; false, as failing calls return.
bool Fail(DWORD Code);

}  // namespace Sim

// The fault matrix: for each baseline run, every call it makes, and what the
// run leaves when that call fails with its plausible status and when it
// crashes. FaultMatrixTable.cpp states it, call by call; FaultMatrixTest.cpp
// runs it.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace FaultMatrix {

using Strings = std::vector<std::string>;

// How the process ended: through the run's own report (exit code 0), through
// the top-level handler's error box (exit code 1), or by the system with the
// fault's code, before the fault filter was set.
enum Ending { Reported, TopLevel, Unfiltered };

// The state key afterwards: gone, kept without a letter, or holding the letter R.
enum KeyAfter { KeyGone, KeyEmpty, LetterR };

// What a run leaves behind.
struct Effects {
  Ending End;
  Strings Events;    // each event written: "success", or the failure's "Class: Message"
  Strings Boxes;     // each message box's text, in order
  KeyAfter Key;
  Strings Launches;  // net.exe's parameters, in order
  size_t Prompts;    // how often the drive letter was asked for
  Strings LeftOpen;  // the handles the process had not closed when it ended
  DWORD StartType;   // the service's Start value; 0 when its key is missing
  DWORD Service;     // the service's state
};

// One call of a baseline run, in the order made.
struct Row {
  std::string Call;    // its name
  std::string Detail;  // a part of its arguments that tells it apart; empty for any
  Effects Fails;       // with the status PlausibleFailure gives it
  Effects Crashes;     // with an access violation
};
using Rows = std::vector<Row>;

struct Baseline {
  const char* Name;
  void (*Arrange)();  // the machine, beyond a new one with the answers "R", "R"
  Effects Itself;     // what the run leaves without a fault
  Rows Calls;
};

extern const std::vector<Baseline> Baselines;

}  // namespace FaultMatrix

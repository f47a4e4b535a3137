#include "EventLog.h"
#include "Run.h"

#include <new>

const char GiveBackFailurePrefix[] = "Restoring Unreal Media Server: ";
const char LetterKeptNote[] = "; the drive letter stays stored, so the start-up run starts it at the next boot";

namespace {

// One line of a failure's report: an event of its own and a line of the box.
struct ReportLine {
  const char* ClassName;
  const char* Message;
  DWORD LastError;
  std::string Composed;  // the message, where it had to be put together
};

// Fixed room for the run's failure and a failure of each give-back step:
// running out of memory while a line is put together loses its detail, never
// the line, the rollback or the clean-up.
ReportLine Lines[3];
int LineCount;

BOOL ReportFailureEvent(const char* ClassName, const char* Message, DWORD LastError) {
  const char* Strings[] = {ClassName, Message};
  return ReportEventA(Context.EventSource, EVENTLOG_WARNING_TYPE, EventCategory, FailureEventId,
                      nullptr, 2, sizeof LastError, Strings, &LastError);
}

// One step of giving the media server back; false when it failed. Its
// failure, whatever it is, follows the run's, which stays first.
bool GiveBack(void (*Step)(), const char* Note = "") {
  try {
    try {
      Step();
      return true;
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory("Out of memory");  // short enough to need no memory of its own
    }
  } catch (const Exception& Failure) {
    ReportLine& Line = Lines[LineCount++];
    Line.LastError = GetLastError();
    Line.ClassName = Failure.ClassName();
    Line.Message = "Restoring Unreal Media Server failed";
    try {
      Line.Composed = GiveBackFailurePrefix + Failure.Message + Note;
      Line.Message = Line.Composed.c_str();
    } catch (const std::bad_alloc&) {
    }
  }
  return false;
}

// Every line, one a row; without the memory to put them together, the run's
// own message alone.
void ShowReport() {
  try {
    std::string Text;
    for (int I = 0; I < LineCount; ++I)
      Text += (I ? "\n" : "") + std::string(Lines[I].ClassName) + ": " + Lines[I].Message;
    MessageBoxA(nullptr, Text.c_str(), "Brisova", MB_OK | MB_ICONERROR);
  } catch (const std::bad_alloc&) {
    MessageBoxA(nullptr, Lines[0].Message, "Brisova", MB_OK | MB_ICONERROR);
  }
}

}  // namespace

void ReportFailure(const Exception& Failure) {
  Lines[0] = {Failure.ClassName(), Failure.Message.c_str(), GetLastError(), {}};  // before any other call
  LineCount = 1;

  // First the media server as the run found it: a cut while the box waits
  // must not leave it down. The start type is given back even when the
  // restart fails.
  bool StartTypeBack = true;
  if (Context.StartTypeFound) {
    StartTypeBack = GiveBack(GiveBackStartType, Context.ManualStartWritten ? LetterKeptNote : "");
    GiveBack(GiveBackRunningServer);
  }

  // Then what this run stored, and only that: a key it created, or the letter
  // it stored in a key it found without one. Never the letter while the
  // machine may stay on manual start: with it the next boot's run starts the
  // server.
  if (StartTypeBack || !Context.ManualStartWritten) {
    if (Context.KeyDisposition == REG_CREATED_NEW_KEY && Context.StateKey) {
      // When creating or opening it failed, an existing key may hold the
      // stored letter: only a key this run created is removed.
      RegCloseKey(Context.StateKey);
      Context.StateKey = nullptr;
      RegDeleteKeyA(HKEY_LOCAL_MACHINE, StateKeyPath);
    } else if (Context.LetterStored) {
      RegDeleteValueA(Context.StateKey, "RAMDisk");
    }
  }

  BOOL Written = TRUE;
  for (int I = 0; I < LineCount; ++I)
    Written = ReportFailureEvent(Lines[I].ClassName, Lines[I].Message, Lines[I].LastError) && Written;

  // Last, since it waits for a click. A box nobody sees would wait for ever:
  // the event is then the only report.
  bool Interactive = Context.KeyDisposition == REG_CREATED_NEW_KEY || Context.Prompted || Context.Refused;
  if ((!Written || Interactive) && DesktopVisible()) ShowReport();
}

void ReportUncaught(const Exception& Failure) {
  if (DesktopVisible())
    ShowException(Failure.ClassName(), Failure.Message, Failure.Address);
  else if (Context.EventSource)
    ReportFailureEvent(Failure.ClassName(), Failure.Message.c_str(), GetLastError());
}

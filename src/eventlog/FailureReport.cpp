#include "EventLog.h"
#include "Run.h"

#include <new>

const char GiveBackFailurePrefix[] = "Restoring Unreal Media Server: ";

namespace {

BOOL ReportFailureEvent(const char* ClassName, const std::string& Message) {
  DWORD LastError = GetLastError();  // before any other call changes it
  const char* Strings[] = {ClassName, Message.c_str()};
  return ReportEventA(Context.EventSource, EVENTLOG_WARNING_TYPE, EventCategory, FailureEventId,
                      nullptr, 2, sizeof LastError, Strings, &LastError);
}

std::string BoxLine(const char* ClassName, const std::string& Message) {
  return std::string(ClassName) + ": " + Message;
}

// One step of giving the media server back. Its failure, whatever it is,
// follows the run's, which stays first.
void GiveBack(void (*Step)(), BOOL& Written, std::string& Text) {
  try {
    try {
      Step();
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory("Out of memory");
    }
  } catch (const Exception& Failure) {
    std::string Message = GiveBackFailurePrefix + Failure.Message;
    Written = ReportFailureEvent(Failure.ClassName(), Message) && Written;
    Text += "\n" + BoxLine(Failure.ClassName(), Message);
  }
}

}  // namespace

void ReportFailure(const Exception& Failure) {
  BOOL Written = ReportFailureEvent(Failure.ClassName(), Failure.Message);
  std::string Text = BoxLine(Failure.ClassName(), Failure.Message);

  // Before the box, which waits for a click: the media server is not to stay
  // down meanwhile. The start type is given back even when the restart fails.
  if (Context.StartTypeFound) {
    GiveBack(GiveBackStartType, Written, Text);
    GiveBack(GiveBackRunningServer, Written, Text);
  }

  bool Interactive = Context.KeyDisposition == REG_CREATED_NEW_KEY || Context.Prompted;
  // A box nobody sees would wait for ever: the event is then the only report.
  if ((!Written || Interactive) && DesktopVisible())
    MessageBoxA(nullptr, Text.c_str(), "Brisova", MB_OK | MB_ICONERROR);
  if (Context.KeyDisposition == REG_CREATED_NEW_KEY && Context.StateKey) {
    // Only a key this run created is removed: when creating or opening it
    // failed, an existing key may hold the stored letter.
    RegCloseKey(Context.StateKey);
    Context.StateKey = nullptr;
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, StateKeyPath);
  } else if (Context.LetterStored) {
    // A key found without a letter is left so, for the next run to ask again.
    RegDeleteValueA(Context.StateKey, "RAMDisk");
  }
}

void ReportUncaught(const Exception& Failure) {
  if (DesktopVisible())
    ShowException(Failure.ClassName(), Failure.Message, Failure.Address);
  else if (Context.EventSource)
    ReportFailureEvent(Failure.ClassName(), Failure.Message);
}

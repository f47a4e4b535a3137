#include "EventLog.h"
#include "Run.h"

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

}  // namespace

void ReportFailure(const Exception& Failure) {
  BOOL Written = ReportFailureEvent(Failure.ClassName(), Failure.Message);
  std::string Text = BoxLine(Failure.ClassName(), Failure.Message);

  // Before the box, which waits for a click: the media server is not to stay
  // down meanwhile. Its own failure follows the run's, which stays first.
  try {
    GiveBackMediaServer();
  } catch (const Exception& GiveBackFailure) {
    std::string Message = GiveBackFailurePrefix + GiveBackFailure.Message;
    Written = ReportFailureEvent(GiveBackFailure.ClassName(), Message) && Written;
    Text += "\n" + BoxLine(GiveBackFailure.ClassName(), Message);
  }

  bool Interactive = Context.KeyDisposition == REG_CREATED_NEW_KEY;
  // A box nobody sees would wait for ever: the event is then the only report.
  if ((!Written || Interactive) && DesktopVisible())
    MessageBoxA(nullptr, Text.c_str(), "Brisova", MB_OK | MB_ICONERROR);
  if (Interactive && Context.StateKey) {
    // Only a key this run created is removed: when creating or opening it
    // failed, an existing key may hold the stored letter.
    RegCloseKey(Context.StateKey);
    Context.StateKey = nullptr;
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, StateKeyPath);
  }
}

void ReportUncaught(const Exception& Failure) {
  if (DesktopVisible())
    ShowException(Failure.ClassName(), Failure.Message, Failure.Address);
  else if (Context.EventSource)
    ReportFailureEvent(Failure.ClassName(), Failure.Message);
}

#include "EventLog.h"
#include "Run.h"

namespace {

BOOL ReportFailureEvent(const Exception& Failure) {
  DWORD LastError = GetLastError();  // before any other call changes it
  const char* Strings[] = {Failure.ClassName(), Failure.Message.c_str()};
  return ReportEventA(Context.EventSource, EVENTLOG_WARNING_TYPE, EventCategory, FailureEventId,
                      nullptr, 2, sizeof LastError, Strings, &LastError);
}

}  // namespace

void ReportFailure(const Exception& Failure) {
  BOOL Written = ReportFailureEvent(Failure);

  bool Interactive = Context.KeyDisposition == REG_CREATED_NEW_KEY;
  // A box nobody sees would wait for ever: the event is then the only report.
  if ((!Written || Interactive) && DesktopVisible()) {
    std::string Text = std::string(Failure.ClassName()) + ": " + Failure.Message;
    MessageBoxA(nullptr, Text.c_str(), "Brisova", MB_OK | MB_ICONERROR);
  }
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
    ReportFailureEvent(Failure);
}

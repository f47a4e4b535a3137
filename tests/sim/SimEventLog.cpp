// The simulated event log: the event source and the events written to it.
#include "Sim.h"

#include "SimCalls.h"

using namespace Sim;

HANDLE WINAPI RegisterEventSourceA(LPCSTR Server, LPCSTR Source) {
  if (Enter("RegisterEventSourceA", std::string(Server ? Server : "local") + " " + Source).Failed)
    return nullptr;
  return NewHandle<HANDLE>(std::string("eventsource ") + Source);
}

BOOL WINAPI ReportEventA(HANDLE EventLog, WORD Type, WORD Category, DWORD EventId, PSID User,
                         WORD NumStrings, DWORD DataSize, LPCSTR* Strings, LPVOID RawData) {
  if (Enter("ReportEventA", "type=" + std::to_string(Type) + " id=" + std::to_string(EventId)).Failed)
    return FALSE;
  if (KindOf(EventLog) != "eventsource") return Fail(ERROR_INVALID_HANDLE);
  Event Written{Type, Category, EventId, User != nullptr, {}, {}};
  for (WORD I = 0; I < NumStrings; ++I) Written.Strings.push_back(Strings[I]);
  Written.Data.assign(static_cast<const char*>(RawData), RawData ? DataSize : 0);
  Windows.Events.push_back(Written);
  return TRUE;
}

BOOL WINAPI DeregisterEventSource(HANDLE EventLog) {
  if (Enter("DeregisterEventSource", "", EventLog).Failed) return FALSE;
  return Close(EventLog, "eventsource") ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

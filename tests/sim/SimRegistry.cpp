// The simulated registry: keys by full path, their values, and the handles
// that open them.
#include "Sim.h"

#include <cstdio>
#include <cstring>

#include "SimCalls.h"

namespace Sim {
namespace {

std::string KeyOf(HKEY Key, const char* SubKey) {
  std::string Base = Key == HKEY_LOCAL_MACHINE ? "HKLM" : Detail(Key);
  return Upper(SubKey && *SubKey ? Base + "\\" + SubKey : Base);
}

bool ValidKey(HKEY Key) { return Key == HKEY_LOCAL_MACHINE || KindOf(Key) == "key"; }

}  // namespace
}  // namespace Sim

using namespace Sim;

LSTATUS WINAPI RegCreateKeyExA(HKEY Key, LPCSTR SubKey, DWORD Reserved, LPSTR Class, DWORD Options,
                               REGSAM Access, SECURITY_ATTRIBUTES* Security, HKEY* Result,
                               LPDWORD Disposition) {
  std::string Path = ValidKey(Key) ? KeyOf(Key, SubKey) : "?";
  char Args[64];
  snprintf(Args, sizeof Args, " reserved=%u class=%s options=%u access=0x%X sa=%s", Reserved,
           Class ? "set" : "null", Options, Access, Security ? "set" : "null");
  Outcome Result_ = Enter("RegCreateKeyExA", Path + Args);
  if (Result_.Failed) return static_cast<LSTATUS>(Result_.Code);
  if (!ValidKey(Key)) return ERROR_INVALID_HANDLE;
  if (Windows.RegistryReadOnly) return ERROR_ACCESS_DENIED;
  bool Existed = Windows.Registry.count(Path) != 0;
  for (size_t Slash = Path.find('\\'); Slash != std::string::npos; Slash = Path.find('\\', Slash + 1))
    Windows.Registry[Path.substr(0, Slash)];
  Windows.Registry[Path];
  *Result = NewHandle<HKEY>("key " + Path);
  if (Disposition) *Disposition = Existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegOpenKeyExA(HKEY Key, LPCSTR SubKey, DWORD Options, REGSAM Access, HKEY* Result) {
  std::string Path = ValidKey(Key) ? KeyOf(Key, SubKey) : "?";
  char Args[48];
  snprintf(Args, sizeof Args, " options=%u access=0x%X", Options, Access);
  Outcome Result_ = Enter("RegOpenKeyExA", Path + Args);
  if (Result_.Failed) return static_cast<LSTATUS>(Result_.Code);
  if (!ValidKey(Key)) return ERROR_INVALID_HANDLE;
  if (!Windows.Registry.count(Path)) return ERROR_FILE_NOT_FOUND;
  if (Windows.RegistryReadOnly && Access != KEY_READ) return ERROR_ACCESS_DENIED;
  *Result = NewHandle<HKEY>("key " + Path);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExA(HKEY Key, LPCSTR Name, LPDWORD Reserved, LPDWORD Type, LPBYTE Data,
                                LPDWORD DataSize) {
  Outcome Result_ = Enter("RegQueryValueExA", KeyOf(Key, nullptr) + " " + Name +
                                                  " size=" + std::to_string(DataSize ? *DataSize : 0));
  if (Result_.Failed) return static_cast<LSTATUS>(Result_.Code);
  if (KindOf(Key) != "key" || Reserved) return ERROR_INVALID_HANDLE;
  auto Found = Windows.Registry.find(Detail(Key));
  if (Found == Windows.Registry.end()) return ERROR_INVALID_HANDLE;
  auto Value = Found->second.find(Upper(Name));
  if (Value == Found->second.end()) return ERROR_FILE_NOT_FOUND;
  if (Type) *Type = Value->second.Type;
  DWORD Length = static_cast<DWORD>(Value->second.Data.size());
  DWORD Room = DataSize ? *DataSize : 0;
  if (DataSize) *DataSize = Length;
  if (!Data) return ERROR_SUCCESS;
  if (Length > Room) return ERROR_MORE_DATA;
  memcpy(Data, Value->second.Data.data(), Length);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExA(HKEY Key, LPCSTR Name, DWORD Reserved, DWORD Type, const BYTE* Data,
                              DWORD DataSize) {
  Outcome Result_ = Enter("RegSetValueExA", KeyOf(Key, nullptr) + " " + Name + " type=" +
                                                std::to_string(Type) + " size=" + std::to_string(DataSize));
  if (Result_.Failed) return static_cast<LSTATUS>(Result_.Code);
  if (KindOf(Key) != "key" || Reserved) return ERROR_INVALID_HANDLE;
  if (Windows.RegistryReadOnly) return ERROR_ACCESS_DENIED;
  Windows.Registry[Detail(Key)][Upper(Name)] =
      RegValue{Type, std::string(reinterpret_cast<const char*>(Data), DataSize)};
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteValueA(HKEY Key, LPCSTR Name) {
  Outcome Result_ = Enter("RegDeleteValueA", KeyOf(Key, nullptr) + " " + (Name ? Name : ""));
  if (Result_.Failed) return static_cast<LSTATUS>(Result_.Code);
  if (KindOf(Key) != "key") return ERROR_INVALID_HANDLE;
  if (Windows.RegistryReadOnly) return ERROR_ACCESS_DENIED;
  return Windows.Registry[Detail(Key)].erase(Upper(Name ? Name : "")) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LSTATUS WINAPI RegCloseKey(HKEY Key) {
  Outcome Result_ = Enter("RegCloseKey", KeyOf(Key, nullptr), Key);
  if (Result_.Failed) return static_cast<LSTATUS>(Result_.Code);
  return Close(Key, "key") ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS WINAPI RegDeleteKeyA(HKEY Key, LPCSTR SubKey) {
  std::string Path = ValidKey(Key) ? KeyOf(Key, SubKey) : "?";
  Outcome Result_ = Enter("RegDeleteKeyA", Path);
  if (Result_.Failed) return static_cast<LSTATUS>(Result_.Code);
  if (!Windows.Registry.count(Path)) return ERROR_FILE_NOT_FOUND;
  if (Windows.RegistryReadOnly) return ERROR_ACCESS_DENIED;
  auto Next = Windows.Registry.upper_bound(Path);
  if (Next != Windows.Registry.end() && Next->first.rfind(Path + "\\", 0) == 0) return ERROR_ACCESS_DENIED;
  Windows.Registry.erase(Path);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegFlushKey(HKEY Key) {
  Outcome Result_ = Enter("RegFlushKey", KeyOf(Key, nullptr));
  if (Result_.Failed) return static_cast<LSTATUS>(Result_.Code);
  if (KindOf(Key) != "key") return ERROR_INVALID_HANDLE;
  Windows.Flushed.push_back(Detail(Key));
  return ERROR_SUCCESS;
}

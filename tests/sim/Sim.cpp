#include "Sim.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "Forms.h"
#include "SysUtils.h"

// The platform's input query dialog, answered from the script.
bool InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value);

namespace Sim {

Machine Windows;

namespace {
uintptr_t NextHandle;
}  // namespace

const std::map<DWORD, std::string> SystemTexts = {
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified.\r\n"},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND,
     "The specified resource name cannot be found in the image file.\r\n"},
    {1000, "  Trailing spaces and periods . . .  \r\n"},
};

DWORD PlausibleFailure(const std::string& CallName) {
  static const std::map<std::string, DWORD> Codes = {
      {"RegCreateKeyExA", ERROR_ACCESS_DENIED},   {"RegOpenKeyExA", ERROR_FILE_NOT_FOUND},
      {"RegQueryValueExA", ERROR_MORE_DATA},      {"RegSetValueExA", ERROR_ACCESS_DENIED},
      {"RegCloseKey", ERROR_INVALID_HANDLE},      {"RegDeleteKeyA", ERROR_ACCESS_DENIED},
      {"ShellExecuteExA", ERROR_BAD_EXE_FORMAT},  {"WriteFile", ERROR_DISK_FULL},
      {"CreateFileA", ERROR_SHARING_VIOLATION},   {"FindResourceA", ERROR_RESOURCE_NAME_NOT_FOUND},
      {"MoveFileExA", ERROR_SHARING_VIOLATION},
      {"GetSystemDirectoryA", ERROR_NOT_ENOUGH_MEMORY},
      {"SetVolumeLabelA", ERROR_ACCESS_DENIED},
      {"OpenSCManagerA", ERROR_ACCESS_DENIED},    {"OpenServiceA", ERROR_ACCESS_DENIED},
  };
  auto Found = Codes.find(CallName);
  return Found != Codes.end() ? Found->second : ERROR_INVALID_HANDLE;
}

std::string Upper(std::string Text) {
  for (char& C : Text) C = static_cast<char>(toupper(static_cast<unsigned char>(C)));
  return Text;
}

std::string KeyPath(const std::string& SubKey) { return Upper("HKLM\\" + SubKey); }

bool KeyExists(const std::string& SubKey) { return Windows.Registry.count(KeyPath(SubKey)) != 0; }

const RegValue* FindValue(const std::string& SubKey, const std::string& Name) {
  auto Key = Windows.Registry.find(KeyPath(SubKey));
  if (Key == Windows.Registry.end()) return nullptr;
  auto Value = Key->second.find(Upper(Name));
  return Value == Key->second.end() ? nullptr : &Value->second;
}

void SetValue(const std::string& SubKey, const std::string& Name, DWORD Type, const std::string& Data) {
  Windows.Registry[KeyPath(SubKey)][Upper(Name)] = RegValue{Type, Data};
}

std::vector<std::string> CallNames() {
  std::vector<std::string> Names;
  for (const Call& Each : Windows.Calls) Names.push_back(Each.Name);
  return Names;
}

void* const FaultAddress = reinterpret_cast<void*>(uintptr_t{0x401A2C});

void NewProcess() {
  Windows.Calls.clear();
  Windows.Events.clear();
  Windows.Boxes.clear();
  Windows.Launches.clear();
  Windows.Prompts.clear();
  Windows.ErrorMode = 0;
  Windows.FaultFilter = nullptr;
  Windows.ExitCode.reset();
}

void Reset() {
  Windows = Machine{};
  NextHandle = 0x1000;  // the same handles on every new machine
  Windows.Now = 0xFFFFF000u;  // GetTickCount wraps a few seconds into every test
  Windows.Registry[KeyPath("SYSTEM\\CurrentControlSet\\Services\\UMediaServer")]["START"] =
      RegValue{REG_DWORD, std::string("\x02\0\0\0", 4)};
  Windows.Drives = (1u << ('C' - 'A')) | (1u << ('R' - 'A'));
  Windows.ConfigResource = "<configuration />\r\n";
  Windows.ModulePath = "C:\\Program Files\\Velkamo\\Brisova.exe";
  Windows.SystemDirectory = "C:\\Windows\\system32";
}

namespace {

struct Outcome {
  bool Failed;
  DWORD Code;
  bool Wrong;
};

// An operating-system fault: the process's fault filter is told, as the
// platform tells it of a fault nobody handled. A process without one, or
// whose filter lets it go on, is ended by the system with the fault's code.
void Crash(DWORD Code) {
  EXCEPTION_RECORD Record{};
  Record.ExceptionCode = Code ? Code : EXCEPTION_ACCESS_VIOLATION;
  Record.ExceptionAddress = FaultAddress;
  Record.NumberParameters = Code ? 0 : 2;  // a read of address 0
  EXCEPTION_POINTERS Pointers{&Record, nullptr};
  if (Windows.FaultFilter) Windows.FaultFilter(&Pointers);
  if (!Windows.ExitCode) Windows.ExitCode = Record.ExceptionCode;
}

// Records the call and tells whether it is to fail. After the process has
// ended nothing is recorded and every call fails: the real process is gone,
// and the code that goes on running here must change nothing.
Outcome Enter(const char* Name, std::string Args = "", const void* Handle = nullptr) {
  if (Windows.ExitCode) return {true, ERROR_INVALID_HANDLE, false};
  size_t Index = Windows.Calls.size();
  Windows.Calls.push_back({Name, std::move(Args), Handle});
  int Occurrence = 0;
  if (!Windows.Faults.empty())
    for (const Call& Each : Windows.Calls) Occurrence += Each.Name == Name;
  for (const Fault& Each : Windows.Faults) {
    bool Hit = Each.Index ? *Each.Index == Index : Each.Name == Name && Each.Occurrence == Occurrence;
    if (!Hit) continue;
    if (Each.Crash) {
      Crash(Each.Code);
      return {true, ERROR_INVALID_HANDLE, false};
    }
    if (Each.OutOfMemory) throw std::bad_alloc();
    if (Each.Wrong) return {false, 0, true};
    DWORD Code = Each.Code ? Each.Code : PlausibleFailure(Name);
    Windows.LastError = Code;
    return {true, Code, false};
  }
  return {false, 0, false};
}

template <typename T>
T NewHandle(const std::string& What) {
  NextHandle += 4;
  void* Handle = reinterpret_cast<void*>(NextHandle);
  Windows.OpenHandles[Handle] = What;
  return static_cast<T>(Handle);
}

// The kind of an open handle ("key", "process", ...), or empty.
std::string KindOf(const void* Handle) {
  auto Found = Windows.OpenHandles.find(Handle);
  if (Found == Windows.OpenHandles.end()) return "";
  return Found->second.substr(0, Found->second.find(' '));
}

std::string Detail(const void* Handle) {
  auto Found = Windows.OpenHandles.find(Handle);
  return Found == Windows.OpenHandles.end() ? "" : Found->second.substr(Found->second.find(' ') + 1);
}

bool Close(const void* Handle, const char* Kind) {
  if (!Handle) return false;
  if (KindOf(Handle) != Kind) {
    Windows.Misuses.push_back(std::string("closing a ") + Kind + " that is not open");
    return false;
  }
  Windows.OpenHandles.erase(Handle);
  return true;
}

std::string KeyOf(HKEY Key, const char* SubKey) {
  std::string Base = Key == HKEY_LOCAL_MACHINE ? "HKLM" : Detail(Key);
  return Upper(SubKey && *SubKey ? Base + "\\" + SubKey : Base);
}

bool ValidKey(HKEY Key) { return Key == HKEY_LOCAL_MACHINE || KindOf(Key) == "key"; }

bool Fail(DWORD Code) {
  Windows.LastError = Code;
  return false;
}

// The drive mask as it is now: a drive that comes late is not in it yet.
DWORD DrivesNow() {
  DWORD Mask = Windows.Drives;
  for (const auto& [Letter, At] : Windows.MountedAt)
    if (Windows.Now < At) Mask &= ~(DWORD{1} << (Letter - 'A'));
  return Mask;
}

// Whether another process holds the file open now.
bool Held(const std::string& Path) {
  auto Until = Windows.HeldUntil.find(Path);
  return Until != Windows.HeldUntil.end() && Windows.Now < Until->second;
}

// The drive of a full path "X:\...", if it is there and its root can be opened.
bool DriveReady(const std::string& Path) {
  char Letter = Path.empty() ? 0 : static_cast<char>(toupper(static_cast<unsigned char>(Path[0])));
  if (Letter < 'A' || Letter > 'Z' || Path.size() < 3 || Path.substr(1, 2) != ":\\") return false;
  auto Late = Windows.RootReadyAt.find(Letter);
  return (DrivesNow() >> (Letter - 'A') & 1) && (Late == Windows.RootReadyAt.end() || Windows.Now >= Late->second);
}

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

BOOL WINAPI ShellExecuteExA(SHELLEXECUTEINFOA* Info) {
  Outcome Result_ = Enter("ShellExecuteExA", std::string(Info->lpFile ? Info->lpFile : "") + " " +
                                                 (Info->lpParameters ? Info->lpParameters : ""));
  if (Result_.Failed) return FALSE;
  Windows.Launches.push_back({Info->lpFile ? Info->lpFile : "", Info->lpParameters ? Info->lpParameters : "",
                              Info->nShow, Info->fMask, Info->cbSize});
  std::string NetExe = Upper(Windows.SystemDirectory + "\\net.exe");
  if (!Info->lpFile || Upper(Info->lpFile) != NetExe || !Windows.NetExePresent) {
    if (!(Info->fMask & SEE_MASK_FLAG_NO_UI))  // the shell's own error dialog
      Windows.Boxes.push_back({"Windows cannot find the file.", "Error", MB_ICONERROR, false});
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  std::string Parameters = Info->lpParameters ? Info->lpParameters : "";
  DWORD ExitCode = Windows.NetExitCodes.count(Parameters) ? Windows.NetExitCodes[Parameters] : 0;
  Info->hProcess = (Info->fMask & SEE_MASK_NOCLOSEPROCESS) && !Result_.Wrong
                       ? NewHandle<HANDLE>("process running " + std::to_string(ExitCode) + " " + Parameters)
                       : nullptr;
  return TRUE;
}

// A launched process runs until it is waited for; a failed wait leaves it
// running, and its exit code then reads STILL_ACTIVE. A net.exe that ends
// with 0 has done its work: the service is stopped, or running.
DWORD WINAPI WaitForSingleObject(HANDLE Handle, DWORD Milliseconds) {
  if (Enter("WaitForSingleObject", std::to_string(Milliseconds)).Failed) return WAIT_FAILED;
  if (KindOf(Handle) != "process") return Fail(ERROR_INVALID_HANDLE), WAIT_FAILED;
  std::string& What = Windows.OpenHandles[Handle];
  if (What.rfind("process running ", 0) != 0) return WAIT_OBJECT_0;
  What.replace(8, 7, "ended");
  if (What == "process ended 0 stop UMediaServer") Windows.ServiceState = SERVICE_STOPPED;
  if (What == "process ended 0 start UMediaServer") Windows.ServiceState = SERVICE_RUNNING;
  return WAIT_OBJECT_0;
}

BOOL WINAPI GetExitCodeProcess(HANDLE Process, LPDWORD ExitCode) {
  if (Enter("GetExitCodeProcess").Failed) return FALSE;
  if (KindOf(Process) != "process") return Fail(ERROR_INVALID_HANDLE);
  std::string State = Detail(Process);
  *ExitCode = State.rfind("ended ", 0) == 0 ? static_cast<DWORD>(std::stoul(State.substr(6))) : STILL_ACTIVE;
  return TRUE;
}

// The service control manager knows the one service whose key exists.
SC_HANDLE WINAPI OpenSCManagerA(LPCSTR Machine, LPCSTR Database, DWORD Access) {
  char Args[64];
  snprintf(Args, sizeof Args, "%s %s access=0x%X", Machine ? Machine : "local",
           Database ? Database : "active", Access);
  if (Enter("OpenSCManagerA", Args).Failed) return nullptr;
  return NewHandle<SC_HANDLE>("scmanager");
}

SC_HANDLE WINAPI OpenServiceA(SC_HANDLE Manager, LPCSTR Name, DWORD Access) {
  char Args[32];
  snprintf(Args, sizeof Args, " access=0x%X", Access);
  if (Enter("OpenServiceA", std::string(Name ? Name : "") + Args).Failed) return nullptr;
  if (KindOf(Manager) != "scmanager") return Fail(ERROR_INVALID_HANDLE), nullptr;
  if (!Name || !KeyExists("SYSTEM\\CurrentControlSet\\Services\\" + std::string(Name)))
    return Fail(ERROR_SERVICE_DOES_NOT_EXIST), nullptr;
  return NewHandle<SC_HANDLE>(std::string("service ") + Name);
}

// The log shows the state the service was in when asked.
BOOL WINAPI QueryServiceStatus(SC_HANDLE Service, SERVICE_STATUS* Status) {
  if (Windows.ServiceSettles && Windows.Now >= Windows.ServiceSettles->first) {
    Windows.ServiceState = Windows.ServiceSettles->second;
    Windows.ServiceSettles.reset();
  }
  if (Enter("QueryServiceStatus", "state=" + std::to_string(Windows.ServiceState)).Failed) return FALSE;
  if (KindOf(Service) != "service") return Fail(ERROR_INVALID_HANDLE);
  *Status = SERVICE_STATUS{};
  Status->dwServiceType = 0x10;  // a service in a process of its own
  Status->dwCurrentState = Windows.ServiceState;
  Status->dwWaitHint = Windows.ServiceWaitHint;
  Status->dwCheckPoint = Windows.ServiceProgresses ? static_cast<DWORD>(Windows.Now / 500) : 1;
  return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE Handle) {
  if (Enter("CloseServiceHandle", KindOf(Handle), Handle).Failed) return FALSE;
  return Close(Handle, KindOf(Handle) == "service" ? "service" : "scmanager") ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

namespace {
// The process's window station: the system's to close, never the program's.
HWINSTA const WindowStation = reinterpret_cast<HWINSTA>(uintptr_t{0x7003});
}  // namespace

HWINSTA WINAPI GetProcessWindowStation() {
  if (Enter("GetProcessWindowStation").Failed) return nullptr;
  return WindowStation;
}

BOOL WINAPI GetUserObjectInformationA(HANDLE Object, int Index, LPVOID Info, DWORD Length, LPDWORD Needed) {
  if (Enter("GetUserObjectInformationA", "index=" + std::to_string(Index) + " size=" + std::to_string(Length))
          .Failed)
    return FALSE;
  if (Object != WindowStation || Index != UOI_FLAGS) return Fail(ERROR_INVALID_HANDLE);
  if (Needed) *Needed = sizeof(USEROBJECTFLAGS);
  if (!Info || Length < sizeof(USEROBJECTFLAGS)) return Fail(122);  // the buffer is too small
  USEROBJECTFLAGS Flags{};
  Flags.dwFlags = Windows.WindowStationVisible ? WSF_VISIBLE : 0;
  memcpy(Info, &Flags, sizeof Flags);
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE Handle) {
  if (Enter("CloseHandle", KindOf(Handle), Handle).Failed) return FALSE;
  std::string Kind = KindOf(Handle);
  if (Kind != "process" && Kind != "file") {
    Windows.Misuses.push_back("CloseHandle on a handle that is not open");
    return Fail(ERROR_INVALID_HANDLE);
  }
  Windows.OpenHandles.erase(Handle);
  return TRUE;
}

// Cannot fail; it can only crash.
DWORD WINAPI GetLastError() {
  DWORD Code = Windows.LastError;
  Enter("GetLastError");
  return Code;
}

void WINAPI SetLastError(DWORD Code) { Windows.LastError = Code; }

UINT WINAPI GetSystemDirectoryA(LPSTR Buffer, UINT Size) {
  if (Enter("GetSystemDirectoryA").Failed) return 0;
  const std::string& Path = Windows.SystemDirectory;
  if (Path.size() + 1 > Size) return static_cast<UINT>(Path.size() + 1);
  memcpy(Buffer, Path.c_str(), Path.size() + 1);
  return static_cast<UINT>(Path.size());
}

UINT WINAPI SetErrorMode(UINT Mode) {
  char Args[16];
  snprintf(Args, sizeof Args, "0x%X", Mode);
  Enter("SetErrorMode", Args);  // cannot fail
  UINT Old = Windows.ErrorMode;
  Windows.ErrorMode = Mode;
  return Old;
}

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER Filter) {
  Enter("SetUnhandledExceptionFilter");  // cannot fail
  LPTOP_LEVEL_EXCEPTION_FILTER Old = Windows.FaultFilter;
  Windows.FaultFilter = Filter;
  return Old;
}

void WINAPI ExitProcess(UINT ExitCode) {
  Enter("ExitProcess", std::to_string(ExitCode));
  if (!Windows.ExitCode) Windows.ExitCode = ExitCode;
}

DWORD WINAPI GetCurrentProcessId() {
  Enter("GetCurrentProcessId");  // cannot fail
  return 0x1A4;
}

BOOL WINAPI ProcessIdToSessionId(DWORD ProcessId, DWORD* SessionId) {
  if (Enter("ProcessIdToSessionId", std::to_string(ProcessId)).Failed) return FALSE;
  if (ProcessId != 0x1A4 || !SessionId) return Fail(87);  // only this process is known
  *SessionId = Windows.SessionId;
  return TRUE;
}

// A condition of 3 bits for each of the type mask's bits; cannot fail.
ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
  Enter("VerSetConditionMask");
  for (int Bit = 0; Bit < 8; ++Bit)
    if (TypeMask & (1u << Bit)) ConditionMask |= ULONGLONG{Condition & 7u} << (3 * Bit);
  return ConditionMask;
}

// Knows the major version alone, compared as "at least".
BOOL WINAPI VerifyVersionInfoA(OSVERSIONINFOEXA* Info, DWORD TypeMask, ULONGLONG ConditionMask) {
  if (Enter("VerifyVersionInfoA", "major=" + std::to_string(Info ? Info->dwMajorVersion : 0)).Failed)
    return FALSE;
  if (!Info || Info->dwOSVersionInfoSize != sizeof *Info || TypeMask != VER_MAJORVERSION ||
      ConditionMask != ULONGLONG{VER_GREATER_EQUAL} << 3)
    return Fail(87);
  return Windows.WindowsMajorVersion >= Info->dwMajorVersion ? TRUE : Fail(ERROR_OLD_WIN_VERSION);
}

// The clock goes on also after the process has ended: code still running
// there must not wait for ever.
DWORD WINAPI GetTickCount() {
  Enter("GetTickCount");  // cannot fail
  return static_cast<DWORD>(Windows.Now);
}

void WINAPI Sleep(DWORD Milliseconds) {
  Enter("Sleep", std::to_string(Milliseconds));
  Windows.Now += Milliseconds;
}

DWORD WINAPI GetLogicalDrives() {
  if (Enter("GetLogicalDrives").Failed) return 0;
  return DrivesNow();
}

UINT WINAPI GetDriveTypeA(LPCSTR RootPath) {
  std::string Root = Upper(RootPath ? RootPath : "");
  if (Enter("GetDriveTypeA", Root).Failed) return DRIVE_UNKNOWN;
  if (Root.size() != 3 || !DriveReady(Root)) return DRIVE_NO_ROOT_DIR;
  return Windows.NetworkDrives.count(Root[0]) ? DRIVE_REMOTE : DRIVE_FIXED;
}

// Only roots and files are known here.
DWORD WINAPI GetFileAttributesA(LPCSTR Name) {
  std::string Path = Upper(Name ? Name : "");
  if (Enter("GetFileAttributesA", Path).Failed) return INVALID_FILE_ATTRIBUTES;
  if (!DriveReady(Path)) return Fail(ERROR_PATH_NOT_FOUND), INVALID_FILE_ATTRIBUTES;
  if (Path.size() == 3) return FILE_ATTRIBUTE_DIRECTORY;
  if (Windows.Files.count(Path) || Windows.Links.count(Path)) return FILE_ATTRIBUTE_NORMAL;
  return Fail(ERROR_FILE_NOT_FOUND), INVALID_FILE_ATTRIBUTES;
}

BOOL WINAPI SetVolumeLabelA(LPCSTR RootPath, LPCSTR Label) {
  std::string Root = RootPath ? RootPath : "";
  if (Enter("SetVolumeLabelA", Root + " " + (Label ? Label : "")).Failed) return FALSE;
  if (Root.size() != 3 || !DriveReady(Root)) return Fail(ERROR_INVALID_DRIVE);
  Windows.Labels[static_cast<char>(toupper(static_cast<unsigned char>(Root[0])))] = Label;
  return TRUE;
}

HANDLE WINAPI CreateFileA(LPCSTR Name, DWORD Access, DWORD Share, SECURITY_ATTRIBUTES* Security,
                          DWORD Creation, DWORD Flags, HANDLE Template) {
  char Args[96];
  snprintf(Args, sizeof Args, " access=0x%X share=%u sa=%s creation=%u flags=0x%X template=%s", Access,
           Share, Security ? "set" : "null", Creation, Flags, Template ? "set" : "null");
  std::string Path = Upper(Name);
  if (Enter("CreateFileA", Name + std::string(Args)).Failed) return INVALID_HANDLE_VALUE;
  if (!DriveReady(Path)) {
    Fail(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool Exists = Windows.Files.count(Path) || Windows.Links.count(Path);
  if (Creation == CREATE_NEW && Exists) {
    Fail(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  // A link is followed, as Wine does with a Unix link in a drive's folder.
  auto Link = Windows.Links.find(Path);
  if (Link != Windows.Links.end()) Path = Link->second;
  if (Windows.LockedFiles.count(Path)) {
    Fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (Creation == CREATE_ALWAYS || Creation == CREATE_NEW) Windows.Files[Path].clear();
  return NewHandle<HANDLE>("file " + Path);
}

BOOL WINAPI WriteFile(HANDLE File, LPCVOID Buffer, DWORD Size, LPDWORD Written, OVERLAPPED*) {
  if (Written) *Written = 0;
  Outcome Result_ = Enter("WriteFile", std::to_string(Size));
  if (Result_.Failed) return FALSE;
  if (KindOf(File) != "file") return Fail(ERROR_INVALID_HANDLE);
  DWORD Count = Result_.Wrong && Size ? Size - 1 : Size;
  Windows.Files[Detail(File)].append(static_cast<const char*>(Buffer), Count);
  if (Written) *Written = Count;
  return TRUE;
}

// Renames the name itself: a link at the new name is replaced, not followed.
BOOL WINAPI MoveFileExA(LPCSTR Existing, LPCSTR New, DWORD Flags) {
  std::string From = Upper(Existing ? Existing : ""), To = Upper(New ? New : "");
  if (Enter("MoveFileExA", std::string(Existing ? Existing : "") + " " + (New ? New : "") + " flags=" +
                               std::to_string(Flags))
          .Failed)
    return FALSE;
  if (!Windows.Files.count(From)) return Fail(ERROR_FILE_NOT_FOUND);
  if (!DriveReady(To) || To[0] != From[0]) return Fail(ERROR_PATH_NOT_FOUND);
  bool Exists = Windows.Files.count(To) || Windows.Links.count(To);
  if (Exists && !(Flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
  if (Windows.LockedFiles.count(To) || Windows.LockedFiles.count(From)) return Fail(ERROR_ACCESS_DENIED);
  if (Held(To) || Held(From)) return Fail(ERROR_SHARING_VIOLATION);
  Windows.Links.erase(To);
  Windows.Files[To] = Windows.Files[From];
  Windows.Files.erase(From);
  return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR Name) {
  std::string Path = Upper(Name ? Name : "");
  if (Enter("DeleteFileA", Name ? Name : "").Failed) return FALSE;
  if (Windows.LockedFiles.count(Path)) return Fail(ERROR_ACCESS_DENIED);
  if (Held(Path)) return Fail(ERROR_SHARING_VIOLATION);
  if (Windows.Links.erase(Path)) return TRUE;
  return Windows.Files.erase(Path) ? TRUE : Fail(ERROR_FILE_NOT_FOUND);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR Name) {
  if (Enter("GetModuleHandleA").Failed || Name) return nullptr;
  return reinterpret_cast<HMODULE>(uintptr_t{0x400000});
}

DWORD WINAPI GetModuleFileNameA(HMODULE, LPSTR Buffer, DWORD Size) {
  if (Enter("GetModuleFileNameA").Failed || Size == 0) return 0;
  const std::string& Path = Windows.ModulePath;
  DWORD Length = std::min<DWORD>(static_cast<DWORD>(Path.size()), Size - 1);
  memcpy(Buffer, Path.data(), Length);
  Buffer[Length] = '\0';
  return Path.size() >= Size ? Size : Length;
}

namespace {
HRSRC const ConfigInfo = reinterpret_cast<HRSRC>(uintptr_t{0x7001});
HGLOBAL const ConfigData = reinterpret_cast<HGLOBAL>(uintptr_t{0x7002});
}  // namespace

HRSRC WINAPI FindResourceA(HMODULE, LPCSTR Name, LPCSTR Type) {
  bool ById = reinterpret_cast<uintptr_t>(Name) < 0x10000;
  std::string Id = ById ? std::to_string(reinterpret_cast<uintptr_t>(Name)) : Name;
  if (Enter("FindResourceA", Id + " " + Type).Failed) return nullptr;
  if (!Windows.ConfigResource || Id != "1" || std::string(Type) != "CONFIG")
    return Fail(ERROR_RESOURCE_NAME_NOT_FOUND), nullptr;
  return ConfigInfo;
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC Info) {
  if (Enter("LoadResource").Failed || Info != ConfigInfo) return nullptr;
  return ConfigData;
}

DWORD WINAPI SizeofResource(HMODULE, HRSRC Info) {
  if (Enter("SizeofResource").Failed || Info != ConfigInfo) return 0;
  return static_cast<DWORD>(Windows.ConfigResource->size());
}

LPVOID WINAPI LockResource(HGLOBAL Data) {
  if (Enter("LockResource").Failed || Data != ConfigData) return nullptr;
  return Windows.ConfigResource->data();
}

DWORD WINAPI FormatMessageA(DWORD Flags, LPCVOID, DWORD MessageId, DWORD LanguageId, LPSTR Buffer,
                            DWORD Size, va_list* Arguments) {
  char Args[48];
  snprintf(Args, sizeof Args, "flags=0x%X id=%u lang=%u size=%u", Flags, MessageId, LanguageId, Size);
  if (Enter("FormatMessageA", Args).Failed) return 0;
  auto Found = SystemTexts.find(MessageId);
  if (Found == SystemTexts.end()) return Fail(317), 0;  // no text for this code
  const std::string& Text = Found->second;
  // An insert without an argument array is read through a null pointer.
  if (Text.find("%1") != std::string::npos && !(Flags & FORMAT_MESSAGE_IGNORE_INSERTS) && !Arguments)
    return Crash(0), 0;
  if (Text.size() + 1 > Size) return Fail(122), 0;
  memcpy(Buffer, Text.c_str(), Text.size() + 1);
  return static_cast<DWORD>(Text.size());
}

int WINAPI MessageBoxA(HWND Owner, LPCSTR Text, LPCSTR Caption, UINT Type) {
  if (Enter("MessageBoxA", Text).Failed) return 0;
  if (!Windows.WindowsCanBeMade) return Fail(1400), 0;  // no window for the box
  Windows.Boxes.push_back({Text, Caption ? Caption : "", Type, Owner != nullptr});
  return IDOK;
}

// The application's hidden window, made once per process.
HWND ApplicationWindow() {
  static HWND const Window = reinterpret_cast<HWND>(uintptr_t{0x7004});
  if (Enter("ApplicationWindow").Failed || !Windows.WindowsCanBeMade) return nullptr;
  return Window;
}

bool InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  Windows.Prompts.push_back({Caption, Prompt, Value});
  if (Enter("InputQuery", Value).Failed || Windows.Answers.empty()) return false;
  std::optional<std::string> Answer = Windows.Answers.front();
  Windows.Answers.pop_front();
  if (!Answer) return false;
  Value = *Answer;
  return true;
}

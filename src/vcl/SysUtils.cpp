#include "SysUtils.h"

#include <new>

__attribute__((noinline)) Exception::Exception(std::string Text)
    : Message(std::move(Text)), Address(__builtin_return_address(0)) {}

std::string IntToHex(uintptr_t Value, int Digits) {
  std::string Text;
  do {
    Text.insert(Text.begin(), "0123456789ABCDEF"[Value % 16]);
    Value /= 16;
  } while (Value != 0 || static_cast<int>(Text.size()) < Digits);
  return Text;
}

std::string PointerToHex(const void* Address) {
  return IntToHex(reinterpret_cast<uintptr_t>(Address), 2 * sizeof Address);
}

std::string SysErrorMessage(DWORD Code) {
  char Buffer[256];
  // Inserts stay literal: without an argument array a text such as
  // "%1 is not a valid Win32 application." would read through a null pointer.
  DWORD Length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
      nullptr, Code, 0, Buffer, sizeof Buffer, nullptr);
  std::string Text(Buffer, Length < sizeof Buffer ? Length : 0);
  while (!Text.empty() && (static_cast<unsigned char>(Text.back()) <= 0x20 || Text.back() == '.'))
    Text.pop_back();
  return Text;
}

void ShowException(const char* ClassName, const std::string& Message, const void* Address) {
  char Module[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, Module, MAX_PATH);
  const char* FileName = Module;
  for (const char* P = Module; *P; ++P)
    if (*P == '\\' || *P == '/') FileName = P + 1;
  std::string Text = std::string("Exception ") + ClassName + " in module " + FileName + " at " +
                     PointerToHex(Address) + ".\n" + Message;
  MessageBoxA(nullptr, Text.c_str(), "Application Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

namespace {

bool (*GuardedFaultHandler)(const Exception&);
void (*UncaughtHandler)(const Exception&);

void HandleUncaught(const Exception& Failure) {
  if (UncaughtHandler)
    UncaughtHandler(Failure);
  else
    ShowException(Failure.ClassName(), Failure.Message, Failure.Address);
}

// C++ exceptions cannot be raised from a fault here, so the fault is reported
// in place and the process ends without unwinding.
LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* Info) {
  const EXCEPTION_RECORD* Record = Info->ExceptionRecord;
  bool AccessViolation = Record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION;
  std::string Text =
      AccessViolation
          ? "Access violation at address " + PointerToHex(Record->ExceptionAddress) + ". " +
                (Record->ExceptionInformation[0] ? "Write" : "Read") + " of address " +
                PointerToHex(reinterpret_cast<void*>(Record->ExceptionInformation[1]))
          : "External exception " + IntToHex(Record->ExceptionCode, 8);
  EAccessViolation Violation(Text);
  EExternal External(Text);
  Exception& Fault = AccessViolation ? static_cast<Exception&>(Violation) : External;
  Fault.Address = Record->ExceptionAddress;
  if (GuardedFaultHandler && GuardedFaultHandler(Fault)) ExitProcess(0);
  HandleUncaught(Fault);
  ExitProcess(1);
  return EXCEPTION_CONTINUE_SEARCH;  // not reached: the process has ended
}

}  // namespace

int RunProtected(void (*Body)(), bool (*OnGuardedFault)(const Exception&),
                 void (*OnUncaught)(const Exception&)) {
  GuardedFaultHandler = OnGuardedFault;
  UncaughtHandler = OnUncaught;
  SetUnhandledExceptionFilter(OnUnhandledFault);
  try {
    Body();
    return 0;
  } catch (const Exception& Failure) {
    HandleUncaught(Failure);
  } catch (const std::bad_alloc&) {
    HandleUncaught(EOutOfMemory("Out of memory"));
  }
  return 1;
}

// The small part of the class library's run-time that the run relies on:
// its exception classes, system texts and the top-level error box.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// Base of every failure a run reports. What is reported is the class name
// and the message, so every class names itself exactly as declared.
class Exception {
public:
  explicit Exception(std::string Text);
  virtual ~Exception() = default;
  virtual const char* ClassName() const { return "Exception"; }
  std::string Message;
  const void* Address;  // where it was raised, for the top-level error box
};

#define DECLARE_EXCEPTION(Name, Base)                              \
  class Name : public Base {                                       \
  public:                                                          \
    using Base::Base;                                              \
    const char* ClassName() const override { return #Name; }       \
  }

DECLARE_EXCEPTION(EResNotFound, Exception);
DECLARE_EXCEPTION(EStreamError, Exception);
DECLARE_EXCEPTION(EFCreateError, EStreamError);
DECLARE_EXCEPTION(EWriteError, EStreamError);
DECLARE_EXCEPTION(EExternal, Exception);          // operating-system faults
DECLARE_EXCEPTION(EAccessViolation, EExternal);
DECLARE_EXCEPTION(EOutOfMemory, Exception);

// Upper-case hexadecimal, at least Digits long; an address with all the
// digits of a pointer, as the library's %p shows it.
std::string IntToHex(uintptr_t Value, int Digits);
std::string PointerToHex(const void* Address);

// The system's text for a status code, without its trailing line break,
// spaces and final period; empty when the system has none.
std::string SysErrorMessage(DWORD Code);

// Runs the program's body under the library's top-level handling, which
// ends with exit code 1. An operating-system fault goes to OnGuardedFault
// first: it returns true when the program answered for the fault itself, and
// the process then ends with 0. Every other failure goes to OnUncaught, which
// takes the place of the "Application Error" box when it is given.
int RunProtected(void (*Body)(), bool (*OnGuardedFault)(const Exception&),
                 void (*OnUncaught)(const Exception&));
void ShowException(const char* ClassName, const std::string& Message, const void* Address);

// The security descriptor strings the run uses, for its host build against
// the simulated machine.
#pragma once
#include <windows.h>

#define SDDL_REVISION_1 1

// The descriptor is the system's memory, to be given back with LocalFree.
BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR Text, DWORD Revision,
                                                                 PSECURITY_DESCRIPTOR* Descriptor, PULONG Size);

// The event source "Oskavel": its registration and the two events a run writes.
#pragma once
#include "SysUtils.h"

extern const char EventSourceName[];

enum : WORD { EventCategory = 1 };
enum : DWORD { SuccessEventId = 1, FailureEventId = 2 };

// Names the running executable as the source's message file; failures are
// silent, the run goes on without a registration.
void InstallEventSource();
void ReportSuccess();
// Leads the message of a failure to give the media server back, reported
// after the run's own failure in an event of its own and in the same box.
extern const char GiveBackFailurePrefix[];
// Ends the message of a start type that could not be given back: the run
// then keeps the letter it stored, and the installation stays set up.
extern const char LetterKeptNote[];

// The one handler of a run's failures: the warning event, the media server
// given back as a failed first run found it, the box when the run is
// interactive or an event was lost and a person can see it, and the
// rollback of a new state key.
void ReportFailure(const Exception& Failure);
// The top-level handler's report of a failure nobody caught: the error box
// where a person can see it; elsewhere the failure event, when the source is
// open, since a box there would keep the run from ever ending.
void ReportUncaught(const Exception& Failure);

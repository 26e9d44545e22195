// Printing one page with its copies, and the error handler that turns the
// log's failure category into a user message, a system error for the
// spooler and the answer retry or stop.
#pragma once

#include "platform/win32.h"

struct IniPort;
class CGlobal;

// The handler's answers.
constexpr int HANDLER_RETRY = 0;
constexpr int HANDLER_STOP = 1;

// A spread-motor fault is ejected at most this often in a row, without a copy
// printed or a set-up step passed in between; then it is taken as a device
// problem. A fault that each eject clears lets the page go on.
constexpr int kMaxEjectsWithoutProgress = 3;

// Up to five pings, the failure category cleared before each.
BOOL PingGlobal(CGlobal* global);
// The printer answers, reports no device error and homes its head.
BOOL CheckDeviceReady(IniPort* port);
// Prints the port's page (its image module) copy count times; TRUE when the
// page ended with no failure category in the log.
BOOL PrintPageCopies(IniPort* port);
// HANDLER_RETRY or HANDLER_STOP for the log's failure category. Interactive
// runs offer Retry where the user can clear the cause.
int HandlePrintError(IniPort* port, BOOL interactive);

// The monitor's user messages: their string ids, its own string table (the
// English texts, used when no language library is loaded) and the boxes
// that show them.
#pragma once

#include "platform/win32.h"

constexpr const char* kMonitorAppName = "Kestrin Photo Printer";

enum MonitorStringId : UINT {
  IDS_DISK_FULL = 700,
  IDS_FILE_MISSING = 701,
  IDS_OUT_OF_MEMORY = 702,
  IDS_COMMUNICATION = 703,
  IDS_DEVICE_INTERNAL = 704,
  IDS_DOOR_OPEN = 705,
  IDS_OUT_OF_FILM = 706,
  IDS_FILM_JAM = 707,
  IDS_OUT_OF_CALIBRATION = 708,
  IDS_TEMPERATURE = 709,
  IDS_PORT_NOT_SUPPORTED = 710,
  IDS_SYSTEM_PROBLEM = 711,
  IDS_SOFTWARE_PROBLEM = 712,
  IDS_INVALID_HANDLE = 713,
};

// Makes the monitor's own table the program's string table and its name the
// caption of its boxes; repeating it does no harm.
void RegisterMonitorStrings();

// Message `id` from the language library, or from the own table when the
// library has no such text; returns the user's answer.
int ShowMessage(UINT id, UINT type);
// Message `id` from the own table whatever language library is loaded.
int ShowOwnMessage(UINT id, UINT type);

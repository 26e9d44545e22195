// The printer side's binding of the image-quality library: loads "qelmix" by
// name for one image, binds its exports, runs the image through a library
// task (input in tiles, output in strips) and unloads it again.
#pragma once

#include <mutex>

#include "qelmix.h"
#include "platform/win32.h"

// Results of the binding's own functions.
enum TNVAPIResult : int {
  TNVAPI_OK = 0,
  TNVAPI_NO_MEMORY = 1,        // pixel blocks or output planes
  TNVAPI_ALL_ROWS_IN = 2,      // every input row was already handed in
  TNVAPI_NO_OUTPUT_ARGS = 3,   // an output plane pointer is missing
  TNVAPI_TASK_READY = 6,       // a task is already set up
  TNVAPI_STALLED = 7,          // every input row is in, yet no output row comes
  TNVAPI_BAD_DESCRIPTION = 8,  // the library described tiles, strips or output it cannot have
  TNVAPI_LIBRARY_FAILED = 9,   // library or export missing, or a library call failed
};

// Image flags, input and output.
constexpr DWORD TNVAPI_PLANAR = 0x02;       // one byte per sample, one plane per channel
constexpr DWORD TNVAPI_SWAP_RED_BLUE = 0x20; // channels 0 and 2 exchanged

// Switches of TNInstructions::switches that the printer side sets.
constexpr int TN_SWITCH_COLOUR_MATCH = 0;
constexpr int TN_SWITCH_SHARPNESS = 1;
constexpr int TN_SWITCH_AUTO_EXPOSURE = 3;
constexpr int TN_SWITCH_RESIZE = 17;
constexpr int TN_SWITCH_MANUAL_LIGHTNESS = 22;

// Rows per input strip asked of the library.
constexpr WORD TNVAPI_ROWS_PER_STRIP = 100;

struct TNVOutputDesc {
  WORD width = 0;
  WORD height = 0;
  int rowBytes = 0;
  DWORD flags = 0;
};

// The binding's state is one per process; this lock is held by every user of
// the binding from before TNVAPI_Init to after TNVAPI_Deinit (TNV does so).
std::recursive_mutex& TNVAPI_BindingLock();

int TNVAPI_Init(const char* dataFolder);
void TNVAPI_Deinit();
// Whether TNVAPI_Init succeeded and the library is still bound.
BOOL TNVAPI_IsBound();
// The library file or export whose absence made the last binding step fail,
// or null when nothing was missing.
const char* TNVAPI_GetMissing();

TNInstructions* TNVAPI_CreateNewTree();
void TNVAPI_DeleteTree(TNInstructions* record);
void TNVAPI_DefaultInstructions(TNInstructions* record);
void TNVAPI_SetColorMatch(TNInstructions* record, BYTE on);
void TNVAPI_SetSharpness(TNInstructions* record, BYTE on);
void TNVAPI_SetAutoExposure(TNInstructions* record, BYTE on);
void TNVAPI_SetResize(TNInstructions* record, BYTE on, int size);
// FALSE (field unchanged) when the path does not fit the 256-byte field.
BOOL TNVAPI_SetSourceProfile(TNInstructions* record, const char* path);
BOOL TNVAPI_SetDestinationProfile(TNInstructions* record, const char* path);
void TNVAPI_GetLastTNVStatus(int* status);

int TNVAPI_CreateTask(TNInstructions* record);
int TNVAPI_SetUpTask(TNInstructions* record, WORD width, WORD height, int rowBytes, DWORD flags,
                     TNVOutputDesc* output, DWORD outputFlags, int rowAlignment, WORD rowsPerStrip);
void TNVAPI_EndTask();
void TNVAPI_GetStripRows(WORD* rowsPerTile, WORD* outputRowsPerStrip);
int TNVAPI_CopyIn(BYTE* channel0, BYTE* channel1, BYTE* channel2, DWORD rows);
int TNVAPI_NextStrip(DWORD* rows);
int TNVAPI_CopyOut(BYTE* channel0, BYTE* channel1, BYTE* channel2, DWORD* rows);
BYTE* TNVAPI_Alloc(size_t bytes);

// Runs one image through a task. On success the three output plane pointers
// point into one allocation that the caller frees with free(*output0).
int TNVAPI_ProcessImage(TNInstructions* record, WORD width, WORD height, int rowBytes, DWORD flags,
                        BYTE* input0, BYTE* input1, BYTE* input2, WORD* outputWidth,
                        WORD* outputHeight, DWORD outputFlags, int rowAlignment, BYTE** output0,
                        BYTE** output1, BYTE** output2);

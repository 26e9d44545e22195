// The image-quality library binding: one library, one task, one image at a
// time per process (TNVAPI_BindingLock).
#include "printer/tnvapi.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// File name handed to LoadLibraryA. It is recorded as the missing name when loading fails.
constexpr const char* kLibraryName = "qelmix.dll";

// Process-wide state shared by every TNVAPI function: the module, its entry points, the last
// library status, and the single task with its pixel blocks and row counters. None of these
// functions lock it; callers hold TNVAPI_BindingLock.
struct Binding {
  HMODULE library = nullptr;
  // True only between a successful TNVAPI_Init and TNVAPI_Deinit.
  bool bound = false;
  // The caller's pointer, not a copy. It is handed back to removeData in TNVAPI_Deinit.
  const char* dataFolder = nullptr;
  int lastStatus = 0;
  // Name of the file or entry point last not found. It is cleared by Init, CreateNewTree and
  // SetUpTask, so a null result from those can be told apart from a memory failure.
  std::string missing;

  PFN_TNVInitialize initialize = nullptr;
  PFN_TNVOverrideDataLocation overrideDataLocation = nullptr;
  PFN_TNRemoveTNVData removeData = nullptr;
  PFN_TNVTerminate terminate = nullptr;
  PFN_TNTaskCreate taskCreate = nullptr;
  PFN_TNTaskCreateInputImage createInputImage = nullptr;
  PFN_TNTaskSetUp setUp = nullptr;
  PFN_TNTaskGetInputImageRowsPerTile rowsPerTileOf = nullptr;
  PFN_TNTaskGetOutputImageDescription outputDescription = nullptr;
  PFN_TNTaskCopyInPixels copyIn = nullptr;
  PFN_TNTaskCopyOutPixels copyOut = nullptr;
  PFN_TNTaskGetNextStrip nextStrip = nullptr;
  PFN_TNTaskRemove remove = nullptr;

  // The handle stays valid while taskReady is set. rowsIn and rowsOut count rows already copied in
  // each direction.
  TNTaskHandle task = nullptr;
  std::unique_ptr<TNPixelBlock> inputBlock;
  std::unique_ptr<TNPixelBlock> outputBlock;
  DWORD inputWidth = 0, inputHeight = 0, inputFlags = 0;
  DWORD outputWidth = 0, outputHeight = 0, outputFlags = 0;
  int outputRowBytes = 0;
  // Rows per CopyIn as the library reports them, and the strip height in which output arrives.
  WORD rowsPerTile = 0;
  WORD outputRowsPerStrip = 0;
  DWORD rowsIn = 0, rowsOut = 0;
  bool taskReady = false;
};

// A function-local static, built on first use and shared by every call.
Binding& binding() {
  static Binding b;
  return b;
}

// On failure the slot becomes null and the entry point's name is kept in missing, where
// TNVAPI_GetMissing finds it.
template <class Proc>
bool bind(Proc* slot, const char* name) {
  Binding& b = binding();
  *slot = reinterpret_cast<Proc>(GetProcAddress(b.library, name));
  if (!*slot) b.missing = name;
  return *slot != nullptr;
}

// A failed start leaves nothing behind: the library is terminated when its
// initialisation was reached (the count it raised goes back) and unloaded.
// Unloads the library and forgets every entry point taken from it.
void unloadLibrary() {
  Binding& b = binding();
  FreeLibrary(b.library);
  b.library = nullptr;
  b.initialize = nullptr;
  b.overrideDataLocation = nullptr;
  b.removeData = nullptr;
  b.terminate = nullptr;
  b.taskCreate = nullptr;
}

// Terminates the library only when initialise was reached. It always returns LIBRARY_FAILED, so
// Init can return its result directly.
int failInit(bool initialiseCalled) {
  Binding& b = binding();
  if (initialiseCalled && b.terminate) b.terminate();
  unloadLibrary();
  return TNVAPI_LIBRARY_FAILED;
}

// Status of a library call: kept as the last status; non-zero ends the task.
bool callFailed(int32_t status) {
  // The status is kept for TNVAPI_GetLastTNVStatus even when it ends the task. Callers that see
  // true need no cleanup of their own.
  binding().lastStatus = status;
  if (status == 0) return false;
  TNVAPI_EndTask();
  return true;
}

// Example: with SWAP_RED_BLUE set, pointers (r, g, b) are stored as (b, g, r).
void setChannels(TNPixelBlock* block, DWORD flags, BYTE* c0, BYTE* c1, BYTE* c2) {
  if (flags & TNVAPI_SWAP_RED_BLUE) std::swap(c0, c2);
  block->channel[0].data = c0;
  block->channel[1].data = c1;
  block->channel[2].data = c2;
}

// Strides are given in bits. An interleaved step of 3 gives pixelStride 24, a planar step gives 8.
// A 300-byte row gives rowStride 2400. Slots after the third channel are marked unused.
void describeChannels(TNPixelBlock* block, int step, int rowBytes) {
  block->channelCount = 3;
  for (int c = 0; c < TN_PIXEL_BLOCK_CHANNELS; ++c) {
    block->used[c] = c < 3 ? 1 : 0;
    if (c >= 3) continue;
    TNChannelLayout& layout = block->channel[c];
    layout.sampleType = 3;
    layout.precision = 8;
    layout.reserved = 0;
    layout.pixelStride = step * 8;
    layout.rowStride = rowBytes * 8;
  }
}

// A null path stores an empty name and reports TRUE. A path of field size or longer leaves the
// field untouched and reports FALSE.
void copyProfile(char (&field)[TN_INSTRUCTION_TEXT_SIZE], const char* path, BOOL* result) {
  const size_t length = path ? std::strlen(path) : 0;
  if (length >= sizeof field) {
    *result = FALSE;
    return;
  }
  if (length) std::memcpy(field, path, length);
  field[length] = '\0';
  *result = TRUE;
}

} // namespace

// Recursive, so a thread already holding it may take it again.
std::recursive_mutex& TNVAPI_BindingLock() {
  static std::recursive_mutex lock;
  return lock;
}

// A second call while bound returns OK and ignores the new dataFolder. The order is: load the
// library, bind the four start entry points, initialise, then optionally move the data location.
int TNVAPI_Init(const char* dataFolder) {
  Binding& b = binding();
  if (b.bound) return TNVAPI_OK;
  b.missing.clear();
  b.library = LoadLibraryA(kLibraryName);
  if (!b.library) {
    b.missing = kLibraryName;
    return TNVAPI_LIBRARY_FAILED;
  }
  if (!bind(&b.initialize, "TNVInitialize") || !bind(&b.overrideDataLocation, "TNVOverrideDataLocation") ||
      !bind(&b.removeData, "TNRemoveTNVData") || !bind(&b.terminate, "TNVTerminate"))
    return failInit(false);
  // From here on every failure terminates the library before unloading it.
  b.lastStatus = b.initialize();
  if (b.lastStatus != 0) return failInit(true);
  if (dataFolder) {
    b.lastStatus = b.overrideDataLocation(dataFolder);
    if (b.lastStatus != 0) return failInit(true);
  }
  b.dataFolder = dataFolder;
  b.bound = true;
  return TNVAPI_OK;
}

// Does nothing when not bound. It ends any task, removes the data location, terminates, then
// unloads.
void TNVAPI_Deinit() {
  Binding& b = binding();
  if (!b.bound) return;
  // A task still open is removed while the library can still take it.
  TNVAPI_EndTask();
  if (b.dataFolder) b.removeData(b.dataFolder);
  b.terminate();
  b.bound = false;
  b.dataFolder = nullptr;
  unloadLibrary();
}

BOOL TNVAPI_IsBound() { return binding().bound ? TRUE : FALSE; }

// Points into the binding's string, so it stays valid only until missing next changes.
const char* TNVAPI_GetMissing() {
  const Binding& b = binding();
  return b.missing.empty() ? nullptr : b.missing.c_str();
}

// Needs a loaded library. The record is zeroed, filled with the library's defaults, then
// overridden by ours. It must be freed with TNVAPI_DeleteTree.
TNInstructions* TNVAPI_CreateNewTree() {
  Binding& b = binding();
  b.missing.clear();
  PFN_TNTaskInitInstructions initInstructions = nullptr;
  if (!b.library || !bind(&initInstructions, "TNTaskInitInstructions")) return nullptr;
  auto* record = static_cast<TNInstructions*>(std::calloc(1, sizeof(TNInstructions)));
  if (!record) return nullptr;
  initInstructions(record);
  TNVAPI_DefaultInstructions(record);
  return record;
}

void TNVAPI_DeleteTree(TNInstructions* record) { std::free(record); }

// Both sides are kept in memory, with empty paths and profile names, 8-bit samples, and colour
// matching on.
void TNVAPI_DefaultInstructions(TNInstructions* record) {
  if (!record) return;
  record->inputInMemory = 1;
  record->outputInMemory = 1;
  record->inputPath[0] = '\0';
  record->outputPath[0] = '\0';
  record->inputFormat = 0;
  record->outputFormat = 0;
  record->sourceProfileName[0] = '\0';
  record->destinationProfileName[0] = '\0';
  record->sourceChainOptions.sampleType = 3;
  record->sourceChainOptions.bits = 8;
  record->destinationChainOptions.sampleType = 3;
  record->destinationChainOptions.bits = 8;
  record->switches[TN_SWITCH_COLOUR_MATCH] = 1;
}

void TNVAPI_SetColorMatch(TNInstructions* record, BYTE on) {
  if (record) record->switches[TN_SWITCH_COLOUR_MATCH] = on;
}

void TNVAPI_SetSharpness(TNInstructions* record, BYTE on) {
  if (record) record->switches[TN_SWITCH_SHARPNESS] = on;
}

void TNVAPI_SetAutoExposure(TNInstructions* record, BYTE on) {
  if (record) record->switches[TN_SWITCH_AUTO_EXPOSURE] = on;
}

// Turning resize off leaves printSize as it was. The size is cut to 16 bits first, so 70000
// becomes 4464.
void TNVAPI_SetResize(TNInstructions* record, BYTE on, int size) {
  if (!record) return;
  record->switches[TN_SWITCH_RESIZE] = on;
  if (!on) return;
  record->printSize.mode = 3;
  record->printSize.edge = 0;
  record->printSize.value = static_cast<float>(static_cast<WORD>(size));
  // A reduction by RESIZE alone leaves everything above the print's
  // resolution to alias; the two-stage path averages whole blocks instead.
  record->twoStage = 1;
}

BOOL TNVAPI_SetSourceProfile(TNInstructions* record, const char* path) {
  BOOL result = FALSE;
  if (record) copyProfile(record->sourceProfileName, path, &result);
  return result;
}

BOOL TNVAPI_SetDestinationProfile(TNInstructions* record, const char* path) {
  BOOL result = FALSE;
  if (record) copyProfile(record->destinationProfileName, path, &result);
  return result;
}

void TNVAPI_GetLastTNVStatus(int* status) {
  if (status) *status = binding().lastStatus;
}

// A failed create leaves no task. A block that cannot be allocated ends the task and gives
// NO_MEMORY.
int TNVAPI_CreateTask(TNInstructions* record) {
  Binding& b = binding();
  if (!b.library || !bind(&b.taskCreate, "TNTaskCreate")) return TNVAPI_LIBRARY_FAILED;
  b.lastStatus = b.taskCreate(&b.task, record);
  if (b.lastStatus != 0) {
    b.task = nullptr;
    return TNVAPI_LIBRARY_FAILED;
  }
  b.rowsIn = 0;
  b.rowsOut = 0;
  b.inputBlock.reset(new (std::nothrow) TNPixelBlock());
  b.outputBlock.reset(new (std::nothrow) TNPixelBlock());
  if (!b.inputBlock || !b.outputBlock) {
    TNVAPI_EndTask();
    return TNVAPI_NO_MEMORY;
  }
  return TNVAPI_OK;
}

// Refused while a task is ready; it must finish or be ended first. All task entry points are bound
// before the task is created. The library calls then run in order: input image, set-up, rows per
// tile, output description.
int TNVAPI_SetUpTask(TNInstructions* record, WORD width, WORD height, int rowBytes, DWORD flags,
                     TNVOutputDesc* output, DWORD outputFlags, int rowAlignment, WORD rowsPerStrip) {
  Binding& b = binding();
  b.missing.clear();
  if (b.taskReady) return TNVAPI_TASK_READY;
  if (!b.library || !bind(&b.createInputImage, "TNTaskCreateInputImage") || !bind(&b.setUp, "TNTaskSetUp") ||
      !bind(&b.rowsPerTileOf, "TNTaskGetInputImageRowsPerTile") ||
      !bind(&b.outputDescription, "TNTaskGetOutputImageDescription") ||
      !bind(&b.copyIn, "TNTaskCopyInPixels") || !bind(&b.copyOut, "TNTaskCopyOutPixels") ||
      !bind(&b.nextStrip, "TNTaskGetNextStrip") || !bind(&b.remove, "TNTaskRemove"))
    return TNVAPI_LIBRARY_FAILED;
  if (const int code = TNVAPI_CreateTask(record); code != TNVAPI_OK) return code;

  b.inputWidth = width;
  b.inputHeight = height;
  b.inputFlags = flags;

  TNImageDesc in{};
  in.channels = 3;
  in.width = width;
  in.height = height;
  in.colourSpace = 0;
  in.precision = 8;
  in.sampleType = 3;
  in.rowsPerTile = rowsPerStrip;
  if (callFailed(b.createInputImage(b.task, &in))) return TNVAPI_LIBRARY_FAILED;
  if (callFailed(b.setUp(b.task))) return TNVAPI_LIBRARY_FAILED;
  if (callFailed(b.rowsPerTileOf(b.task, &b.rowsPerTile))) return TNVAPI_LIBRARY_FAILED;
  TNImageDesc out{};
  if (callFailed(b.outputDescription(b.task, &out))) return TNVAPI_LIBRARY_FAILED;

  b.outputWidth = out.width;
  b.outputHeight = out.height;
  // Only the low 16 bits of the strip height are kept.
  b.outputRowsPerStrip = static_cast<WORD>(out.rowsPerTile & 0xFFFF);
  // Tiles or strips of no rows would never finish the image, and sizes past
  // 16 bits do not reach the caller.
  if (b.rowsPerTile == 0 || b.outputRowsPerStrip == 0 || out.width == 0 || out.height == 0 ||
      out.width > 0xFFFF || out.height > 0xFFFF) {
    TNVAPI_EndTask();
    return TNVAPI_BAD_DESCRIPTION;
  }

  // A planar channel steps 1 byte per pixel; interleaved pixels step 3.
  const int inputStep = (flags & TNVAPI_PLANAR) ? 1 : 3;
  const int outputStep = (outputFlags & TNVAPI_PLANAR) ? 1 : 3;
  int outputRowBytes = static_cast<int>(b.outputWidth) * outputStep;
  // Rounds up to a multiple of the alignment. Example: width 101 interleaved is 303 bytes, which
  // alignment 4 raises to 304.
  if (rowAlignment > 1) outputRowBytes = (outputRowBytes + rowAlignment - 1) / rowAlignment * rowAlignment;
  b.outputRowBytes = outputRowBytes;
  b.outputFlags = outputFlags;
  if (output) {
    output->width = static_cast<WORD>(b.outputWidth);
    output->height = static_cast<WORD>(b.outputHeight);
    output->rowBytes = outputRowBytes;
    output->flags = outputFlags;
  }
  describeChannels(b.inputBlock.get(), inputStep, rowBytes);
  describeChannels(b.outputBlock.get(), outputStep, outputRowBytes);
  b.rowsIn = 0;
  b.rowsOut = 0;
  b.taskReady = true;
  return TNVAPI_OK;
}

// Also works with no task: it then only drops the blocks and clears the flags. The task entry
// points are cleared, so a new task needs SetUpTask.
void TNVAPI_EndTask() {
  Binding& b = binding();
  if (b.task) {
    if (b.remove) b.remove(b.task);
    b.task = nullptr;
  }
  b.inputBlock.reset();
  b.outputBlock.reset();
  b.taskReady = false;
  b.copyIn = nullptr;
  b.copyOut = nullptr;
  b.nextStrip = nullptr;
  b.remove = nullptr;
}

void TNVAPI_GetStripRows(WORD* rowsPerTile, WORD* outputRowsPerStrip) {
  const Binding& b = binding();
  if (rowsPerTile) *rowsPerTile = b.rowsPerTile;
  if (outputRowsPerStrip) *outputRowsPerStrip = b.outputRowsPerStrip;
}

// Example: with height 100, rowsIn 96 and rows 8, the range is 96..100. The all-rows check comes
// before the ready check, so after the last row it returns ALL_ROWS_IN.
int TNVAPI_CopyIn(BYTE* channel0, BYTE* channel1, BYTE* channel2, DWORD rows) {
  Binding& b = binding();
  if (b.rowsIn >= b.inputHeight) return TNVAPI_ALL_ROWS_IN;
  if (!b.taskReady) return TNVAPI_LIBRARY_FAILED;
  // The sum is taken in 64 bits so it cannot wrap before the clamp.
  const TNRowRange range{b.rowsIn, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{b.rowsIn} + rows, b.inputHeight))};
  setChannels(b.inputBlock.get(), b.inputFlags, channel0, channel1, channel2);
  if (callFailed(b.copyIn(b.task, &range, b.inputBlock.get()))) return TNVAPI_LIBRARY_FAILED;
  b.rowsIn = range.end;
  return TNVAPI_OK;
}

int TNVAPI_NextStrip(DWORD* rows) {
  Binding& b = binding();
  if (!b.taskReady) return TNVAPI_LIBRARY_FAILED;
  uint16_t unused = 0;
  TNRowRange range{0, 0};
  if (callFailed(b.nextStrip(b.task, &unused, &range))) return TNVAPI_LIBRARY_FAILED;
  // An empty or reversed range counts as no rows ready.
  if (rows) *rows = range.end > range.first ? range.end - range.first : 0;
  return TNVAPI_OK;
}

// *rows is the number wanted on entry and the number copied on return.
int TNVAPI_CopyOut(BYTE* channel0, BYTE* channel1, BYTE* channel2, DWORD* rows) {
  Binding& b = binding();
  if (!rows) return TNVAPI_NO_OUTPUT_ARGS;
  if (!b.taskReady) return TNVAPI_LIBRARY_FAILED;
  setChannels(b.outputBlock.get(), b.outputFlags, channel0, channel1, channel2);
  // Example: with strips of 16, 40 wanted and 100 left gives 32. Asking for 12 or fewer leaves the
  // count as it is.
  DWORD n = std::min<DWORD>(*rows, b.outputHeight - b.rowsOut);
  // Whole strips only, except for the image's last, shorter one.
  if (b.outputRowsPerStrip < n) n -= n % b.outputRowsPerStrip;
  *rows = n;
  if (n == 0) return TNVAPI_OK;
  const TNRowRange range{b.rowsOut, b.rowsOut + n};
  if (callFailed(b.copyOut(b.task, &range, b.outputBlock.get()))) return TNVAPI_LIBRARY_FAILED;
  b.rowsOut += n;
  // The task ends itself after the last output row.
  if (b.rowsOut >= b.outputHeight) TNVAPI_EndTask();
  return TNVAPI_OK;
}

// Memory from here is released with std::free.
BYTE* TNVAPI_Alloc(size_t bytes) { return static_cast<BYTE*>(std::malloc(bytes)); }

// Runs a whole image: set up, allocate one output block, then alternate copying in a tile and
// copying out any ready strip until both counters reach zero. On success the caller frees *output0
// alone.
int TNVAPI_ProcessImage(TNInstructions* record, WORD width, WORD height, int rowBytes, DWORD flags,
                        BYTE* input0, BYTE* input1, BYTE* input2, WORD* outputWidth,
                        WORD* outputHeight, DWORD outputFlags, int rowAlignment, BYTE** output0,
                        BYTE** output1, BYTE** output2) {
  if (output0) *output0 = nullptr;
  if (output1) *output1 = nullptr;
  if (output2) *output2 = nullptr;
  TNVOutputDesc out;
  if (const int code = TNVAPI_SetUpTask(record, width, height, rowBytes, flags, &out, outputFlags, rowAlignment,
                                        TNVAPI_ROWS_PER_STRIP);
      code != TNVAPI_OK)
    return code;
  if (outputWidth) *outputWidth = out.width;
  if (outputHeight) *outputHeight = out.height;
  WORD rowsPerTile = 0, outputRowsPerStrip = 0;
  TNVAPI_GetStripRows(&rowsPerTile, &outputRowsPerStrip);
  if (!output0 || !output1 || !output2) {
    TNVAPI_EndTask();
    return TNVAPI_NO_OUTPUT_ARGS;
  }

  const bool planar = (outputFlags & TNVAPI_PLANAR) != 0;
  // Planar output needs three planes. Interleaved output uses one plane, with the channels at byte
  // offsets 0, 1 and 2.
  const size_t planeBytes = static_cast<size_t>(std::abs(out.rowBytes)) * out.height;
  std::unique_ptr<BYTE, decltype(&std::free)> pixels(TNVAPI_Alloc(planar ? 3 * planeBytes : planeBytes), &std::free);
  if (!pixels) {
    TNVAPI_EndTask();
    return TNVAPI_NO_MEMORY;
  }
  BYTE* out0 = pixels.get();
  BYTE* out1 = planar ? out0 + planeBytes : out0 + 1;
  BYTE* out2 = planar ? out0 + 2 * planeBytes : out0 + 2;

  // A side that the record does not keep in memory starts at 0 rows and so takes no part in the
  // loop.
  DWORD leftIn = record && !record->inputInMemory ? 0 : height;
  DWORD leftOut = record && !record->outputInMemory ? 0 : out.height;
  const ptrdiff_t inputStep = static_cast<ptrdiff_t>(rowBytes);
  const ptrdiff_t outputStep = static_cast<ptrdiff_t>(out.rowBytes);
  while (leftIn > 0 || leftOut > 0) {
    if (leftIn > 0) {
      const DWORD n = std::min<DWORD>(rowsPerTile, leftIn);
      if (const int code = TNVAPI_CopyIn(input0, input1, input2, n); code != TNVAPI_OK) return code;
      leftIn -= n;
      if (leftIn > 0) { // never past the caller's last row
        input0 += inputStep * n;
        input1 += inputStep * n;
        input2 += inputStep * n;
      }
    }
    if (leftOut > 0) {
      DWORD strip = 0;
      if (const int code = TNVAPI_NextStrip(&strip); code != TNVAPI_OK) return code;
      if (strip == 0) {
        // Once every input row is in, each output row is owed; a library that
        // still delivers none would keep this loop running for ever.
        if (leftIn == 0) {
          TNVAPI_EndTask();
          return TNVAPI_STALLED;
        }
        // No strip is ready yet, so more input goes in first.
        continue;
      }
      DWORD n = std::min(strip, leftOut);
      // CopyOut may cut n to whole strips, so leftOut drops by the rows actually copied.
      if (const int code = TNVAPI_CopyOut(out0, out1, out2, &n); code != TNVAPI_OK) return code;
      leftOut -= n;
      if (leftOut > 0) {
        out0 += outputStep * n;
        out1 += outputStep * n;
        out2 += outputStep * n;
      }
    }
  }
  // Also ends the task when the output side was skipped and CopyOut never reached the last row.
  TNVAPI_EndTask();
  // From here on the caller owns the block, and the three outputs point into it.
  BYTE* start = pixels.release();
  *output0 = start;
  *output1 = planar ? start + planeBytes : start + 1;
  *output2 = planar ? start + 2 * planeBytes : start + 2;
  return TNVAPI_OK;
}

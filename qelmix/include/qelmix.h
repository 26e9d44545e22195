/* The exported interface of the image-quality library: the records that the
 * library and its callers exchange. One header serves both sides.
 *
 * 64-bit build: the records that carry caller memory hold pointer-sized data
 * fields; every other field keeps its order, size and meaning. */
#ifndef QELMIX_QELMIX_H
#define QELMIX_QELMIX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The description of an input or output image: ten 32-bit slots. */
typedef struct TNImageDesc {
  uint32_t channels;       /* low byte: 1 to 8 */
  uint32_t width;          /* pixels */
  uint32_t height;         /* rows */
  uint32_t colourSpace;    /* colour-space code */
  uint32_t precision;      /* low byte: significant bits per sample */
  uint32_t sampleType;     /* 3 unsigned 8-bit, 4 signed 16-bit, 5 unsigned 16-bit, ... */
  uint32_t rowsPerTile;    /* low 16 bits: on input the upper bound of a tile, on output the tile height */
  uint32_t resolutionUnit; /* 1 inch, 2 centimetre, 3 millimetre */
  float xResolution;       /* pixels per unit */
  float yResolution;
} TNImageDesc;

/* One channel of the caller's pixel memory. Strides are in bits; a negative
 * row stride walks rows upwards in memory. */
typedef struct TNChannelLayout {
  void* data;           /* first sample of the first row of the range */
  int32_t sampleType;   /* the caller's sample type */
  int32_t precision;    /* significant bits */
  int32_t reserved;     /* first bit offset; must be 0 */
  int32_t pixelStride;  /* bits from one sample of the channel to the next */
  int32_t rowStride;    /* bits from one row to the next */
} TNChannelLayout;

#define TN_PIXEL_BLOCK_CHANNELS 8

/* Where the caller's pixels are for one copy in or out. */
typedef struct TNPixelBlock {
  uint32_t channelCount;                          /* 1 to 7 for a copy */
  uint8_t used[TN_PIXEL_BLOCK_CHANNELS];          /* non-zero: channel is copied */
  TNChannelLayout channel[TN_PIXEL_BLOCK_CHANNELS];
} TNPixelBlock;


/* The output image quality a task reports (24 bytes). */
typedef struct TNOutputQuality {
  uint8_t computed;   /* 1: the figures were computed, 0: fixed values */
  uint8_t negative;   /* 1: the quality figure is negative */
  uint8_t fallback;   /* 1: set-up fell back to other sharpening switches */
  uint8_t sharpness;  /* switch 1 after the fallback */
  uint8_t noise;      /* switch 2 after the fallback */
  uint8_t reserved[3];
  float magnitude;    /* of the quality figure */
  float gain;         /* sharpening gain */
  float blurWidth;
  float noiseStrength;
} TNOutputQuality;

/* Progress of a task: kind 1 start, 2 progress, 3 complete; a non-zero
 * answer stops the run with that status. */
typedef int32_t (*TNTrackerCallback)(int32_t kind, int32_t percent, int32_t data);

/* Handles are opaque to callers. */
typedef struct TNTaskOpaque* TNTaskHandle;
typedef struct TNColorBalanceOpaque* TNColorBalanceHandle;

/* A range of rows: first, and end one past the last. */
typedef struct TNRowRange {
  uint32_t first;
  uint32_t end;
} TNRowRange;

/* ---- the instructions record ------------------------------------------------
 * 5240 bytes that the caller allocates and zeroes, TNTaskInitInstructions fills
 * with the defaults and TNTaskCreate reads. The layout is fixed (saved task
 * files hold it): the offsets are asserted below. Fields named reserved, and
 * the padding inside the small records, are never read or written by the
 * library. */

/* Number of switch bytes; a switch is on when it is not 0. */
#define TN_SWITCH_COUNT 32
#define TN_INSTRUCTION_RESERVED_BLOCK 191
#define TN_INSTRUCTION_TEXT_SIZE 256

typedef struct TNPrintSize {
  int32_t mode;  /* 0..3 (2: percentage) */
  int32_t edge;  /* 0..3 */
  float value;
} TNPrintSize;

typedef struct TNChainOptions {
  int32_t sampleType; /* sample type of the samples on this side */
  uint8_t bits;
} TNChainOptions;

#define TN_RED_EYE_POINTS 10
typedef struct TNRedEyeRegions {
  uint8_t pointCheck;  /* 1: the listed points must lie within the bounds */
  uint8_t reserved;
  uint16_t count;      /* at most 10 */
  int32_t minX, minY, maxX, maxY;
  int32_t points[TN_RED_EYE_POINTS][2]; /* x, y */
} TNRedEyeRegions;

typedef struct TNFpxReadOptions {
  int32_t mode;        /* FlashPix input resolution mode 0..3 */
  uint16_t resolution; /* resolution index */
} TNFpxReadOptions;

typedef struct TNFpxWriteOptions {
  uint8_t first;
  uint16_t second;
  int32_t third;
  int32_t fourth;      /* must be 0 for FlashPix output */
} TNFpxWriteOptions;

/* What a FlashPix file holds (TNGetFpxInfo); 248 bytes. */
typedef struct TNFpxResolutionInfo {
  uint8_t compressed; /* 1 when the resolution is JPEG-compressed */
  uint8_t quality;
  uint8_t unused[2];
  uint32_t kind;      /* 3 */
} TNFpxResolutionInfo;

typedef struct TNFpxInfo {
  int32_t colorSpace;   /* 0, 10, 17, 18 or 19 */
  uint8_t adjustments;  /* 1 when the file sets a viewing parameter */
  uint8_t unused1[3];
  int32_t alphaType;    /* 0, 1; 2 without alpha component */
  uint16_t resolutionCount;
  uint16_t unused2;
  TNFpxResolutionInfo resolutions[29];
} TNFpxInfo;

typedef struct TNPrintSize2 {
  int32_t mode;        /* 0..3 */
  uint8_t keep;
  float first;
  float second;
} TNPrintSize2;

typedef struct TNMedianTuning {
  int32_t mode;        /* 0..2 */
  uint16_t count;      /* 1..4 */
  int16_t level;       /* 0..255 */
  uint8_t check;       /* must be 1 */
} TNMedianTuning;

typedef struct TNInstructions {
  uint8_t switches[TN_SWITCH_COUNT];
  uint8_t reservedBlock[TN_INSTRUCTION_RESERVED_BLOCK]; /* carried unchanged */
  uint8_t reserved223;
  int32_t inputInMemory;   /* 1: the caller hands the input image in */
  int32_t outputInMemory;  /* 1: the caller takes the output out in strips */
  char inputPath[TN_INSTRUCTION_TEXT_SIZE];
  char outputPath[TN_INSTRUCTION_TEXT_SIZE];
  int32_t inputFormat;     /* 0 TIFF, 2 BMP, 15 JPEG, 16 FlashPix */
  int32_t outputFormat;
  char sourceProfileName[TN_INSTRUCTION_TEXT_SIZE];
  char destinationProfileName[TN_INSTRUCTION_TEXT_SIZE];
  int32_t intentCode;      /* rendering intent 0..3 */
  uint8_t noiseChannels;   /* 1 or 3 */
  uint8_t noiseStrength;   /* 1..3 */
  uint8_t reserved1270[2];
  double targetParameter1;
  double targetParameter2;
  double targetParameter3;
  double targetParameter4;
  float densityOffsets[2];
  float balanceAdjustments[2];
  TNPrintSize printSize;
  uint16_t cropRect[4];    /* x, y, width, height */
  float rotationAngle;     /* degrees */
  uint8_t rotationFillWhite;
  uint8_t reserved1345[3];
  float threeToneGammas[3];
  float fourToneGammas[4];
  int32_t balanceTableReference;
  TNChainOptions sourceChainOptions;
  TNChainOptions destinationChainOptions;
  uint8_t reserved1396[4];
  float stageValue;
  uint8_t reserved1404[4];
  double stageParameters[3];
  float balanceLevelFactor;
  int32_t morphMode;
  uint16_t morphWindow;    /* odd, at least 3 */
  uint8_t morphByte;
  uint8_t reserved1443;
  TNRedEyeRegions redEyeRegions;
  int32_t inputColourSpace;  /* 16 RGB, 2 printer density, 17 PhotoYCC */
  int32_t outputColourSpace;
  TNFpxReadOptions fpxReadOptions;
  TNFpxWriteOptions fpxWriteOptions;
  char secondSourceProfileName[TN_INSTRUCTION_TEXT_SIZE];
  char secondDestinationProfileName[TN_INSTRUCTION_TEXT_SIZE];
  uint16_t placementRect[4]; /* x, y, width, height */
  TNPrintSize2 printSize2;
  uint8_t twoStage;
  uint8_t reserved2109[3];
  float unsharpTuning[3];  /* amount, radius, threshold */
  uint8_t reserved2124[288];
  TNMedianTuning medianTuning;
  uint8_t reserved2424[2816];
} TNInstructions;

/* ---- the shift request ---------------------------------------------------------
 * 4096 bytes that the caller allocates, TNShiftInitInstructions fills with the
 * defaults and TNCreateShiftDescriptor reads. One setting serves input and
 * output (memory or file, format). Offsets are asserted below; reserved
 * fields are never read, and the unnamed ones never written either. */
typedef struct TNShiftInstructions {
  uint8_t placementSwitch;   /* switch 25 of the task */
  uint8_t morphologySwitch;  /* switch 23 of the task */
  uint8_t reserved2[188];
  uint8_t reserved190[2];
  int32_t inMemory;          /* 1: the caller hands the image in; 0: inputPath */
  char inputPath[TN_INSTRUCTION_TEXT_SIZE];
  int32_t format;            /* 0 TIFF, 2 BMP, 15 JPEG, 16 FlashPix */
  int32_t inputColourSpace;  /* 16 RGB, 2 printer density, 17 PhotoYCC */
  char profileName[TN_INSTRUCTION_TEXT_SIZE];        /* source and destination */
  char secondProfileName[TN_INSTRUCTION_TEXT_SIZE];  /* the second source and destination */
  int32_t unused972;
  uint16_t unused976;
  uint8_t reserved978[2];
  uint16_t placementRect[4]; /* x, y, width, height */
  int32_t morphMode;
  uint16_t morphWindow;
  uint8_t morphByte;
  uint8_t reserved995;
  uint8_t reserved996[3100];
} TNShiftInstructions;

/* ---- exported functions --------------------------------------------------------
 * Every status-returning function answers 0 on success, else a status code
 * (181 null argument, 182 null handle, 183 not initialised, ...). The
 * library is loaded by name and bound with dlsym: each function has a
 * pointer type PFN_<name>. */
#ifndef TN_API
#if defined(__GNUC__)
#define TN_API __attribute__((visibility("default")))
#else
#define TN_API
#endif
#endif

/* Library start and stop, counted. */
TN_API int32_t TNVInitialize(void);
TN_API int32_t TNVTerminate(void);
TN_API const char* TNVGetVersionNumber(void);
TN_API const char* TNVGetBuildNumber(void);
/* Data folder for the calculator caches while the override lasts (nested). */
TN_API int32_t TNVOverrideDataLocation(const char* folder);
TN_API uint32_t TNVRestoreDataLocation(void);
/* Deletes the library's data files from a folder (null: the registered
 * folders); answers how many existing files could not be deleted. */
TN_API int32_t TNRemoveTNVData(const char* folder);
/* Status texts and the last failure's detail. */
TN_API int32_t TNGetStatusDescription(char* buffer, int32_t* length, int32_t status);
TN_API int32_t TNGetBriefError(int32_t status);
TN_API int32_t TNGetLastErrorAdd(int32_t status);
/* SIMD code paths on or off. */
TN_API int32_t TNSetMMX(uint8_t on);
TN_API uint8_t TNUsingMMX(void);
/* Colour cache (mode 0 auto, 1 always, 2 never; precision 0, 1, 2 drops 0, 1,
 * 2 low bits of each component) and look-up-table precision (0: 14 bits,
 * 1: 15 bits, 2: 16 bits). */
TN_API int32_t TNSetColorCache(int32_t mode, int32_t sizeBytes, int32_t precision);
TN_API int32_t TNGetColorCache(int32_t* mode, int32_t* sizeBytes, int32_t* precision);
TN_API int32_t TNSetColorLutPrecision(int32_t code);
TN_API int32_t TNGetColorLutPrecision(void);
/* Instructions: the defaults, and an instruction text file read into a record. */
TN_API int32_t TNTaskInitInstructions(TNInstructions* instructions);
TN_API int32_t TNReadInstructionsToCStruct(TNInstructions* instructions, const char* fileName);

/* Tasks: create from a record, describe the input, set up, copy rows in,
 * take strips out, remove. */
TN_API int32_t TNTaskCreate(TNTaskHandle* task, const TNInstructions* instructions);
TN_API int32_t TNTaskCreateInputImage(TNTaskHandle task, const TNImageDesc* description);
TN_API int32_t TNTaskSetUp(TNTaskHandle task);
TN_API int32_t TNTaskGetInputImageRowsPerTile(TNTaskHandle task, uint16_t* rows);
TN_API int32_t TNTaskGetOutputImageDescription(TNTaskHandle task, TNImageDesc* description);
TN_API int32_t TNTaskCopyInPixels(TNTaskHandle task, const TNRowRange* rows, const TNPixelBlock* pixels);
TN_API int32_t TNTaskCopyOutPixels(TNTaskHandle task, const TNRowRange* rows, const TNPixelBlock* pixels);
TN_API int32_t TNTaskGetNextStrip(TNTaskHandle task, uint16_t* unused, TNRowRange* rows);
TN_API int32_t TNTaskRemove(TNTaskHandle task);
TN_API int32_t TNTaskCacheCalculatorData(TNTaskHandle task, uint8_t flag);
TN_API int32_t TNTaskExecute(TNTaskHandle task);
TN_API int32_t TNTaskGetOutputImageQuality(TNTaskHandle task, TNOutputQuality* quality);
/* Saved task files: a prepared task written with its node data, loaded
 * again, and its file settings changed (items 0 input format, 1 output
 * format, 2 input path, 3 output path, 4 input in memory, 5 output in
 * memory; numbers are 4 bytes, texts end within their size of at most 256). */
TN_API int32_t TNTaskLoad(TNTaskHandle* task, const char* fileName);
TN_API int32_t TNTaskSave(TNTaskHandle task, const char* fileName);
TN_API int32_t TNTaskQuickEdit(TNTaskHandle task, int32_t item, uint32_t size, const void* value);
TN_API int32_t TNTaskRegisterTracker(TNTaskHandle task, TNTrackerCallback callback, uint16_t step, int32_t data);
TN_API int32_t TNGetFpxInfo(const char* fileName, TNFpxInfo* info);
/* Shift descriptors: the request's defaults (a null record is ignored), a
 * task measuring the colour shift of one image (input handed in as for
 * TNTaskCreate's tasks, or read by TNTaskExecute), and its nine numbers: the
 * exposure shift / 300 and four colour pairs (average, highlight, brightest,
 * near-neutral) / 2048. */
TN_API int32_t TNShiftInitInstructions(TNShiftInstructions* instructions);
TN_API int32_t TNCreateShiftDescriptor(TNTaskHandle* task, const TNShiftInstructions* instructions);
TN_API int32_t TNGetShift(TNTaskHandle task, float* shift);

/* Colour balance: a handle keeps the colour-balance tree loaded with one
 * profile (source and destination) and turns single colours into two
 * balance values, the colour's colour-difference densities divided by
 * -2048. Create needs no initialisation guard; a failed create leaves the
 * handle null. Unknown or removed handles answer 24. */
#define TN_BALANCE_MAX_CHANNELS 8
typedef struct TNBalanceInput {
  int32_t colourSpace;  /* colour-space code of the colour */
  uint8_t channelCount; /* 1 to 8 */
  uint8_t reserved5[3];
  int32_t sampleType;   /* sample type of the samples */
  uint8_t precision;    /* significant bits */
  uint8_t reserved13[3];
  /* one sample per channel, each of the sample type's size, one after the
   * other (little-endian) */
  uint8_t samples[TN_BALANCE_MAX_CHANNELS * 8];
} TNBalanceInput;

TN_API int32_t TNColorBalanceCreate(TNColorBalanceHandle* handle, const char* profileName);
TN_API int32_t TNColorBalanceRemove(TNColorBalanceHandle handle);
TN_API int32_t TNBalanceColor(TNColorBalanceHandle handle, const TNBalanceInput* input, float* balance);

typedef int32_t (*PFN_TNGetFpxInfo)(const char*, TNFpxInfo*);
typedef int32_t (*PFN_TNVInitialize)(void);
typedef int32_t (*PFN_TNVTerminate)(void);
typedef const char* (*PFN_TNVGetVersionNumber)(void);
typedef const char* (*PFN_TNVGetBuildNumber)(void);
typedef int32_t (*PFN_TNVOverrideDataLocation)(const char*);
typedef uint32_t (*PFN_TNVRestoreDataLocation)(void);
typedef int32_t (*PFN_TNRemoveTNVData)(const char*);
typedef int32_t (*PFN_TNGetStatusDescription)(char*, int32_t*, int32_t);
typedef int32_t (*PFN_TNGetBriefError)(int32_t);
typedef int32_t (*PFN_TNGetLastErrorAdd)(int32_t);
typedef int32_t (*PFN_TNSetMMX)(uint8_t);
typedef uint8_t (*PFN_TNUsingMMX)(void);
typedef int32_t (*PFN_TNSetColorCache)(int32_t, int32_t, int32_t);
typedef int32_t (*PFN_TNGetColorCache)(int32_t*, int32_t*, int32_t*);
typedef int32_t (*PFN_TNSetColorLutPrecision)(int32_t);
typedef int32_t (*PFN_TNGetColorLutPrecision)(void);
typedef int32_t (*PFN_TNTaskInitInstructions)(TNInstructions*);
typedef int32_t (*PFN_TNReadInstructionsToCStruct)(TNInstructions*, const char*);
typedef int32_t (*PFN_TNTaskCreate)(TNTaskHandle*, const TNInstructions*);
typedef int32_t (*PFN_TNTaskCreateInputImage)(TNTaskHandle, const TNImageDesc*);
typedef int32_t (*PFN_TNTaskSetUp)(TNTaskHandle);
typedef int32_t (*PFN_TNTaskGetInputImageRowsPerTile)(TNTaskHandle, uint16_t*);
typedef int32_t (*PFN_TNTaskGetOutputImageDescription)(TNTaskHandle, TNImageDesc*);
typedef int32_t (*PFN_TNTaskCopyInPixels)(TNTaskHandle, const TNRowRange*, const TNPixelBlock*);
typedef int32_t (*PFN_TNTaskCopyOutPixels)(TNTaskHandle, const TNRowRange*, const TNPixelBlock*);
typedef int32_t (*PFN_TNTaskGetNextStrip)(TNTaskHandle, uint16_t*, TNRowRange*);
typedef int32_t (*PFN_TNTaskRemove)(TNTaskHandle);
typedef int32_t (*PFN_TNTaskCacheCalculatorData)(TNTaskHandle, uint8_t);
typedef int32_t (*PFN_TNTaskExecute)(TNTaskHandle);
typedef int32_t (*PFN_TNTaskGetOutputImageQuality)(TNTaskHandle, TNOutputQuality*);
typedef int32_t (*PFN_TNTaskLoad)(TNTaskHandle*, const char*);
typedef int32_t (*PFN_TNTaskSave)(TNTaskHandle, const char*);
typedef int32_t (*PFN_TNTaskQuickEdit)(TNTaskHandle, int32_t, uint32_t, const void*);
typedef int32_t (*PFN_TNTaskRegisterTracker)(TNTaskHandle, TNTrackerCallback, uint16_t, int32_t);
typedef int32_t (*PFN_TNColorBalanceCreate)(TNColorBalanceHandle*, const char*);
typedef int32_t (*PFN_TNColorBalanceRemove)(TNColorBalanceHandle);
typedef int32_t (*PFN_TNBalanceColor)(TNColorBalanceHandle, const TNBalanceInput*, float*);
typedef int32_t (*PFN_TNShiftInitInstructions)(TNShiftInstructions*);
typedef int32_t (*PFN_TNCreateShiftDescriptor)(TNTaskHandle*, const TNShiftInstructions*);
typedef int32_t (*PFN_TNGetShift)(TNTaskHandle, float*);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(TNImageDesc) == 40, "TNImageDesc is ten 32-bit slots");
static_assert(sizeof(TNChannelLayout) == 32, "pointer-sized data field, five 32-bit fields");
static_assert(offsetof(TNPixelBlock, channel) == 16, "layouts follow count and flags, pointer-aligned");

static_assert(sizeof(TNInstructions) == 5240, "TNInstructions is 5240 bytes");
static_assert(offsetof(TNInstructions, reservedBlock) == 32, "layout");
static_assert(offsetof(TNInstructions, inputInMemory) == 224, "layout");
static_assert(offsetof(TNInstructions, outputInMemory) == 228, "layout");
static_assert(offsetof(TNInstructions, inputPath) == 232, "layout");
static_assert(offsetof(TNInstructions, outputPath) == 488, "layout");
static_assert(offsetof(TNInstructions, inputFormat) == 744, "layout");
static_assert(offsetof(TNInstructions, outputFormat) == 748, "layout");
static_assert(offsetof(TNInstructions, sourceProfileName) == 752, "layout");
static_assert(offsetof(TNInstructions, destinationProfileName) == 1008, "layout");
static_assert(offsetof(TNInstructions, intentCode) == 1264, "layout");
static_assert(offsetof(TNInstructions, noiseChannels) == 1268, "layout");
static_assert(offsetof(TNInstructions, noiseStrength) == 1269, "layout");
static_assert(offsetof(TNInstructions, targetParameter1) == 1272, "layout");
static_assert(offsetof(TNInstructions, targetParameter2) == 1280, "layout");
static_assert(offsetof(TNInstructions, targetParameter3) == 1288, "layout");
static_assert(offsetof(TNInstructions, targetParameter4) == 1296, "layout");
static_assert(offsetof(TNInstructions, densityOffsets) == 1304, "layout");
static_assert(offsetof(TNInstructions, balanceAdjustments) == 1312, "layout");
static_assert(offsetof(TNInstructions, printSize) == 1320, "layout");
static_assert(offsetof(TNInstructions, printSize.edge) == 1324, "layout");
static_assert(offsetof(TNInstructions, printSize.value) == 1328, "layout");
static_assert(offsetof(TNInstructions, cropRect) == 1332, "layout");
static_assert(offsetof(TNInstructions, rotationAngle) == 1340, "layout");
static_assert(offsetof(TNInstructions, rotationFillWhite) == 1344, "layout");
static_assert(offsetof(TNInstructions, threeToneGammas) == 1348, "layout");
static_assert(offsetof(TNInstructions, fourToneGammas) == 1360, "layout");
static_assert(offsetof(TNInstructions, balanceTableReference) == 1376, "layout");
static_assert(offsetof(TNInstructions, sourceChainOptions) == 1380, "layout");
static_assert(offsetof(TNInstructions, sourceChainOptions.bits) == 1384, "layout");
static_assert(offsetof(TNInstructions, destinationChainOptions) == 1388, "layout");
static_assert(offsetof(TNInstructions, destinationChainOptions.bits) == 1392, "layout");
static_assert(offsetof(TNInstructions, stageValue) == 1400, "layout");
static_assert(offsetof(TNInstructions, stageParameters) == 1408, "layout");
static_assert(offsetof(TNInstructions, balanceLevelFactor) == 1432, "layout");
static_assert(offsetof(TNInstructions, morphMode) == 1436, "layout");
static_assert(offsetof(TNInstructions, morphWindow) == 1440, "layout");
static_assert(offsetof(TNInstructions, morphByte) == 1442, "layout");
static_assert(offsetof(TNInstructions, redEyeRegions) == 1444, "layout");
static_assert(offsetof(TNInstructions, redEyeRegions.count) == 1446, "layout");
static_assert(offsetof(TNInstructions, redEyeRegions.minX) == 1448, "layout");
static_assert(offsetof(TNInstructions, redEyeRegions.points) == 1464, "layout");
static_assert(sizeof(TNRedEyeRegions) == 100, "red-eye regions are 100 bytes");
static_assert(offsetof(TNInstructions, inputColourSpace) == 1544, "layout");
static_assert(offsetof(TNInstructions, outputColourSpace) == 1548, "layout");
static_assert(offsetof(TNInstructions, fpxReadOptions) == 1552, "layout");
static_assert(offsetof(TNInstructions, fpxReadOptions.resolution) == 1556, "layout");
static_assert(offsetof(TNInstructions, fpxWriteOptions) == 1560, "layout");
static_assert(offsetof(TNInstructions, fpxWriteOptions.second) == 1562, "layout");
static_assert(offsetof(TNInstructions, fpxWriteOptions.third) == 1564, "layout");
static_assert(offsetof(TNInstructions, fpxWriteOptions.fourth) == 1568, "layout");
static_assert(offsetof(TNInstructions, secondSourceProfileName) == 1572, "layout");
static_assert(offsetof(TNInstructions, secondDestinationProfileName) == 1828, "layout");
static_assert(offsetof(TNInstructions, placementRect) == 2084, "layout");
static_assert(offsetof(TNInstructions, printSize2) == 2092, "layout");
static_assert(offsetof(TNInstructions, printSize2.keep) == 2096, "layout");
static_assert(offsetof(TNInstructions, printSize2.first) == 2100, "layout");
static_assert(offsetof(TNInstructions, printSize2.second) == 2104, "layout");
static_assert(offsetof(TNInstructions, twoStage) == 2108, "layout");
static_assert(offsetof(TNInstructions, unsharpTuning) == 2112, "layout");
static_assert(offsetof(TNInstructions, medianTuning) == 2412, "layout");
static_assert(offsetof(TNInstructions, medianTuning.count) == 2416, "layout");
static_assert(offsetof(TNInstructions, medianTuning.level) == 2418, "layout");
static_assert(offsetof(TNInstructions, medianTuning.check) == 2420, "layout");
static_assert(sizeof(TNShiftInstructions) == 4096, "TNShiftInstructions is 4096 bytes");
static_assert(offsetof(TNShiftInstructions, morphologySwitch) == 1, "layout");
static_assert(offsetof(TNShiftInstructions, reserved2) == 2, "layout");
static_assert(offsetof(TNShiftInstructions, reserved190) == 190, "layout");
static_assert(offsetof(TNShiftInstructions, inMemory) == 192, "layout");
static_assert(offsetof(TNShiftInstructions, inputPath) == 196, "layout");
static_assert(offsetof(TNShiftInstructions, format) == 452, "layout");
static_assert(offsetof(TNShiftInstructions, inputColourSpace) == 456, "layout");
static_assert(offsetof(TNShiftInstructions, profileName) == 460, "layout");
static_assert(offsetof(TNShiftInstructions, secondProfileName) == 716, "layout");
static_assert(offsetof(TNShiftInstructions, unused972) == 972, "layout");
static_assert(offsetof(TNShiftInstructions, unused976) == 976, "layout");
static_assert(offsetof(TNShiftInstructions, reserved978) == 978, "layout");
static_assert(offsetof(TNShiftInstructions, placementRect) == 980, "layout");
static_assert(offsetof(TNShiftInstructions, morphMode) == 988, "layout");
static_assert(offsetof(TNShiftInstructions, morphWindow) == 992, "layout");
static_assert(offsetof(TNShiftInstructions, morphByte) == 994, "layout");
static_assert(offsetof(TNShiftInstructions, reserved995) == 995, "layout");
static_assert(offsetof(TNShiftInstructions, reserved996) == 996, "layout");
static_assert(sizeof(TNRowRange) == 8, "two 32-bit rows");
static_assert(sizeof(TNOutputQuality) == 24, "five flag bytes, then four floats from offset 8");
static_assert(offsetof(TNOutputQuality, magnitude) == 8, "layout");
static_assert(offsetof(TNBalanceInput, channelCount) == 4, "layout");
static_assert(offsetof(TNBalanceInput, sampleType) == 8, "layout");
static_assert(offsetof(TNBalanceInput, precision) == 12, "layout");
static_assert(offsetof(TNBalanceInput, samples) == 16, "layout");
#endif

#endif /* QELMIX_QELMIX_H */

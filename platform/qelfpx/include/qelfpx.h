/* The FlashPix library's interface, shared by libqelfpx.so and qelmix (which
 * loads it at run time and binds the entry points by name, in the order of
 * kQelfpxEntryNames). Every entry point answers a FlashPix error number,
 * 0 for success, unless said otherwise. The file format is described in
 * platform/qelfpx/FORMAT.md. */
#ifndef QELFPX_H
#define QELFPX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QELFPX_MAX_RESOLUTIONS 29
#define QELFPX_MAX_COMPONENTS 4

/* FlashPix error numbers of this library. */
enum {
  QELFPX_OK = 0,
  QELFPX_BAD_PARAMETER = 2,   /* null pointer, rectangle outside, unknown code */
  QELFPX_FILE_NOT_FOUND = 4,
  QELFPX_BAD_HANDLE = 11,     /* a handle this library did not give, or closed */
  QELFPX_INVALID_FILE = 13,   /* not our format, or a field out of range */
  QELFPX_READ_ERROR = 21,     /* the file ends before what it describes */
  QELFPX_WRITE_ERROR = 22,
  QELFPX_JPEG_ERROR = 23,     /* libjpeg refused a strip */
  QELFPX_NO_MEMORY = 24,
  QELFPX_NOT_READY = 26,      /* the call does not fit the handle's mode */
  QELFPX_NOT_SET = 1001       /* a viewing parameter the file does not set */
};

/* Colour codes of components; data type 0 is one unsigned byte. */
enum {
  QELFPX_COLOUR_Y = 0,
  QELFPX_COLOUR_CB = 1,
  QELFPX_COLOUR_CR = 2,
  QELFPX_COLOUR_RED = 3,
  QELFPX_COLOUR_GREEN = 4,
  QELFPX_COLOUR_BLUE = 5,
  QELFPX_COLOUR_ALPHA = 6,
  QELFPX_COLOUR_GREY = 7
};

/* Baseline colour spaces (FPX_CreateFPXColorSpace, FPX_AnalyseFPXColorSpace). */
enum {
  QELFPX_BASELINE_RGB = 0,
  QELFPX_BASELINE_RGBA = 1,
  QELFPX_BASELINE_YCC = 3,
  QELFPX_BASELINE_YCCA = 4,
  QELFPX_BASELINE_GREY = 6,
  QELFPX_BASELINE_GREYA = 7,
  QELFPX_BASELINE_OTHER = 9
};

typedef struct {
  uint32_t color;
  uint32_t dataType;
} QelfpxComponent;

/* 36 bytes. */
typedef struct {
  uint8_t isUncalibrated;
  uint8_t unused;
  uint16_t componentCount;
  QelfpxComponent components[QELFPX_MAX_COMPONENTS];
} QelfpxColorSpace;

/* 44 bytes. */
typedef struct {
  uint32_t compressOption; /* 0 none, 2 JPEG */
  uint8_t quality;
  uint8_t unused[3];
  QelfpxColorSpace colorSpace;
} QelfpxResolution;

/* 1280 bytes; entry 0 is the smallest resolution. */
typedef struct {
  int16_t count;
  uint16_t unused;
  QelfpxResolution resolutions[QELFPX_MAX_RESOLUTIONS];
} QelfpxResolutionInfo;

typedef struct {
  uint32_t color;
  uint32_t dataType;
  int32_t horizontalSubsampling;
  int32_t verticalSubsampling;
  int32_t columnStride;
  int32_t lineStride;
  uint8_t* data; /* pointer-sized */
} QelfpxComponentDesc;

typedef struct {
  uint32_t componentCount;
  QelfpxComponentDesc components[QELFPX_MAX_COMPONENTS];
} QelfpxImageDesc;

typedef struct QelfpxImage QelfpxImage;

/* Viewing-parameter records: only whether they are set matters to qelmix. */
typedef struct {
  float values[16];
} QelfpxViewingRecord;

#define QELFPX_API __attribute__((visibility("default")))

QELFPX_API uint32_t FPX_InitSystem(void);
QELFPX_API uint32_t FPX_SetToolkitMemoryLimit(uint32_t* bytes);
QELFPX_API uint32_t FPX_ClearSystem(void);
QELFPX_API uint32_t FPX_CloseImage(QelfpxImage* image);
QELFPX_API uint32_t FPX_PurgeToolkitMemory(uint32_t bytes, uint32_t* freed);
QELFPX_API uint32_t FPX_OpenImageReadOnly(const char* name, void* storagePath, uint32_t* width, uint32_t* height,
                                          uint32_t* tileWidth, uint32_t* tileHeight, QelfpxColorSpace* colorSpace,
                                          QelfpxImage** image);
QELFPX_API uint32_t FPX_GetResolutionInfo(QelfpxImage* image, QelfpxResolutionInfo* info);
/* Inclusive rectangle of resolution `level` (0 the smallest). */
QELFPX_API uint32_t FPX_ReadImageRectangle(QelfpxImage* image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                                           uint32_t level, const QelfpxImageDesc* desc);
QELFPX_API uint32_t FPX_WriteImageRectangle(QelfpxImage* image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                                            const QelfpxImageDesc* desc);
QELFPX_API uint32_t FPX_CreateImageByFilename(const char* name, uint32_t width, uint32_t height, uint32_t tileWidth,
                                              uint32_t tileHeight, QelfpxColorSpace colorSpace, uint32_t background0,
                                              uint32_t background1, uint32_t background2, uint32_t background3,
                                              uint32_t compressOption, QelfpxImage** image);
QELFPX_API uint32_t FPX_SetJPEGCompression(QelfpxImage* image, uint32_t quality);
QELFPX_API uint32_t FPX_GenerateHierarchy(QelfpxImage* image);
QELFPX_API uint32_t FPX_DoNotComputeHierarchy(QelfpxImage* image);
QELFPX_API uint32_t FPX_GetAlphaType(QelfpxImage* image, uint32_t* alphaType);
QELFPX_API uint32_t FPX_GetImageAffineMatrix(QelfpxImage* image, QelfpxViewingRecord* out);
QELFPX_API uint32_t FPX_GetImageColorTwistMatrix(QelfpxImage* image, QelfpxViewingRecord* out);
QELFPX_API uint32_t FPX_GetImageContrastAdjustment(QelfpxImage* image, QelfpxViewingRecord* out);
QELFPX_API uint32_t FPX_GetImageFilteringValue(QelfpxImage* image, QelfpxViewingRecord* out);
QELFPX_API uint32_t FPX_GetImageResultAspectRatio(QelfpxImage* image, QelfpxViewingRecord* out);
QELFPX_API uint32_t FPX_GetImageROI(QelfpxImage* image, QelfpxViewingRecord* out);
/* Fills the description; answers 0. */
QELFPX_API uint32_t FPX_CreateFPXColorSpace(uint32_t baseline, QelfpxColorSpace* colorSpace);
/* Answers the baseline code 0 to 9 of the description. */
QELFPX_API uint32_t FPX_AnalyseFPXColorSpace(const QelfpxColorSpace* colorSpace);

/* Test switches (environment): QELFPX_FAIL="FPX_Name=N" makes that entry
 * point answer N; QELFPX_RESOLUTIONS=N makes FPX_GetResolutionInfo report
 * N resolutions, QELFPX_YCC_RESOLUTION=N resolution N in YCC. Writers: FPX_SetViewing (not bound by qelmix) marks viewing
 * parameter i (0..5, in the order of the getters above) as set, and
 * FPX_SetAlphaType stores the alpha type of a file being written. */
QELFPX_API uint32_t FPX_SetViewing(QelfpxImage* image, uint32_t index);
QELFPX_API uint32_t FPX_SetAlphaType(QelfpxImage* image, uint32_t alphaType);

#ifdef __cplusplus
}

static_assert(sizeof(QelfpxColorSpace) == 36, "colour-space description");
static_assert(sizeof(QelfpxResolution) == 44, "resolution entry");
static_assert(sizeof(QelfpxResolutionInfo) == 1280, "resolution record");
static_assert(sizeof(QelfpxComponentDesc) == 24 + sizeof(void*), "component entry");

// Entry points qelmix binds, in binding order.
inline constexpr const char* kQelfpxEntryNames[22] = {
    "FPX_InitSystem",          "FPX_SetToolkitMemoryLimit",      "FPX_ClearSystem",
    "FPX_CloseImage",          "FPX_PurgeToolkitMemory",         "FPX_OpenImageReadOnly",
    "FPX_GetResolutionInfo",   "FPX_ReadImageRectangle",         "FPX_WriteImageRectangle",
    "FPX_CreateImageByFilename", "FPX_SetJPEGCompression",       "FPX_GenerateHierarchy",
    "FPX_DoNotComputeHierarchy", "FPX_GetAlphaType",             "FPX_GetImageAffineMatrix",
    "FPX_GetImageColorTwistMatrix", "FPX_GetImageContrastAdjustment", "FPX_GetImageFilteringValue",
    "FPX_GetImageResultAspectRatio", "FPX_GetImageROI",          "FPX_CreateFPXColorSpace",
    "FPX_AnalyseFPXColorSpace",
};
#endif

#endif

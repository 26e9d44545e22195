/* A FlashPix library lacking one entry point (FPX_GetImageROI): loading it
 * must fail with 215 and leave nothing loaded. Never called. */
#include <stdint.h>

#define ENTRY(name) \
  __attribute__((visibility("default"))) uint32_t name(void) { return 0; }

ENTRY(FPX_InitSystem)
ENTRY(FPX_SetToolkitMemoryLimit)
ENTRY(FPX_ClearSystem)
ENTRY(FPX_CloseImage)
ENTRY(FPX_PurgeToolkitMemory)
ENTRY(FPX_OpenImageReadOnly)
ENTRY(FPX_GetResolutionInfo)
ENTRY(FPX_ReadImageRectangle)
ENTRY(FPX_WriteImageRectangle)
ENTRY(FPX_CreateImageByFilename)
ENTRY(FPX_SetJPEGCompression)
ENTRY(FPX_GenerateHierarchy)
ENTRY(FPX_DoNotComputeHierarchy)
ENTRY(FPX_GetAlphaType)
ENTRY(FPX_GetImageAffineMatrix)
ENTRY(FPX_GetImageColorTwistMatrix)
ENTRY(FPX_GetImageContrastAdjustment)
ENTRY(FPX_GetImageFilteringValue)
ENTRY(FPX_GetImageResultAspectRatio)
ENTRY(FPX_CreateFPXColorSpace)
ENTRY(FPX_AnalyseFPXColorSpace)

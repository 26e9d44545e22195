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

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(TNImageDesc) == 40, "TNImageDesc is ten 32-bit slots");
static_assert(sizeof(TNChannelLayout) == 32, "pointer-sized data field, five 32-bit fields");
static_assert(offsetof(TNPixelBlock, channel) == 16, "layouts follow count and flags, pointer-aligned");
#endif

#endif /* QELMIX_QELMIX_H */

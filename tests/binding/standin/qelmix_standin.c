/* A stand-in for the image-quality library, for the binding's tests: it
 * exports the functions the printer side binds, records what it was given
 * and passes pixels through (resampled to the resize target when the image
 * is wider). Behaviour is steered by the environment, read at every call:
 *   QELMIX_STANDIN_LOG         file that gets one line per call
 *   QELMIX_STANDIN_INSTR       file that receives the instructions record
 *   QELMIX_STANDIN_FAIL        "Name=status,..." calls that answer a status
 *   QELMIX_STANDIN_TILE_ROWS   input rows per tile (default 64)
 *   QELMIX_STANDIN_STRIP_ROWS  output rows per strip (default 16)
 *   QELMIX_STANDIN_STRIPS      "a,b,..." rows offered by successive
 *                              TNTaskGetNextStrip calls (then the default)
 *   QELMIX_STANDIN_STALL       "1": once the list is used up, offer nothing
 * Built with STANDIN_OMIT_<NAME> it lacks that export. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qelmix.h"

/* Switch numbers the printer side sets. */
enum { SWITCH_SHARPNESS = 1, SWITCH_AUTO_EXPOSURE = 3, SWITCH_RESIZE = 17 };

/* rowsIn and rowsOut are the highest row ends copied in and out so far; stripCall indexes the
   QELMIX_STANDIN_STRIPS list; resize and target are fixed when the task is created. */
struct TNTaskOpaque {
  uint32_t width, height;       /* input */
  uint32_t outWidth, outHeight; /* output */
  uint32_t rowsIn, rowsOut;
  unsigned stripCall;
  int resize;
  float target;
  uint8_t* planes[3];
};

/* Starts minus stops; TNTaskCreate refuses with 183 while it is zero. */
static int g_initCount = 0;

/* The file is opened and closed on every line, so lines from every call and every task land in
   order; an unset or empty path turns logging off. */
static void logLine(const char* format, ...) {
  const char* path = getenv("QELMIX_STANDIN_LOG");
  if (!path || !*path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  va_list args;
  va_start(args, format);
  vfprintf(f, format, args);
  va_end(args);
  fputc('\n', f);
  fclose(f);
}

/* Unset or empty gives the fallback; a non-numeric value gives 0. */
static long envNumber(const char* name, long fallback) {
  const char* v = getenv(name);
  return v && *v ? strtol(v, NULL, 10) : fallback;
}

/* The status the environment asks this call to answer, or 0. */
static int32_t failure(const char* call) {
  const char* spec = getenv("QELMIX_STANDIN_FAIL");
  size_t n = strlen(call);
  while (spec && *spec) {
    /* The character after the name must be '=', so the entry "TNTaskCreateInputImage=3" does not
       fail TNTaskCreate; with "TNTaskCopyInPixels=4" that call answers 4, and the first matching
       entry wins. */
    if (strncmp(spec, call, n) == 0 && spec[n] == '=') return (int32_t)strtol(spec + n + 1, NULL, 10);
    spec = strchr(spec, ',');
    if (spec) ++spec;
  }
  return 0;
}

/* The k-th entry of QELMIX_STANDIN_STRIPS, or -1 past its end. */
__attribute__((unused)) static long stripEntry(unsigned k) {
  const char* s = getenv("QELMIX_STANDIN_STRIPS");
  while (s && *s) {
    if (k == 0) return strtol(s, NULL, 10);
    s = strchr(s, ',');
    if (s) ++s;
    --k;
  }
  return -1;
}

/* Load and unload lines let the tests count how often the library was loaded. */
__attribute__((constructor)) static void loaded(void) { logLine("load"); }
__attribute__((destructor)) static void unloaded(void) { logLine("unload"); }

int32_t TNVInitialize(void) {
  ++g_initCount; /* the count is raised even when the start fails */
  logLine("TNVInitialize %d", g_initCount);
  return failure("TNVInitialize");
}

int32_t TNVTerminate(void) {
  /* Never drops below zero, so an extra terminate cannot leave a later start uncounted. */
  if (g_initCount > 0) --g_initCount;
  logLine("TNVTerminate %d", g_initCount);
  return failure("TNVTerminate");
}

#ifndef STANDIN_OMIT_TNVOverrideDataLocation
int32_t TNVOverrideDataLocation(const char* folder) {
  logLine("TNVOverrideDataLocation %s", folder ? folder : "(null)");
  /* A null folder is refused before the environment is consulted. */
  if (!folder) return 181;
  return failure("TNVOverrideDataLocation");
}
#endif

int32_t TNRemoveTNVData(const char* folder) {
  logLine("TNRemoveTNVData %s", folder ? folder : "(null)");
  return 0;
}

int32_t TNTaskInitInstructions(TNInstructions* r) {
  logLine("TNTaskInitInstructions");
  if (!r) return 181;
  /* Defaults that differ from what the binding sets, so its changes show. */
  memset(r, 0, sizeof *r);
  r->switches[5] = 1;
  r->switches[SWITCH_SHARPNESS] = 1;
  r->switches[SWITCH_AUTO_EXPOSURE] = 1;
  r->intentCode = 1;
  r->printSize.mode = 2;
  r->printSize.value = 100.0f;
  r->stageValue = 1.5f;
  r->balanceLevelFactor = 2.5f;
  r->inputColourSpace = 16;
  r->outputColourSpace = 16;
  strcpy(r->inputPath, "default-in.tif");
  return 0;
}

int32_t TNTaskCreate(TNTaskHandle* task, const TNInstructions* r) {
  logLine("TNTaskCreate");
  if (!task) return 182;
  *task = NULL;
  if (!r) return 181;
  if (g_initCount == 0) return 183;
  int32_t status = failure("TNTaskCreate");
  if (status) return status;
  const char* path = getenv("QELMIX_STANDIN_INSTR");
  /* The record is dumped raw before the task exists, so tests can inspect exactly what the binding
     set even when allocation fails. */
  if (path && *path) {
    FILE* f = fopen(path, "wb");
    if (f) {
      fwrite(r, 1, sizeof *r, f);
      fclose(f);
    }
  }
  struct TNTaskOpaque* t = calloc(1, sizeof *t);
  if (!t) return 3;
  /* Resizing needs both the resize switch and print size mode 3; either alone leaves the image at
     its own size. */
  t->resize = r->switches[SWITCH_RESIZE] != 0 && r->printSize.mode == 3;
  t->target = r->printSize.value;
  *task = t;
  return 0;
}

int32_t TNTaskCreateInputImage(TNTaskHandle t, const TNImageDesc* d) {
  logLine("TNTaskCreateInputImage %u %u %u", d ? d->width : 0, d ? d->height : 0, d ? d->rowsPerTile : 0);
  if (!t) return 182;
  if (!d) return 181;
  int32_t status = failure("TNTaskCreateInputImage");
  if (status) return status;
  /* Only the low byte of channels is checked; planes are full width times height, and ones left
     unallocated stay null from calloc for TNTaskRemove. */
  if ((d->channels & 0xFF) != 3 || d->width == 0 || d->height == 0) return 29;
  t->width = d->width;
  t->height = d->height;
  for (int c = 0; c < 3; ++c) {
    t->planes[c] = malloc((size_t)d->width * d->height);
    if (!t->planes[c]) return 3;
  }
  return 0;
}

int32_t TNTaskSetUp(TNTaskHandle t) {
  logLine("TNTaskSetUp");
  if (!t) return 182;
  int32_t status = failure("TNTaskSetUp");
  if (status) return status;
  t->outWidth = t->width;
  t->outHeight = t->height;
  /* Only a wider image shrinks: 1160 x 960 with target 580 gives 580 and (960*580 + 580) / 1160 =
     480, rounded to nearest; a 290-wide image passes unchanged, and a target below 1 disables it. */
  if (t->resize && t->target >= 1.0f && (float)t->width > t->target) {
    t->outWidth = (uint32_t)t->target;
    t->outHeight = (uint32_t)(((uint64_t)t->height * t->outWidth + t->width / 2) / t->width);
    if (t->outHeight == 0) t->outHeight = 1;
  }
  return 0;
}

int32_t TNTaskGetInputImageRowsPerTile(TNTaskHandle t, uint16_t* rows) {
  if (!t) return 182;
  if (!rows) return 181;
  *rows = (uint16_t)envNumber("QELMIX_STANDIN_TILE_ROWS", 64);
  logLine("TNTaskGetInputImageRowsPerTile %u", *rows);
  return failure("TNTaskGetInputImageRowsPerTile");
}

int32_t TNTaskGetOutputImageDescription(TNTaskHandle t, TNImageDesc* d) {
  if (!t) return 182;
  if (!d) return 181;
  memset(d, 0, sizeof *d);
  d->channels = 3;
  d->width = t->outWidth;
  d->height = t->outHeight;
  d->precision = 8;
  d->sampleType = 3;
  /* Masked to 16 bits, like the tile rows. */
  d->rowsPerTile = (uint32_t)envNumber("QELMIX_STANDIN_STRIP_ROWS", 16) & 0xFFFF;
  logLine("TNTaskGetOutputImageDescription %u %u %u", d->width, d->height, d->rowsPerTile);
  return failure("TNTaskGetOutputImageDescription");
}

static const uint8_t* sampleAt(const TNChannelLayout* c, uint32_t row, uint32_t x) {
  /* Strides are given in bits, hence the division by 8. */
  return (const uint8_t*)c->data + (ptrdiff_t)row * (c->rowStride / 8) + (ptrdiff_t)x * (c->pixelStride / 8);
}

int32_t TNTaskCopyInPixels(TNTaskHandle t, const TNRowRange* range, const TNPixelBlock* block) {
  if (!t) return 182;
  if (!range || !block) return 181;
  logLine("TNTaskCopyInPixels %u %u", range->first, range->end);
  int32_t status = failure("TNTaskCopyInPixels");
  if (status) return status;
  /* Rows must lie inside the input; rowsIn only tracks the highest end, not whether earlier rows
     arrived. */
  if (range->first > range->end || range->end > t->height || block->channelCount != 3) return 29;
  for (int c = 0; c < 3; ++c) {
    if (!block->used[c]) continue;
    for (uint32_t y = range->first; y < range->end; ++y)
      for (uint32_t x = 0; x < t->width; ++x)
        t->planes[c][(size_t)y * t->width + x] = *sampleAt(&block->channel[c], y - range->first, x);
  }
  if (range->end > t->rowsIn) t->rowsIn = range->end;
  return 0;
}

#ifndef STANDIN_OMIT_TNTaskGetNextStrip
int32_t TNTaskGetNextStrip(TNTaskHandle t, uint16_t* unused, TNRowRange* range) {
  if (!t) return 182;
  if (!unused || !range) return 181;
  int32_t status = failure("TNTaskGetNextStrip");
  if (status) {
    logLine("TNTaskGetNextStrip failed %d", status);
    return status;
  }
  /* Output row y needs input row y * height / outHeight. */
  uint64_t ready = ((uint64_t)t->rowsIn * t->outHeight + t->height - 1) / t->height;
  if (ready > t->outHeight) ready = t->outHeight;
  /* The list is used first; past its end, STALL gives 0 rows, otherwise the default strip size. */
  long k = stripEntry(t->stripCall++);
  if (k < 0) k = getenv("QELMIX_STANDIN_STALL") && atoi(getenv("QELMIX_STANDIN_STALL")) ? 0
                                                                                      : envNumber("QELMIX_STANDIN_STRIP_ROWS", 16);
  uint64_t end = (uint64_t)t->rowsOut + (uint64_t)k;
  if (end > ready) end = ready;
  range->first = t->rowsOut;
  /* The range never goes backwards: when nothing new is ready it is empty, with first equal to
     end. */
  range->end = (uint32_t)(end > t->rowsOut ? end : t->rowsOut);
  *unused = 0;
  logLine("TNTaskGetNextStrip %u %u", range->first, range->end);
  return 0;
}
#endif

int32_t TNTaskCopyOutPixels(TNTaskHandle t, const TNRowRange* range, const TNPixelBlock* block) {
  if (!t) return 182;
  if (!range || !block) return 181;
  logLine("TNTaskCopyOutPixels %u %u", range->first, range->end);
  int32_t status = failure("TNTaskCopyOutPixels");
  if (status) return status;
  if (range->first > range->end || range->end > t->outHeight || block->channelCount != 3) return 29;
  for (int c = 0; c < 3; ++c) {
    if (!block->used[c]) continue;
    const TNChannelLayout* l = &block->channel[c];
    for (uint32_t y = range->first; y < range->end; ++y) {
      /* Nearest sample by truncation: source row y*height/outHeight and column x*width/outWidth,
         so 1160 to 580 takes every second pixel. */
      const uint8_t* from = t->planes[c] + (size_t)((uint64_t)y * t->height / t->outHeight) * t->width;
      uint8_t* to = (uint8_t*)l->data + (ptrdiff_t)(y - range->first) * (l->rowStride / 8);
      for (uint32_t x = 0; x < t->outWidth; ++x)
        to[(ptrdiff_t)x * (l->pixelStride / 8)] = from[(uint64_t)x * t->width / t->outWidth];
    }
  }
  /* The next strip starts where the highest copied row ended. */
  if (range->end > t->rowsOut) t->rowsOut = range->end;
  return 0;
}

int32_t TNTaskRemove(TNTaskHandle t) {
  logLine("TNTaskRemove");
  if (!t) return 182;
  /* Planes never allocated are null from calloc, so freeing them is harmless. */
  for (int c = 0; c < 3; ++c) free(t->planes[c]);
  free(t);
  return 0;
}

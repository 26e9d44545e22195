/* The exported ICC profile functions of the image-quality library. A handle
 * is an opened profile owned by the caller from TNProfileLoad to
 * TNProfileRemove. None of them clears the last-error record. */
#ifndef QELMIX_COLOUR_TN_PROFILE_EXPORTS_H
#define QELMIX_COLOUR_TN_PROFILE_EXPORTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* TNProfileHandle;

int32_t TNProfileLoad(TNProfileHandle* handle, const char* path);
int32_t TNProfileRemove(TNProfileHandle handle);
/* Tag set 0: KES1 KES3 KES2 KES7; set 1: KES1 KES3 KES4. */
int32_t TNProfileHasSpatialTags(const char* path, uint8_t* answer, int32_t tagSet);
int32_t TNProfHasSpatialTags(TNProfileHandle handle, uint8_t* answer, int32_t tagSet);
/* Text index 0 "desc", 1 "cprt", 2 "K007", 3 "KES8". */
int32_t TNGetTextTagLength(TNProfileHandle handle, int32_t index, uint32_t* length);
int32_t TNRetrieveTextTag(TNProfileHandle handle, int32_t index, char* buffer);
int32_t TNGetProfileVersion(TNProfileHandle handle, int32_t* first, int32_t* second);

typedef int32_t (*TNProfileLoadFn)(TNProfileHandle*, const char*);
typedef int32_t (*TNProfileRemoveFn)(TNProfileHandle);
typedef int32_t (*TNProfileHasSpatialTagsFn)(const char*, uint8_t*, int32_t);
typedef int32_t (*TNProfHasSpatialTagsFn)(TNProfileHandle, uint8_t*, int32_t);
typedef int32_t (*TNGetTextTagLengthFn)(TNProfileHandle, int32_t, uint32_t*);
typedef int32_t (*TNRetrieveTextTagFn)(TNProfileHandle, int32_t, char*);
typedef int32_t (*TNGetProfileVersionFn)(TNProfileHandle, int32_t*, int32_t*);

#ifdef __cplusplus
}
#endif

#endif

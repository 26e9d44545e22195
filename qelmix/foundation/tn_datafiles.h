// Where the library's data files live (three folders named in the registry,
// one of which the caller may override for a while) and the small checked
// file helpers every reader and writer of the library uses.
//
// Names are Windows paths ("C:\...\x.dat"); the platform layer translates
// them and finds file names case-insensitively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "foundation/tn_pool.h"

// Registry subkeys of the data folders under
// HKEY_LOCAL_MACHINE\Software\Kestrin Imaging\TNV\1.0\ (default value of each).
constexpr const char* kTNImagingFilesLocation = "Imaging_Files_Location";
constexpr const char* kTNCommonFilesLocation = "Common_Files_Location";
constexpr const char* kTNToolboxFilesLocation = "Toolbox_Files_Location";
constexpr const char* kTNDataLocationKey = "Software\\Kestrin Imaging\\TNV\\1.0\\";

// Buffer sizes callers use: a folder, and a name prefixed with a folder.
constexpr std::size_t kTNFolderSize = 256;
constexpr std::size_t kTNPathSize = 268;

// ---- data locations -----------------------------------------------------------
// Reads the folder of a data location from the registry into `folder` (size
// bytes, terminator included). The folder always ends with a separator. A key
// or value that cannot be read, or a folder that does not fit, throws 79 with
// detail -1 and the key path as text. Ignores the override.
void TNReadDataLocation(const char* name, char* folder, std::size_t size);
// The override folder when one is set, else TNReadDataLocation.
void TNGetDataLocation(const char* name, char* folder, std::size_t size);
// Sets the override (at most 255 characters with its separator; longer
// throws 188 with detail -1). Only TNToolboxPath honours it.
void TNSetDataLocationOverride(const char* folder);
void TNClearDataLocationOverride();
bool TNIsDataLocationOverridden();

// Prefix `name` in place (a buffer of `size` bytes) with the Imaging folder
// (registry only) or the Toolbox folder (override honoured). Result: 0, or
// the status of the failure (79 registry, 188 when the path does not fit).
std::uint16_t TNImagingPath(char* name, std::size_t size = kTNPathSize);
std::uint16_t TNToolboxPath(char* name, std::size_t size = kTNPathSize);

// ---- files ------------------------------------------------------------------------
struct TNFileCloser {
  void operator()(std::FILE* f) const;
};
// A stream that closes itself.
using TNFilePtr = std::unique_ptr<std::FILE, TNFileCloser>;

// The stream, or null. Goes through the platform's path lookup.
std::FILE* TNOpenFile(const char* name, const char* mode);
// 0, or -1 on failure.
int TNCloseFile(std::FILE* stream);
// 0, or -1 when the file cannot be deleted.
int TNRemoveFile(const char* name);
// True when the file opens with that mode (it is closed again).
bool TNFileExists(const char* name, const char* mode);
bool TNFileExistsIn(const char* folder, const char* name);
// Deletes folder + name when it exists, read-only or not: 1 when the
// deletion failed, else 0 (also when there is no such file). Never throws.
int TNDeleteFileIn(const char* folder, const char* name);

// Write / read count items; fewer than asked throws 67 / 66 with detail 204.
std::size_t TNWriteChecked(const void* data, std::size_t itemSize, std::size_t count,
                           std::FILE* stream);
std::size_t TNReadChecked(void* buffer, std::size_t itemSize, std::size_t count, std::FILE* stream);
// Seeks (64-bit offsets); failure throws 190 with detail 204.
void TNSeekChecked(std::FILE* stream, std::int64_t offset, int origin);
// Reads n bytes (n at most 16) and compares them with `tag` as strings of at
// most n characters: a short read throws 66/204, a different tag 66/203.
void TNReadTag(std::FILE* stream, const char* tag, std::size_t n);
// Length in bytes, leaving the stream at its start; 0 when it cannot be found.
std::int64_t TNFileLength(std::FILE* stream);

// Frees a pool block (or a row array: its row pointers and rows are one
// scratch block) when the pointer is not null, and nulls the pointer.
template <class T>
void TNFreeAndNull(T*& block) noexcept {
  if (block) TNPoolFree(const_cast<void*>(static_cast<const void*>(block)));
  block = nullptr;
}
template <class T>
void TNFreeRowArrayAndNull(T**& rows) noexcept {
  TNFreeAndNull(rows);
}

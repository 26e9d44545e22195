// A temporary data root for the fuzz targets whose readers open files in
// the Imaging folder ("C:\\Imaging\\"), and the library pools.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "platform/platform.h"

inline void MakeFuzzImagingRoot() {
  char root[] = "/tmp/tnv-fuzz-XXXXXX";
  if (!mkdtemp(root)) std::abort();
  platform::setRootFolder(root);
  platform::setRegistryString(
      std::string("HKEY_LOCAL_MACHINE\\") + kTNDataLocationKey + kTNImagingFilesLocation, "", "C:\\Imaging\\");
  platform::makeFolders("C:\\Imaging\\");
  TNCreateLibraryPools();
}

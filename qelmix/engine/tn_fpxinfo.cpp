// TNGetFpxInfo: what a FlashPix file holds, through a reading file object
// made and destroyed for the call. The last-error record is not cleared
// first: a failure of an earlier call stays readable after this one.
#include <cstring>

#include "qelmix.h"
#include "engine/tn_exportframe.h"
#include "files/tn_fpxfile.h"

static_assert(sizeof(TNFpxInfo) == TNFpxFile::kInfoSize, "TNFpxInfo is the 248-byte record");

TN_EXPORT int32_t TNGetFpxInfo(const char* fileName, TNFpxInfo* info) {
  return TNExportFrame(TN_FRAME_INIT, {TNArgCheck(fileName), TNArgCheck(info)}, [&] {
    std::uint8_t record[TNFpxFile::kInfoSize];
    TNFpxFile* file = new TNFpxFile(fileName, TN_FILE_READ);
    try {
      file->Open();
      file->FillFpxInfo(record);
    } catch (...) {
      TNObject::DestroyQuietly(file);
      throw;
    }
    TNObject::Destroy(file);
    std::memcpy(info, record, sizeof record);
  });
}

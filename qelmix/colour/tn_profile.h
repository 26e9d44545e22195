// An opened ICC profile (version 2 layout) with the readers of the standard
// tag types the library uses and of its private tag types, and the
// reference-counted holder that processing trees keep.
//
// Readers give the empty value for an absent tag or a tag of another type
// (callers that need the type ask TagType first). Tag data that would lie
// outside its tag throws 140 with detail 210.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colour/tn_iccfile.h"
#include "colour/tn_matrix.h"
#include "colour/tn_privatetags.h"
#include "colour/tn_resolution.h"
#include "foundation/tn_object.h"
#include "foundation/tn_samplearray.h"

struct TNXYZNumber {
  double X = 0, Y = 0, Z = 0;
};

struct TNDateTime {
  std::uint16_t year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
};

struct TNProfileHeader {
  std::uint32_t cmmType = 0;
  std::uint16_t majorVersion = 0, minorVersion = 0, bugFixVersion = 0;
  std::uint32_t deviceClass = 0;
  std::uint32_t colourSpace = 0;
  std::uint32_t pcs = 0;
  TNDateTime dateTime;
  std::uint32_t platform = 0;
  std::uint32_t flags = 0;
  std::uint32_t manufacturer = 0;
  std::uint32_t model = 0;
  std::uint32_t attributes[2] = {0, 0};  // high, low
  std::uint32_t renderingIntent = 0;
  TNXYZNumber illuminant;
  std::uint32_t creator = 0;
};

// "text" (and the private texts): the bytes as a NUL-terminated string.
struct TNTagText {
  std::string text;
};

// "desc": every part whose count is 0 stays empty.
struct TNTextDescription {
  std::uint32_t asciiCount = 0;  // as stored, with its NUL
  std::string ascii;             // up to the first NUL
  std::uint32_t unicodeLanguage = 0;
  std::uint32_t unicodeCount = 0;
  std::vector<std::uint16_t> unicode;  // native order, last unit forced to 0
  std::uint16_t scriptCode = 0;
  std::uint8_t scriptCount = 0;
  std::vector<std::uint8_t> script;  // not terminated
};

// "curv" and the "mft" input/output tables: entries in a value array whose
// range is 0..65535 (or 0..255 for "mft1" tables). 0 entries is the
// identity, 1 a gamma in unsigned 8.8.
class TNCurveTable : public TNValueArray {
 public:
  std::uint32_t Value(std::uint32_t i) const;
};

struct TNLutInfo {
  std::uint32_t precision = 0;  // 8 "mft1", 16 "mft2"
  std::uint32_t inputChannels = 0;
  std::uint32_t outputChannels = 0;
  std::uint32_t gridPoints = 0;
  std::uint32_t inputEntries = 0;
  std::uint32_t outputEntries = 0;
};

struct TNGridStrides {
  std::uint16_t gridPoints = 0;
  std::vector<std::uint32_t> strides;  // g^0, g^1, ... g^(i-1)
  std::uint16_t count = 0;
};

// The colour look-up table of an "mft" tag: g^i grid points of o values each,
// in file order; 8-bit entries are held widened.
struct TNClutData {
  std::uint32_t bytesPerEntry = 0;
  std::uint32_t gridPoints = 0;
  std::uint32_t inputChannels = 0;
  std::uint32_t outputChannels = 0;
  std::vector<std::uint16_t> data;
  TNGridStrides strides;
};

class TNProfile : public TNIccFile {
 public:
  enum LutSide : std::int32_t { kInputTables = 0, kOutputTables = 1 };

  explicit TNProfile(const char* path);
  TNProfile(std::FILE* stream, const char* name);

  // Loaded and the header's signature at 36 is "acsp".
  bool IsValid() const { return valid_ != 0; }

  void ReadHeader(TNProfileHeader& header) const;
  // The tag's type signature (its first four bytes); 0 when absent or when
  // the tag is too short to hold a type and its reserved field.
  std::uint32_t TagType(std::uint32_t signature);

  void ReadText(std::uint32_t signature, TNTagText& value);
  void ReadDesc(std::uint32_t signature, TNTextDescription& value);
  void ReadDateTime(std::uint32_t signature, TNDateTime& value);
  void ReadXYZ(std::uint32_t signature, TNXYZNumber& value);
  void ReadCurve(std::uint32_t signature, TNCurveTable& value);
  void ReadLutInfo(std::uint32_t signature, TNLutInfo& value);
  void ReadLutMatrix(std::uint32_t signature, TNMatrix3x3& value);
  // Input or output table `channel` of an "mft" tag; a channel the tag does
  // not have throws 32.
  void ReadLutTable(std::uint32_t signature, std::int32_t side, std::uint32_t channel, TNCurveTable& value);
  void ReadLutGrid(std::uint32_t signature, TNClutData& value);

  // Private tag types.
  void ReadResolution(std::uint32_t signature, TNResolution& value);
  void ReadCurveSet(std::uint32_t signature, TNCurveSet& value);
  void ReadTableGrid(std::uint32_t signature, TNTableGrid& value);
  void ReadQuad(std::uint32_t signature, double value[4]);
  void ReadRotText(std::uint32_t signature, TNTagText& value);
  void ReadMaskedText(std::uint32_t signature, TNTagText& value);
  void ReadVersion(std::uint32_t signature, std::int32_t& first, std::int32_t& second);

 private:
  // Tag size when the tag is present with this type, else 0.
  std::uint32_t TypedSize(std::uint32_t signature, std::uint32_t type);
  // The lut tag's layout: 0 when the tag is absent or not "mft1"/"mft2".
  bool LutLayout(std::uint32_t signature, TNLutInfo& info, std::uint64_t& tablesStart,
                 std::uint64_t& gridBytes);
  // Bytes 8 .. size-1 of a tag of the given type; false when absent or of
  // another type.
  bool ReadPayload(std::uint32_t signature, std::uint32_t type, std::vector<std::uint8_t>& bytes);
  // The text of a payload up to its first NUL; "" for an empty payload.
  static std::string PayloadText(const std::vector<std::uint8_t>& bytes);

  std::uint8_t valid_ = 0;
};

// Holder of one opened profile, shared by the tree and its colour-map node.
class TNProfileObject : public TNRefObject {
 public:
  static constexpr std::uint16_t kClassId = TN_CLASS_PROFILE_OBJECT;

  // Never fails for a missing or bad file (the profile is then invalid);
  // pool failures pass on.
  explicit TNProfileObject(const char* path);
  ~TNProfileObject() override;
  TNProfileObject(const TNProfileObject&) = delete;
  TNProfileObject& operator=(const TNProfileObject&) = delete;

  // A new holder that opens the same file again.
  TNObject* Clone() const override;
  std::uint16_t ClassId() const override { return kClassId; }

  bool IsValid() const { return profile_ && profile_->IsValid(); }
  TNProfile* Profile() const { return profile_; }

 private:
  TNProfile* profile_ = nullptr;
};

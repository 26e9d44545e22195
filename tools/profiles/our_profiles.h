// The profiles of our own that the system installs: three printer profiles
// sampled from our film model (emulator/film), a generic sRGB-like monitor profile
// and a YCC colour-space profile, each with the private tags the
// image-quality path reads. Contents are deterministic; the content records
// let tests check that a reader gives back exactly what was written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "icc_writer.h"

namespace iccw {

struct ProfileContent {
  std::string fileName;
  Header header;
  std::string description;  // "desc"
  std::string copyright;    // "cprt"
  XYZ whitePoint;           // "wtpt"
  DateTime calibration;     // "calt"

  // Matrix/TRC profiles (monitor): colorants and one curve per channel.
  bool matrixTrc = false;
  XYZ colorants[3];
  std::vector<std::uint16_t> trc;

  // Table profiles: "A2B0".."A2B2" share one table, "B2A0".."B2A2" another.
  bool tables = false;
  Lut a2b, b2a;

  // Private tags.
  bool hasPrivate = false;
  std::string modelName;  // "K007"
  double pitchMm[2] = {0, 0};            // "KES4"
  std::vector<CurveEntry> sharpness;     // "KES1"
  std::vector<CurveEntry> noise;         // "KES3"
  std::uint8_t gridRows = 0, gridColumns = 0;
  std::vector<GridEntry> grid;           // "KES2"
  std::array<double, 4> density{};       // "KES7", file order
  std::string privateText;               // "KES8"
  bool maskedText = false;               // "KESg" when true, else "KESf"
  std::array<std::uint8_t, 4> maskKey{};
  std::int32_t version[2] = {0, 0};      // "KES9"
};

ProfileContent PrinterProfileContent(int filmType);  // "Orv_000.icc" .. "Orv_002.icc"
ProfileContent MonitorProfileContent();              // "monitor generic PC.icc"
ProfileContent YccProfileContent();                  // "cs_ycc_r6.icc"
std::vector<ProfileContent> AllProfileContents();

Bytes EncodeProfile(const ProfileContent& content);

// Damaged copies of a profile for the fuzz corpus: truncations, tag tables
// pointing outside the file, oversized counts in the tags, flipped bytes.
std::vector<std::pair<std::string, Bytes>> CorruptedVariants(const std::string& stem, const Bytes& profile);

}  // namespace iccw

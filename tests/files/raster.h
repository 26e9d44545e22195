// Helpers of the JPEG and TIFF tests: any-depth rasters, PNM files (the
// neutral format of the reference tools), the reference tools themselves,
// and whole-file reading and writing straight through an image file object.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "foundation/tn_samples.h"

namespace filestest {

// Samples of any depth, channel-interleaved, top row first.
struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::vector<std::uint32_t> samples;
  std::uint32_t& At(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    return samples[(std::size_t{y} * width + x) * channels + c];
  }
  std::uint32_t At(std::uint32_t x, std::uint32_t y, std::uint32_t c) const {
    return samples[(std::size_t{y} * width + x) * channels + c];
  }
};

inline Raster MakeRaster(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint32_t max = 255) {
  Raster r{width, height, channels, std::vector<std::uint32_t>(std::size_t{width} * height * channels)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t c = 0; c < channels; ++c) r.At(x, y, c) = (x * 7 + y * 13 + c * 85 + (x * y) % 11) % (max + 1);
  return r;
}

// Largest absolute difference; UINT32_MAX when the shapes differ.
inline std::uint32_t MaxDiff(const Raster& a, const Raster& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) return UINT32_MAX;
  std::uint32_t worst = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i) {
    const std::uint32_t d = a.samples[i] > b.samples[i] ? a.samples[i] - b.samples[i] : b.samples[i] - a.samples[i];
    if (d > worst) worst = d;
  }
  return worst;
}

// Peak signal-to-noise ratio in dB of 8-bit rasters (infinity when equal).
inline double Psnr(const Raster& a, const Raster& b) {
  if (a.samples.size() != b.samples.size() || a.samples.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i) {
    const double d = double(a.samples[i]) - double(b.samples[i]);
    sum += d * d;
  }
  if (sum == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 / (sum / double(a.samples.size())));
}

// P5 (1 channel), P6 (3) or P7 (others) with maxval 255 or 65535.
inline void WritePnm(const std::string& path, const Raster& r, std::uint32_t maxval = 255) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (r.channels == 1 || r.channels == 3)
    out << (r.channels == 1 ? "P5\n" : "P6\n") << r.width << " " << r.height << "\n" << maxval << "\n";
  else
    out << "P7\nWIDTH " << r.width << "\nHEIGHT " << r.height << "\nDEPTH " << r.channels << "\nMAXVAL " << maxval
        << "\nTUPLTYPE CMYK\nENDHDR\n";
  for (std::uint32_t v : r.samples) {
    if (maxval > 255) out.put(static_cast<char>(v >> 8));
    out.put(static_cast<char>(v & 0xFF));
  }
}

inline Raster ReadPnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  Raster r;
  std::uint32_t maxval = 0;
  // Header numbers; some writers put comment lines between them.
  const auto number = [&in](std::uint32_t& value) {
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> value;
  };
  if (magic == "P5" || magic == "P6") {
    number(r.width);
    number(r.height);
    number(maxval);
    r.channels = magic == "P5" ? 1 : 3;
  } else if (magic == "P7") {
    std::string key;
    while (in >> key && key != "ENDHDR") {
      if (key == "WIDTH") in >> r.width;
      else if (key == "HEIGHT") in >> r.height;
      else if (key == "DEPTH") in >> r.channels;
      else if (key == "MAXVAL") in >> maxval;
      else std::getline(in, key);
    }
  } else {
    return Raster{};
  }
  in.get();
  r.samples.resize(std::size_t{r.width} * r.height * r.channels);
  for (auto& v : r.samples) {
    v = static_cast<std::uint8_t>(in.get());
    if (maxval > 255) v = v << 8 | static_cast<std::uint8_t>(in.get());
  }
  if (!in) return Raster{};
  return r;
}

// Runs a shell command; its exit status and what it printed (both streams).
inline int Shell(const std::string& command, std::string* output = nullptr) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  const int status = pclose(pipe);
  if (output) *output = text;
  return status;
}

inline bool HaveTool(const std::string& name) { return Shell("command -v " + name + " >/dev/null") == 0; }

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The system's Python, which has Pillow and scikit-image.
inline std::string Python() { return std::string(FILES_PYTHON3).empty() ? "python3" : FILES_PYTHON3; }

// A photo of the scikit-image samples, or "" when they are not installed.
inline std::string SamplePhoto(const std::string& name) {
  std::string out;
  if (Shell(Python() + " -c 'import importlib.util as u;print(u.find_spec(\"skimage\").submodule_search_locations[0])'",
            &out) != 0)
    return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  const std::string path = out + "/data/" + name;
  return std::ifstream(path).good() ? path : "";
}

// What reading a whole file gave: the first failing status (0 when the file
// was read), the description link's attributes and the raster.
struct ReadResult {
  std::int32_t status = 0;
  std::int32_t colourSpace = -1;
  std::int32_t storedColourSpace = -1;
  std::int32_t sampleType = 0;
  std::int32_t precision = 0;
  Raster raster;
};

// Reads a file through OpenImageFile, ReadDescription, CheckDescription and
// ReadRows with bands of `band` rows taken in the order of `bandOrder`
// (all bands top to bottom when empty). A thrown status ends the read.
inline ReadResult ReadImageFile(const std::string& path, std::int32_t format, std::uint32_t band = 16,
                                std::vector<std::uint32_t> bandOrder = {}) {
  ReadResult result;
  TNRef<TNLink> link = TNRef<TNLink>::Adopt(FileLink(path, format));
  TNImageFile* file = nullptr;
  result.status = OpenImageFile(link.Get(), TN_FILE_READ, &file);
  if (result.status != 0) return result;
  try {
    TNRef<TNLink> description = TNRef<TNLink>::Adopt(file->ReadDescription());
    result.status = file->CheckDescription(description.Get());
    std::uint8_t v[4];
    if (description->GetAttribute(TN_TAG_COLOUR_SPACE, 4, v) == 0) result.colourSpace = TNAttrInt32(v);
    if (description->GetAttribute(TN_TAG_STORED_COLOUR_SPACE, 4, v) == 0) result.storedColourSpace = TNAttrInt32(v);
    if (result.status == 0) {
      std::uint8_t count = 0;
      description->GetAttribute(TN_TAG_CHANNEL_COUNT, 1, &count);
      std::uint8_t bytes[kTNChannelDescLength];
      description->GetAttribute(TN_TAG_CHANNEL_DESC, kTNChannelDescLength, bytes);
      const TNChannelDesc desc = TNChannelDesc::Decode(bytes);
      result.sampleType = desc.sampleType;
      result.precision = desc.precision;
      Raster& r = result.raster;
      r = Raster{desc.width, desc.height, count, std::vector<std::uint32_t>(std::size_t{desc.width} * desc.height * count)};
      const std::uint32_t bytesPer = BytesPerSample(desc.sampleType);
      std::vector<std::vector<std::uint8_t>> planes(count, std::vector<std::uint8_t>(std::size_t{desc.width} * desc.height * bytesPer + 1));
      if (bandOrder.empty())
        for (std::uint32_t b = 0; b * band < desc.height; ++b) bandOrder.push_back(b);
      for (std::uint32_t b : bandOrder) {
        const std::uint32_t first = b * band;
        const std::uint32_t rows = std::min(band, desc.height - first);
        std::vector<std::vector<TNRow>> tables(count, std::vector<TNRow>(rows));
        std::vector<TNRow*> table(count);
        for (std::uint32_t c = 0; c < count; ++c) {
          for (std::uint32_t k = 0; k < rows; ++k) tables[c][k] = planes[c].data() + std::size_t{first + k} * desc.width * bytesPer;
          table[c] = tables[c].data();
        }
        file->ReadRows(TNRegion(0, float(first), float(desc.width), float(rows)), table.data(), count);
      }
      for (std::uint32_t c = 0; c < count; ++c)
        for (std::size_t i = 0; i < std::size_t{desc.width} * desc.height; ++i) {
          const std::uint8_t* s = planes[c].data() + i * bytesPer;
          std::uint32_t value = s[0];
          if (bytesPer == 2) value = std::uint32_t{s[0]} | std::uint32_t{s[1]} << 8;
          if (bytesPer == 4) std::memcpy(&value, s, 4);
          r.samples[i * count + c] = value;
        }
    }
  } catch (const TNException& e) {
    result.status = e.Code();
  }
  try {
    TNObject::Destroy(file);
  } catch (const TNException& e) {
    if (result.status == 0) result.status = e.Code();
  }
  return result;
}

// Options of a write: the writer link's attributes beyond name and format
// (a value of -1 leaves the attribute out).
struct WriteOptions {
  std::int32_t colourSpace = 0;
  std::int32_t sampleType = TN_SAMPLE_UINT8;
  std::int32_t precision = 8;
  std::int32_t compression = -1;
  std::int32_t quality = -1;
  std::int32_t unit = -1;
  float xResolution = 0;
  float yResolution = 0;
  bool withResolution = true;
  std::int32_t marker = -1;
  std::int32_t requested = -1;
  std::int32_t sense = -1;
  std::uint32_t strip = 16;
};

// Options changed from the defaults by `change`.
template <class Change>
WriteOptions With(Change change) {
  WriteOptions o;
  change(o);
  return o;
}

// Writes the raster straight through the file object of a writer link:
// WriteDescription, WriteRows in strips, Destroy. The first failing status,
// else 0.
inline std::int32_t WriteImageFile(TNRef<TNLink> link, const Raster& r, const WriteOptions& o = {}) {
  if (o.compression >= 0) SetInt(link.Get(), TN_TAG_FILE_PROPERTY, o.compression);
  if (o.quality >= 0) SetInt(link.Get(), TN_TAG_JPEG_QUALITY, o.quality);
  if (o.marker >= 0) SetInt(link.Get(), TN_TAG_DESC_MARKER, o.marker);
  if (o.requested >= 0) SetInt(link.Get(), TN_TAG_OUTPUT_COLOUR_SPACE, o.requested);
  if (o.unit >= 0) {
    if (o.withResolution) SetResolution(link.Get(), o.unit, o.xResolution, o.yResolution);
    else SetInt(link.Get(), TN_TAG_RESOLUTION_UNIT, o.unit);
  }
  TNAttributeList list;
  std::uint8_t v[4];
  const auto count = static_cast<std::uint8_t>(r.channels);
  list.Set(TN_TAG_CHANNEL_COUNT, 1, &count, false);
  if (o.colourSpace >= 0) {
    TNPutAttrInt32(v, o.colourSpace);
    list.Set(TN_TAG_COLOUR_SPACE, 4, v, false);
  }
  if (o.sense >= 0) {
    TNPutAttrInt32(v, o.sense);
    list.Set(TN_TAG_PHOTOMETRIC, 4, v, false);
  }
  TNChannelDesc desc;
  desc.width = r.width;
  desc.height = r.height;
  desc.bits = BitsPerSample(o.sampleType);
  desc.precision = static_cast<std::uint8_t>(o.precision);
  desc.sampleType = o.sampleType;
  desc.granularity = 1;
  desc.pixelWidth = r.width;
  desc.pixelHeight = r.height;
  std::uint8_t bytes[kTNChannelDescLength] = {};
  desc.Encode(bytes);
  for (std::uint32_t c = 0; c < r.channels; ++c) list.Set(TN_TAG_CHANNEL_DESC + c, kTNChannelDescLength, bytes, true);

  TNImageFile* file = nullptr;
  std::int32_t status = OpenImageFile(link.Get(), TN_FILE_WRITE, &file);
  if (status != 0) return status;
  try {
    status = file->WriteDescription(link.Get(), &list);
    if (status == 0) {
      const std::uint32_t bytesPer = BytesPerSample(o.sampleType);
      std::vector<std::vector<std::uint8_t>> rows(r.channels, std::vector<std::uint8_t>(std::size_t{r.width} * bytesPer * o.strip));
      for (std::uint32_t first = 0; first < r.height; first += o.strip) {
        const std::uint32_t n = std::min(o.strip, r.height - first);
        std::vector<std::vector<TNRow>> tables(r.channels, std::vector<TNRow>(n));
        std::vector<TNRow*> table(r.channels);
        for (std::uint32_t c = 0; c < r.channels; ++c) {
          for (std::uint32_t k = 0; k < n; ++k) {
            tables[c][k] = rows[c].data() + std::size_t{k} * r.width * bytesPer;
            for (std::uint32_t x = 0; x < r.width; ++x) {
              const std::uint32_t value = r.At(x, first + k, c);
              std::memcpy(tables[c][k] + std::size_t{x} * bytesPer, &value, bytesPer);  // little-endian host
            }
          }
          table[c] = tables[c].data();
        }
        file->WriteRows(TNRegion(0, float(first), float(r.width), float(n)), table.data(), r.channels);
      }
    }
  } catch (const TNException& e) {
    status = e.Code();
  }
  try {
    TNObject::Destroy(file);
  } catch (const TNException& e) {
    if (status == 0) status = e.Code();
  }
  return status;
}

// The same through a new link naming the file and its format.
inline std::int32_t WriteImageFile(const std::string& path, std::int32_t format, const Raster& r,
                                   const WriteOptions& o = {}) {
  return WriteImageFile(TNRef<TNLink>::Adopt(FileLink(path, format)), r, o);
}

// Bytes stored as a file that must fail with `status` (-1: fail or read,
// but never crash), after which `good` must still read as `expected`.
struct CorruptCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  int status;
};

inline void ExpectCorruptFilesFail(const std::string& path, std::int32_t format, const std::vector<CorruptCase>& cases,
                                   const std::string& good, const Raster& expected) {
  for (const CorruptCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path, c.bytes);
    const ReadResult r = ReadImageFile(path, format);
    if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status);
    }
    const ReadResult next = ReadImageFile(good, format);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(MaxDiff(next.raster, expected), 0u);
  }
}

}  // namespace filestest

// Writes a seed corpus for every fuzz target: good inputs of each kind, made
// by our own writers (and copied from the build's data folder), so that a
// short fuzz run starts on the deep paths instead of from nothing.
//
//   vivora-fuzz-seeds OUT DATA
//
// OUT/<target>/ gets the seeds of fuzz/<target>.cpp; DATA is the build's data
// folder (ICC profiles, look-up tables, tree files, the status text file).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <tiffio.h>

#include "colour/tn_convertertransform.h"
#include "colour/tn_curvetransform.h"
#include "colour/tn_densitytransform.h"
#include "colour/tn_luttransform.h"
#include "colour/tn_matrixtransform.h"
#include "colour/tn_profile.h"
#include "colour/tn_transformsequence.h"
#include "data_folders.h"
#include "emulator/intel_hex.h"
#include "engine/tn_parameterset.h"
#include "engine/tn_task.h"
#include "engine/tn_tree.h"
#include "engine/tn_treetext.h"
#include "emulator/lut_file.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_delta.h"
#include "foundation/tn_image.h"
#include "foundation/tn_plane.h"
#include "foundation/tn_rowwindow.h"
#include "foundation/tn_pool.h"
#include "foundation/tn_processor.h"
#include "foundation/tn_samples.h"
#include "instruction_lines.h"
#include "job_writer.h"
#include "kit/tn_testkit.h"
#include "nodes/colmap_node.h"
#include "operators/shm_calculator.h"
#include "operators/shm_matrix.h"
#include "orvtest/test_photo.h"
#include "platform/platform.h"
#include "printer/rt_dlg_temp.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Root of the corpus, set once by main before any seed function runs; every put() writes beneath
// it, and main empties it first.
fs::path g_out;

// Writes one seed as OUT/target/name, creating the target folder and truncating any file of that
// name; a failed write ends the whole run with status 1, so a corpus is never left short without
// notice.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = g_out / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "vivora-fuzz-seeds: cannot write " << (folder / name) << "\n";
    std::exit(1);
  }
}

// Text seeds go out as their raw bytes with no terminator and no newline conversion, so an
// embedded '\0' is kept, as the console seed needs.
void put(const std::string& target, const std::string& name, const std::string& text) {
  put(target, name, Bytes(text.begin(), text.end()));
}

// Reads a whole file; a path that cannot be opened gives an empty vector, not an error, so a
// missing data file turns into an empty or shortened seed.
Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Hands each data file whose name matches, with its bytes, to `use`.
template <class Use>
void eachData(const fs::path& data, bool (*wanted)(const std::string&), Use use) {
  // A missing data folder yields no seeds instead of an error; the listing is unsorted, so `use`
  // is called in whatever order the file system returns.
  if (!fs::is_directory(data)) return;
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && wanted(name)) use(name, readFile(entry.path()));
  }
}

// Copies the data files whose names match into the target's seeds.
void copyData(const fs::path& data, const std::string& target, bool (*wanted)(const std::string&)) {
  eachData(data, wanted, [&](const std::string& name, const Bytes& bytes) { put(target, name, bytes); });
}

// Whatever a writer puts into a FILE, as bytes.
template <class Write>
Bytes captured(Write write) {
  char* buffer = nullptr;
  std::size_t length = 0;
  // open_memstream grows a malloc'd buffer behind the FILE; buffer and length are only final after
  // fclose, which is why the bytes are copied out after closing and the buffer is then freed by
  // hand.
  std::FILE* f = open_memstream(&buffer, &length);
  if (!f) std::abort();
  write(f);
  std::fclose(f);
  Bytes bytes(buffer, buffer + length);
  std::free(buffer);
  return bytes;
}

void deltaSeeds() {
  // Two bytes of value count, then the block.
  auto seed = [](const std::vector<std::int16_t>& values) {
    const std::size_t n = values.size();
    // The count is stored little-endian in two bytes: 64 values give 0x40, 0x00; a count above
    // 65535 would lose its high bits.
    Bytes b{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
    const Bytes block = captured([&](std::FILE* f) { WriteDelta16(f, values.data(), n); });
    b.insert(b.end(), block.begin(), block.end());
    return b;
  };
  std::vector<std::int16_t> ramp(64), jumps(40);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i * 3);
  // Alternating -30000 and 30000 gives steps of 60000, which do not fit in a 16-bit difference,
  // beside the ramp's even steps of 3.
  for (std::size_t i = 0; i < jumps.size(); ++i) jumps[i] = static_cast<std::int16_t>(i % 2 ? 30000 : -30000);
  put("fuzz_delta", "ramp", seed(ramp));
  put("fuzz_delta", "jumps", seed(jumps));
}

void statusSeeds(const fs::path& data) {
  copyData(data, "fuzz_statusfile", [](const std::string& n) { return n == "tnv_stat.txt"; });
  // A small hand-written seed with CR LF line ends is added even when DATA holds no status file to
  // copy.
  put("fuzz_statusfile", "small", std::string("0 = No error.\r\n2 = There is not enough memory.\r\n"
                                              "17 = Unknown.\r\n204 = A file could not be read.\r\n"));
}

void registrySeeds() {
  // The registry file exists only under the platform layer's root folder, so a throw-away root is
  // made, two string values and a number are set under two hives, the resulting file becomes the
  // seed, and the root is reset and deleted so later steps start from the default.
  char folder[] = "/tmp/vivora-seeds-registry-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  platform::setRootFolder(folder);
  platform::setRegistryString("HKLM\\Software\\Kestrin Imaging", "ProfilesDir", "C:\\Profiles\\");
  platform::setRegistryDword("HKLM\\Software\\Kestrin Imaging\\Vivora", "Copies", 3);
  platform::setRegistryString("HKCU\\Software\\Vivora\\Platform", "Answers", "ok,retry");
  put("fuzz_registry", "three-keys", readFile(platform::registryFile()));
  platform::setRootFolder("");
  fs::remove_all(folder);
}

// The emulator's socket records: W (one port write of frames), R (a read).
Bytes record(char tag, const Bytes& payload) {
  // A record is a tag byte, the payload length as four little-endian bytes, then the payload:
  // readRecord's 4-byte payload gives 'R', 4, 0, 0, 0 before it.
  const auto n = static_cast<std::uint32_t>(payload.size());
  Bytes r{static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}
Bytes frame(const Bytes& payload, std::uint8_t type) {
  // A frame is 0xA5, a big-endian 16-bit length that counts the type byte as well as the payload,
  // the type, then the payload: an 8-byte payload gives A5 00 09 followed by the type.
  const std::size_t length = payload.size() + 1;
  Bytes f{0xA5, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), type};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}
// One fixed read record, reused after each write in the streams below.
Bytes readRecord() { return record('R', {12, 0, 0, 0}); }

void emulatorSeeds() {
  // The first byte also says where the stream is split.
  auto stream = [](std::initializer_list<Bytes> records) {
    Bytes s;
    for (const Bytes& r : records) s.insert(s.end(), r.begin(), r.end());
    return s;
  };
  const Bytes ping{0x80, 0x88, 0x01, 0, 0, 0, 0, 0};
  const Bytes readError1{0x80, 0x81, 0x01, 10, 0, 0, 0, 0};
  const Bytes writeShort{0x82, 0x82, 0x01, 4, 0x12, 0x34, 0, 0};
  put("fuzz_emulator", "ping", stream({record('W', frame(ping, 0x60)), readRecord()}));
  // The last record has tag 'X' and no payload, so a tag other than W and R is seeded too.
  put("fuzz_emulator", "items",
      stream({record('W', frame(readError1, 0x60)), readRecord(), record('W', frame(writeShort, 0x60)),
              readRecord(), record('X', {})}));
  Bytes table(64);
  // The table's values i * 5 wrap past 255 from i = 52 on, where 260 becomes 4.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 5);
  put("fuzz_emulator", "lut-phase",
      stream({record('W', frame({0x81, 0x02}, 0x60)), record('W', frame(table, 0x50)), readRecord()}));
}

void bmpSeeds() {
  // Odd widths pad their rows.
  for (const auto& [w, h] : {std::pair{8, 6}, {5, 3}, {1, 1}}) {
    // The same bitmap bytes seed both the bitmap target and the general image-file target; 1 x 1
    // is the smallest case.
    const Bytes photo = orvtest::makeTestPhoto(w, h);
    put("fuzz_bmp", "photo-" + std::to_string(w) + "x" + std::to_string(h) + ".bmp", photo);
    put("fuzz_imagefile", "photo-" + std::to_string(w) + "x" + std::to_string(h) + ".bmp", photo);
  }
}

void tiffSeed(const fs::path& path, int width, int height, int samples) {
  // Writes an 8-bit interleaved TIFF by path through libtiff; three samples are marked RGB, any
  // other count min-is-black, and any failure to open aborts the run.
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) std::abort();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  // Two rows per strip gives more than one strip: 4 rows make two full strips, 3 rows one full and
  // one partial.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * samples);
  for (int y = 0; y < height; ++y) {
    // Sample values are i * 9 + y * 31 cut to 8 bits, so each row differs from the one before it.
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 9 + y * 31);
    TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(t);
}

Bytes jpegSeed(int width, int height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  // libjpeg's memory destination allocates the output buffer itself and fills in buffer and length
  // by jpeg_finish_compress; the bytes are copied before the buffer is freed.
  jpeg_mem_dest(&c, &buffer, &length);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so it must come after the colour space and component
  // count are set.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  while (c.next_scanline < c.image_height) {
    // next_scanline both ends the loop and varies the pattern, so each row is distinct.
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<JSAMPLE>(i * 7 + c.next_scanline * 13);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  Bytes bytes(buffer, buffer + length);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return bytes;
}

void imageFileSeeds() {
  // tiffSeed does not create folders as put does, so the target folder must exist before the two
  // TIFFs are written into it.
  fs::create_directories(g_out / "fuzz_imagefile");
  tiffSeed(g_out / "fuzz_imagefile" / "rgb-6x4.tif", 6, 4, 3);
  tiffSeed(g_out / "fuzz_imagefile" / "grey-5x3.tif", 5, 3, 1);
  put("fuzz_imagefile", "rgb-16x8.jpg", jpegSeed(16, 8));
}

void instructionSeeds() {
  // One seed from a default-constructed record and one from UnusualRecord(), both turned to lines
  // by InstructionLines and joined into one text.
  put("fuzz_instructionfile", "defaults.txt", JoinLines(InstructionLines(TNInstructionRecord{})));
  put("fuzz_instructionfile", "unusual.txt", JoinLines(InstructionLines(UnusualRecord())));
}

void consoleSeeds() {
  using namespace std::string_literals;
  // The s-suffixed std::string literals keep the '\0' bytes between the four parts; with plain
  // char literals the text would end at the first one. The parts mix upper and lower case, LF and
  // CR LF, quoted names, a blank line and a last line with no newline.
  put("fuzz_console", "commands.txt",
      "logon log.txt\nIMPORT a.cmd\nx=1.5e+3,\"a \\\"b\"\nLOGOFF\nquit\n"s + '\0' +
          "LOGOFF\r\nimport \"B.CMD\"\n\nlogon other.txt\nIMPORT c.cmd"s + '\0' + "IMPORT a.cmd\nexit\n"s +
          '\0' + "IMPORT c.cmd\n"s);
}

void lutSeeds() {
  // Each seed's file name and its table are built from the same letter and two numbers, so name
  // and contents always agree.
  put("fuzz_lut", emu::lutFileName('H', 2, 2), emu::encodeLut(emu::makeLut('H', 2, 2)));
  put("fuzz_lut", emu::lutFileName('Z', 1, 4), emu::encodeLut(emu::makeLut('Z', 1, 4)));
}

void firmwareSeeds() {
  // Whole firmware images of four sizes, from 27 bytes up to 2048.
  for (std::size_t size : {27u, 300u, 1000u, 2048u})
    put("fuzz_intel_hex", "firmware-" + std::to_string(size) + ".hex", emu::firmwareHex(size));
  // Every record type, and a second 64 KiB segment.
  std::string all = emu::hexRecord(2, 0, std::vector<std::uint8_t>{0x10, 0x00}.data(), 2) + "\r\n";
  const std::uint8_t start[4] = {0x00, 0x01, 0x80, 0x00};
  all += emu::hexRecord(3, 0, start, 4) + "\r\n" + emu::hexRecord(5, 0, start, 4) + "\r\n";
  std::vector<std::uint8_t> bytes(40);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  // Forty bytes from 0xFFF0 cross 0x10000 after the sixteenth byte, so the rest lands in the
  // second 64 KiB segment.
  all += emu::encodeIntelHex(bytes, 0xFFF0);
  put("fuzz_intel_hex", "record-types.hex", all);
}

// fuzz_profile reads the profile after a first byte whose bit 0 picks 16-bit
// device sides.
void profileSeed(const std::string& name, const Bytes& profile, bool sixteenBits) {
  // std::uint8_t{sixteenBits} is 0 or 1, so only bit 0 is ever set, and the file name's prefix
  // records the choice.
  Bytes seed{std::uint8_t{sixteenBits}};
  seed.insert(seed.end(), profile.begin(), profile.end());
  put("fuzz_profile", (sixteenBits ? "16bit-" : "8bit-") + name, seed);
}

void profileSeeds(const fs::path& data) {
  // Matches names longer than ".icc" that end in it, case-sensitively: "a.icc" passes, ".icc"
  // alone and "A.ICC" do not.
  auto icc = [](const std::string& n) { return n.size() > 4 && n.compare(n.size() - 4, 4, ".icc") == 0; };
  auto any = [](const std::string&) { return true; };
  // The profile-list and quality targets take each profile as it is, with no flag byte before it.
  for (const char* target : {"fuzz_profile_list", "fuzz_quality"}) copyData(data, target, icc);
  eachData(data, icc, [](const std::string& name, const Bytes& profile) {
    profileSeed(name, profile, false);
    profileSeed(name, profile, true);
  });
  // The damaged copies our profile writer leaves for the fuzzer; fuzz_profile
  // takes them at 8 bits alone, as a 16-bit input costs more: the whole
  // profiles above bring the 16-bit paths.
  const fs::path damaged = data.parent_path() / "fuzz-corpus" / "profile";
  copyData(damaged, "fuzz_quality", any);
  eachData(damaged, any, [](const std::string& name, const Bytes& profile) { profileSeed(name, profile, false); });
}

// SHM matrix streams: the default form and a fitted one.
void shmSeeds() {
  TNShmMatrix* flat = new TNShmMatrix;
  put("fuzz_quality", "shm-default", captured([&](std::FILE* f) { flat->Write(f); }));
  // Each matrix is released only after captured has returned the bytes its Write produced.
  TNRefObject::Release(flat);
  float values[64];
  // The 64 values cycle through 1.00 to 1.40 in steps of 0.05, repeating every nine entries.
  for (int k = 0; k < 64; ++k) values[k] = 1.0f + 0.05f * static_cast<float>(k % 9);
  TNShmMatrix* fitted = new TNShmMatrix(values);
  put("fuzz_quality", "shm-fitted", captured([&](std::FILE* f) { fitted->Write(f); }));
  TNRefObject::Release(fitted);
}

// Gives both sides the same sample type and bit depth; a caller that needs another output side, as
// the sequence below does, changes outType and outBits afterwards.
TNTransformDesc describe(int in, int out, int type, int bits) {
  TNTransformDesc d;
  d.inChannels = static_cast<std::uint8_t>(in);
  d.outChannels = static_cast<std::uint8_t>(out);
  d.inType = d.outType = type;
  d.inBits = d.outBits = static_cast<std::uint8_t>(bits);
  return d;
}

void transformSeeds() {
  {
    const TNTransformDesc d = describe(3, 3, TN_SAMPLE_UINT8, 8);
    auto* t = new TNCurveTransform(&d);
    for (int c = 0; c < 3; ++c) {
      // Each curve holds a single 16-bit value: 0x0100, 0x0140 and 0x0180 for channels 0, 1 and 2.
      TNCurveRecord* curve = TNNewCurve(1, TN_SAMPLE_UINT16);
      static_cast<std::uint16_t*>(curve->data)[0] = static_cast<std::uint16_t>(0x0100 + 0x40 * c);  // gammas
      t->SetCurve(curve, c);
    }
    t->Build();
    put("fuzz_transform", "curves-8bit", captured([&](std::FILE* f) { t->Write(f); }));
    TNRefObject::Release(t);
  }
  {
    const TNTransformDesc d = describe(3, 3, TN_SAMPLE_UINT16, 16);
    float* c = static_cast<float*>(TNPoolAlloc(TNMainPool, 9 * sizeof(float), TN_ZERO));
    // The nine floats come zeroed from the pool (TN_ZERO), so only entries 0, 1, 4 and 8 differ
    // from zero.
    c[0] = 0.9f, c[1] = 0.1f, c[4] = 1.0f, c[8] = 1.1f;
    auto* m = new TNMatrixTransform(&d, c);
    put("fuzz_transform", "matrix-16bit", captured([&](std::FILE* f) { m->Write(f); }));
    TNRefObject::Release(m);
  }
  // Look-up tables: unpacked 8-bit, packed 16-bit (halved and plain), general 16-bit.
  auto lut = [](const TNTransformDesc& d, std::uint32_t points, std::int32_t g) {
    auto* t = new TNLutTransform(&d);
    for (std::uint32_t o = 0; o < d.outChannels; ++o) {
      // Each output channel gets its own cube of points^3 16-bit entries, so 5 points mean 125
      // entries per channel and 17 points 4913.
      TNTableRecord* table = TNNewTable(points, points, points, TN_SAMPLE_UINT16);
      auto* v = static_cast<std::uint16_t*>(table->data);
      for (std::uint32_t i = 0; i < points * points * points; ++i)
        v[i] = static_cast<std::uint16_t>((i * 2654435761u + o * 977) >> (d.outBits == 8 ? 24 : 16));
      t->SetTable(table, o);
    }
    t->Build(g);
    Bytes bytes = captured([&](std::FILE* f) { t->Write(f); });
    TNRefObject::Release(t);
    return bytes;
  };
  put("fuzz_transform", "lut-unpacked-8bit", lut(describe(3, 3, TN_SAMPLE_UINT8, 8), 5, 9));
  put("fuzz_transform", "lut-halved-16bit", lut(describe(3, 3, TN_SAMPLE_UINT16, 16), 9, 17));
  // TNSetMMX(false) is in force only while the packed seed is built; it is turned back on before
  // the general one.
  TNSetMMX(false);
  put("fuzz_transform", "lut-packed-16bit", lut(describe(3, 3, TN_SAMPLE_UINT16, 16), 17, 17));
  TNSetMMX(true);
  put("fuzz_transform", "lut-general-16bit", lut(describe(3, 3, TN_SAMPLE_UINT16, 16), 3, 3));
  // The density model both ways and the six converters.
  const TNDensityParams film{2.0, 0.1, 1.0, 1.2};
  const TNTransformDesc xyz = describe(3, 3, TN_SAMPLE_UINT16, 16);
  // Direction 0 and direction 1 each get a seed from the same film parameters.
  for (std::uint8_t direction : {0, 1}) {
    auto* t = new TNDensityTransform(&xyz, direction, film);
    put("fuzz_transform", "density-" + std::to_string(direction), captured([&](std::FILE* f) { t->Write(f); }));
    TNRefObject::Release(t);
  }
  for (std::int32_t kind = 1; kind <= 6; ++kind) {
    // Kinds 3 and 6 get a null pointer for the film parameters; the other four share `film` and
    // the same two trailing values.
    auto* t = new TNConverterTransform(&xyz, kind, kind == 3 || kind == 6 ? nullptr : &film, 0.125f, -0.25f);
    put("fuzz_transform", "converter-" + std::to_string(kind), captured([&](std::FILE* f) { t->Write(f); }));
    TNRefObject::Release(t);
  }
  // A sequence holding one member of most forms.
  {
    auto* seq = new TNTransformSequence();
    // The curve takes 8-bit input but gives 16-bit output, so what it hands on matches the 16-bit
    // descriptor of the members after it.
    TNTransformDesc d8 = describe(3, 3, TN_SAMPLE_UINT8, 8);
    d8.outType = TN_SAMPLE_UINT16;
    d8.outBits = 16;
    auto* curve = new TNCurveTransform(&d8);
    for (int c = 0; c < 3; ++c) {
      TNCurveRecord* r = TNNewCurve(1, TN_SAMPLE_UINT16);
      static_cast<std::uint16_t*>(r->data)[0] = 0x0233;
      curve->SetCurve(r, c);
    }
    curve->Build();
    float* c = static_cast<float*>(TNPoolAlloc(TNMainPool, 9 * sizeof(float), TN_ZERO));
    c[0] = 0.4f, c[1] = 0.4f, c[2] = 0.2f, c[4] = 1.0f, c[8] = 0.8f;
    auto* m = new TNMatrixTransform(&xyz, c);
    auto* to = new TNConverterTransform(&xyz, 3, nullptr, 0, 0);
    auto* back = new TNConverterTransform(&xyz, 6, nullptr, 0, 0);
    auto* dens = new TNConverterTransform(&xyz, 2, &film, 0, 0);
    TNTransform* members[] = {curve, m, to, back, dens};
    for (TNTransform* t : members) {
      // Each member is appended at the current count, keeping the array's order; the local
      // reference is dropped right after Insert, so only the sequence still refers to it for the
      // Write below.
      seq->Insert(t, seq->MemberCount());
      TNRefObject::Release(t);
    }
    put("fuzz_transform", "sequence", captured([&](std::FILE* f) { seq->Write(f); }));
    TNRefObject::Release(seq);
  }
}

void balanceTableSeeds(const fs::path& data) {
  // Only a file named exactly nswtab.dat is copied; without one this target gets no seeds.
  copyData(data, "fuzz_balance_table", [](const std::string& n) { return n == "nswtab.dat"; });
}

// The geometry target reads, in order: a SIMD switch, the image's width - 1,
// height - 1, channels - 1, a sample type index, rows per tile and a fill
// seed, then the 40-byte geometry record (scale factors as floats at bytes 8
// and 12), then the layout-calculator records and which of them to bind.
void geometrySeeds() {
  auto seed = [](std::uint8_t w, std::uint8_t h, std::uint8_t channels, std::uint8_t type, float sx, float sy) {
    // For the 40 x 30 RGB seed the head is 1, 39, 29, 2, the type index, then 4 rows per tile and
    // 0x5A as the fill seed.
    Bytes b{1, static_cast<std::uint8_t>(w - 1), static_cast<std::uint8_t>(h - 1), static_cast<std::uint8_t>(channels - 1),
            type, 4, 0x5A};
    std::uint8_t geometry[40] = {};
    std::memcpy(geometry + 8, &sx, 4);
    std::memcpy(geometry + 12, &sy, 4);
    b.insert(b.end(), geometry, geometry + sizeof geometry);
    // The records after the geometry stay zero: 20 + 28 + 28 + 4 + 8 = 88 bytes, followed by 3 as
    // the bind choice.
    b.resize(b.size() + 20 + 28 + 28 + 4 + 8, 0); // layout, print, placement, unit, resolution
    b.push_back(3);
    return b;
  };
  put("fuzz_geometry", "halve-rgb8", seed(40, 30, 3, 0, 0.5f, 0.5f));
  put("fuzz_geometry", "grow-grey16", seed(17, 9, 1, 2, 2.0f, 1.5f));
  put("fuzz_geometry", "quarter-float", seed(48, 48, 4, 7, 0.25f, 0.25f));
}

// A tree file with the node data of one colour-map node of each mode, made
// on our monitor and film profiles (the fuzz target's tree holds them too).
void colourMapTreeSeeds(const fs::path& data) {
  // Both profiles are opened by fixed names in DATA; each mode below builds its own tree from
  // fresh profile objects.
  const std::string monitorPath = (data / "monitor generic PC.icc").string(), filmPath = (data / "Orv_000.icc").string();
  for (std::int32_t mode : {1, 2, 3}) {
    TNRef<TNProfileObject> monitor = TNRef<TNProfileObject>::Adopt(new TNProfileObject(monitorPath.c_str()));
    TNRef<TNProfileObject> film = TNRef<TNProfileObject>::Adopt(new TNProfileObject(filmPath.c_str()));
    TNTree* tree = new TNTree(monitor.Get(), film.Get(), nullptr, nullptr);
    tree->AddNode(TN_NODE_COLMAP, 1);
    auto* node = static_cast<TNColmapNode*>(tree->NodeAt(0));
    std::uint8_t options[8] = {3, 0, 0, 0, 8, 0, 0, 0};
    node->SetParameter(TN_TAG_COLMAP_MODE, 4, &mode);
    node->SetParameter(TN_TAG_COLMAP_SOURCE_OPTIONS, 8, options);
    node->SetParameter(TN_TAG_COLMAP_DESTINATION_OPTIONS, 8, options);
    TNRef<TNParameterSet> set = TNRef<TNParameterSet>::Adopt(new TNParameterSet);
    const double gammas[3] = {1.2, 1.0, 0.9};
    set->SetToneGammas(gammas, 3);
    set->SetTargetParameter1(-0.3);
    node->SetLink(TN_TAG_COLMAP_PARAMETER_SET, set.Get());
    TNImageDesc d{};
    d.channels = 3;
    d.width = 4;
    d.height = 2;
    // Mode 2 gets colour space 2, precision 12 and sample type 4; modes 1 and 3 get 0, 8 and 3.
    d.colourSpace = mode == 2 ? 2 : 0;
    d.precision = mode == 2 ? 12 : 8;
    d.sampleType = mode == 2 ? 4 : 3;
    d.rowsPerTile = 2;
    TNRef<TNImage> image = TNRef<TNImage>::Adopt(CreateImageFromDesc(d, tree->GetTileCache(0)));
    node->SetLink(TN_TAG_NODE_INPUT, image.Get());
    const fs::path folder = g_out / "fuzz_treefile";
    fs::create_directories(folder);
    const std::string path = (folder / ("colmap-mode" + std::to_string(mode) + ".tre")).string();
    // A node that does not prepare ends the run before any tree file is written for its mode.
    if (node->Prepare() != 0) {
      std::cerr << "vivora-fuzz-seeds: the colour-map node of mode " << mode << " did not prepare\n";
      std::exit(1);
    }
    tree->WriteFile(path.c_str(), 1);
    TNObject::Destroy(tree);
  }
}

// A throw-away data root holding the data files prints read and the task
// trees named; closeTaskRoot removes it.
std::string openTaskRoot(const fs::path& data, std::vector<const char*> trees) {
  char root[] = "/tmp/vivora-seeds-task-XXXXXX";
  if (!mkdtemp(root)) std::abort();
  platform::setRootFolder(root);
  // The registry is emptied here and again in closeTaskRoot, so a task root starts and ends with
  // no registry values.
  platform::clearRegistry();
  // Three locations are filled from DATA: two common files, two imaging files and the trees the
  // caller names; `trees` is a by-value copy, so moving it costs the caller nothing.
  datafolders::Install(data.string(), {{kTNCommonFilesLocation, datafolders::kCommon, {"tnv_stat.txt", "cs_ycc_r6.icc"}},
                                       {kTNImagingFilesLocation, datafolders::kImaging, {"nswtab.dat", "redeye.dat"}},
                                       {kTNToolboxFilesLocation, datafolders::kToolbox, std::move(trees)}});
  return root;
}

void closeTaskRoot(const std::string& root) {
  // Takes the path openTaskRoot returned; the root folder is reset before the folder is deleted,
  // so no later path resolves inside a removed folder.
  platform::clearRegistry();
  platform::setRootFolder("");
  fs::remove_all(root);
}

// SHM node states as prints leave them: trees 5 and 7 set up for a small
// photo on the data folder's monitor and film profiles (those the fuzz
// target's tree holds), saved with their node data and with the calculator
// caches their set-up wrote ("QualCalc.dat", "QualCalcNs.dat"); and a tree
// of one SHM node holding three matrices, which no task tree asks for.
void shmStateSeeds(const fs::path& data) {
  const std::string root = openTaskRoot(data, {"t0000005.tre", "t0000007.tre"});
  const char* const toolbox = datafolders::kToolbox;
  const std::string monitorPath = (data / "monitor generic PC.icc").string(), filmPath = (data / "Orv_000.icc").string();
  const fs::path folder = g_out / "fuzz_treefile";
  fs::create_directories(folder);
  // Each entry pairs the seed's file name with the noise switch and the calculator cache its
  // set-up writes, which is copied beside it.
  const struct {
    const char* name;
    bool noise;
    const char* cache;
  } prints[] = {{"task5-saved.tre", false, "QualCalc.dat"}, {"task7-saved.tre", true, "QualCalcNs.dat"}};
  for (const auto& p : prints) {
    TNInstructionRecord record;
    record.inputInMemory = record.outputInMemory = 1;
    for (int s : {TN_SW_COLOUR_MATCH, TN_SW_SHARPNESS, TN_SW_BALANCE_LEVEL, TN_SW_PRINT_SIZE}) record.switches[s] = 1;
    record.switches[TN_SW_NOISE] = p.noise ? 1 : 0;
    record.printSize = {3, 0, 160.0f};
    // snprintf with "%s" copies the full profile path, cut to fit the field and always terminated.
    std::snprintf(record.sourceProfileName, sizeof record.sourceProfileName, "%s", monitorPath.c_str());
    std::snprintf(record.destinationProfileName, sizeof record.destinationProfileName, "%s", filmPath.c_str());
    TNTask* task = nullptr;
    try {
      task = CreateTask(record);
      task->CreateInputImage(tnkit::Desc(3, 64, 48, TN_SAMPLE_UINT8, 16));
      task->SetUp();
      // A fallback means another tree ran, so the saved state would not be that of tree 5 or 7;
      // the run stops instead.
      if (task->QualityFallback()) {
        std::cerr << "vivora-fuzz-seeds: the print saving " << p.name << " fell back to another tree\n";
        std::exit(1);
      }
      // Both the saved tree and the cache are found through translatePath, which maps a toolbox
      // name to the file under the throw-away root.
      const std::string saved = platform::translatePath(std::string(toolbox) + "saved.tre");
      task->Save(saved.c_str());
      fs::copy_file(saved, folder / p.name, fs::copy_options::overwrite_existing);
      fs::copy_file(platform::translatePath(std::string(toolbox) + p.cache), folder / p.cache,
                    fs::copy_options::overwrite_existing);
      TNObject::Destroy(task);
    } catch (const TNException& e) {
      // Any failure in creating, setting up or saving a task ends the run with status 1, naming
      // the seed and the error code.
      std::cerr << "vivora-fuzz-seeds: the print saving " << p.name << " failed with " << e.Code() << "\n";
      std::exit(1);
    }
  }

  // One SHM node with three matrices, saved with its node data and as its
  // cache.
  std::vector<std::uint8_t> treeBytes;
  std::string error;
  const std::string treePath = platform::translatePath(std::string(toolbox) + "shm.tre");
  // The text names one SHM node with a cache flag, mode 2 and its cache file; it becomes tree
  // bytes and is written where ReadFile reads it.
  if (!TNTreeTextToBytes("node 0 shm cache 1\nmode 2\ncache 0 \"QualCalc.dat\"\n", treeBytes, error)) {
    std::cerr << "vivora-fuzz-seeds: " << error << "\n";
    std::exit(1);
  }
  std::ofstream(treePath, std::ios::binary).write(reinterpret_cast<const char*>(treeBytes.data()),
                                                   static_cast<std::streamsize>(treeBytes.size()));
  TNRef<TNProfileObject> monitor = TNRef<TNProfileObject>::Adopt(new TNProfileObject(monitorPath.c_str()));
  TNRef<TNProfileObject> film = TNRef<TNProfileObject>::Adopt(new TNProfileObject(filmPath.c_str()));
  // The QualCalc.dat the prints above left is removed, so the cache copied below can only come
  // from this tree's own run.
  fs::remove(platform::translatePath(std::string(toolbox) + "QualCalc.dat"));
  TNTree* tree = new TNTree(monitor.Get(), film.Get(), nullptr, nullptr);
  try {
    tree->ReadFile(treePath.c_str());
    const std::uint8_t switches[12] = {1, 1, 0};
    const std::uint8_t dct[16] = {7, 0, 8, 0, 2, 0, 0, 0, 50, 0, 0, 0, 1, 0, 0, 0};
    TNThrowIfError(tree->NodeAt(0)->SetParameter(TNShmCalculator::kTagSwitches, sizeof switches, switches));
    TNThrowIfError(tree->NodeAt(0)->SetParameter(TNShmCalculator::kTagDct, sizeof dct, dct));
    tree->Prepare();
    tree->SaveData(treePath.c_str(), 2);
    tree->WriteFile((folder / "shm-three-matrices.tre").string().c_str(), 1);
    // The cache copy is taken after Prepare and SaveData have run on this tree.
    fs::copy_file(platform::translatePath(std::string(toolbox) + "QualCalc.dat"), folder / "QualCalc-three-matrices.dat",
                  fs::copy_options::overwrite_existing);
  } catch (const TNException& e) {
    std::cerr << "vivora-fuzz-seeds: the SHM node with three matrices failed with " << e.Code() << "\n";
    std::exit(1);
  }
  // The tree is destroyed before closeTaskRoot deletes the folder holding its files.
  TNObject::Destroy(tree);
  closeTaskRoot(root);
}

void treeSeeds(const fs::path& data) {
  // Copies any .tre data file, then adds the generated colour-map and SHM trees to the same
  // folder; a generated name equal to a copied one replaces it.
  copyData(data, "fuzz_treefile", [](const std::string& n) { return n.size() > 4 && n.compare(n.size() - 4, 4, ".tre") == 0; });
  colourMapTreeSeeds(data);
  shmStateSeeds(data);
}

// Saved tasks for fuzz_taskfile. Its first byte even: the task it saves at
// start (tree 9 sized for a 40 x 30 photo) kept whole, cut short or patched
// by (offset, value) triples after the 4-byte length kept; odd: the rest is
// a whole task file, here that same task.
void taskFileSeeds(const fs::path& data) {
  const std::string root = openTaskRoot(data, {"t0000009.tre"});
  TNInstructionRecord record;
  record.inputInMemory = record.outputInMemory = 1;
  record.switches[TN_SW_PRINT_SIZE] = 1;
  record.printSize = {3, 0, 30.0f};
  const std::string saved = platform::translatePath(std::string(datafolders::kToolbox) + "saved.tre");
  try {
    TNTask* task = CreateTask(record);
    task->CreateInputImage(tnkit::Desc(3, 40, 30, TN_SAMPLE_UINT8, 8));
    task->SetUp();
    // Save is given the toolbox name, and the bytes are read back from its translated form,
    // `saved`, which names the same file.
    task->Save((std::string(datafolders::kToolbox) + "saved.tre").c_str());
    TNObject::Destroy(task);
  } catch (const TNException& e) {
    std::cerr << "vivora-fuzz-seeds: the print saving tree 9 failed with " << e.Code() << "\n";
    std::exit(1);
  }
  // The saved bytes are read before closeTaskRoot deletes the root that holds them.
  const Bytes good = readFile(saved);
  closeTaskRoot(root);
  auto kept = [](std::uint32_t length, std::initializer_list<std::uint8_t> triples) {
    // The head is 0, then the length to keep as four little-endian bytes, then the triples:
    // 0xFFFFFFFF keeps the whole task, and a 2000-byte saved file gives cut-in-half a kept length
    // of 1000.
    Bytes b{0, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    b.insert(b.end(), triples);
    return b;
  };
  put("fuzz_taskfile", "as-saved", kept(0xFFFFFFFF, {}));
  put("fuzz_taskfile", "cut-in-half", kept(static_cast<std::uint32_t>(good.size() / 2), {}));
  put("fuzz_taskfile", "patched", kept(0xFFFFFFFF, {40, 0, 0xFF, 0x80, 0, 7, 0x00, 1, 0x20}));
  // The odd head needs no length; the saved file follows whole.
  Bytes whole{1};
  whole.insert(whole.end(), good.begin(), good.end());
  put("fuzz_taskfile", "whole", whole);
}

// fuzz_redeye: 16 bytes choosing the search (bit 0 density, bit 1 the
// rectangle, bit 2 seeds; the seed count; the rectangle; five seeds), then
// redeye.dat.
void redEyeSeeds(const fs::path& data) {
  const Bytes tuning = readFile(data / "redeye.dat");
  auto seed = [&](Bytes head) {
    // Heads shorter than 16 bytes are padded with zeros, so seed({0}) is sixteen zero bytes
    // followed by redeye.dat; a missing redeye.dat leaves just the head.
    head.resize(16, 0);
    head.insert(head.end(), tuning.begin(), tuning.end());
    return head;
  };
  put("fuzz_redeye", "whole-8bit", seed({0}));
  put("fuzz_redeye", "whole-density", seed({1}));
  put("fuzz_redeye", "rectangle-8bit", seed({2, 0, 18, 10, 42, 32}));
  // A rectangle reaching past the image on every side.
  put("fuzz_redeye", "rectangle-density-outside", seed({3, 0, 0xFB, 0xFD, 60, 50}));
  // First byte 4 picks seeds alone, with a count of 3.
  put("fuzz_redeye", "seeds-8bit", seed({4, 3, 0, 0, 47, 39, 6, 6, 30, 20, 3, 31}));
  // First byte 7 sets all three bits, so density, the rectangle and five seeds are all chosen.
  put("fuzz_redeye", "seeds-rectangle-density", seed({7, 5, 0, 0, 47, 39, 6, 6, 30, 20, 3, 31, 0xFF, 5, 47, 39}));
}

void jobSeeds() {
  // First byte even: the rest is sent as it is, in writes of 1 + byte 2 % 97.
  auto raw = [](std::uint8_t chunk, const std::vector<vivora_job::Page>& pages) {
    // With chunk 96 each write is 1 + 96 % 97 = 97 bytes; chunk 6 gives writes of 7 bytes.
    Bytes b{0, chunk};
    const Bytes job = vivora_job::writeJob(pages);
    b.insert(b.end(), job.begin(), job.end());
    return b;
  };
  auto page = [](int w, int h, int copies, bool portrait, bool preview) {
    vivora_job::Page p;
    p.width = w;
    p.height = h;
    p.copies = copies;
    p.portrait = portrait;
    p.preview = preview;
    // The 0x80 fill sizes the bits to stride times height; the loop then overwrites every byte
    // with i * 11 cut to 8 bits.
    p.bits.assign(vivora_job::Page::strideOf(w) * h, 0x80);
    for (std::size_t i = 0; i < p.bits.size(); ++i) p.bits[i] = static_cast<std::uint8_t>(i * 11);
    return p;
  };
  put("fuzz_job_stream", "one-page", raw(96, {page(5, 4, 1, false, false)}));
  put("fuzz_job_stream", "two-pages-small-writes", raw(6, {page(3, 2, 2, true, false), page(4, 4, 1, false, true)}));
  // A page with zero copies is seeded as well.
  put("fuzz_job_stream", "no-copies", raw(40, {page(2, 2, 0, false, false)}));
  // First byte odd: a job built from the next six bytes, then patched.
  put("fuzz_job_stream", "built", Bytes{1, 50, 1, 3, 4, 5, 6, 1, 0x77, 10, 0x1B, 20, 0x40});
}

void dialogSeeds() {
  CRtDlgTemp t("Print Options", 10, 10, 200, 120);
  t.addStatic("Copies", 5, 5, 40, 10, 1001);
  t.addEdit(50, 5, 40, 12, 1002);
  t.addComboBox(5, 25, 90, 60, 1003);
  t.addListBox(100, 25, 90, 40, 1004);
  t.addButton("Print", 5, 90, 50, 14, 1);
  auto bytesOf = [](const CRtDlgTemp& tt) {
    // Only the bytes up to writeOffset() are taken, the part of the template buffer the add calls
    // filled.
    const auto* p = static_cast<const std::uint8_t*>(tt.getTemplate());
    return Bytes(p, p + tt.writeOffset());
  };
  put("fuzz_dialog_template", "options", bytesOf(t));
  // A template with an empty title and no controls gives the smallest seed.
  CRtDlgTemp empty("", 0, 0, 20, 20);
  put("fuzz_dialog_template", "empty", bytesOf(empty));
}

} // namespace

int main(int argc, char** argv) {
  // Exits 2 on a wrong argument count; later failures exit 1 from put or a seed step, or abort
  // where a temporary folder, a TIFF or a memory stream cannot be made.
  if (argc != 3) {
    std::cerr << "usage: vivora-fuzz-seeds OUT DATA\n";
    return 2;
  }
  g_out = argv[1];
  const fs::path data = argv[2];
  // OUT is emptied first, so the corpus holds only this run's seeds.
  fs::remove_all(g_out);
  // The library pools must exist before any seed that allocates through them, as transformSeeds
  // does through TNMainPool, and are destroyed only on the normal path once every target is
  // written.
  TNCreateLibraryPools();
  deltaSeeds();
  statusSeeds(data);
  registrySeeds();
  emulatorSeeds();
  bmpSeeds();
  imageFileSeeds();
  instructionSeeds();
  lutSeeds();
  firmwareSeeds();
  profileSeeds(data);
  shmSeeds();
  consoleSeeds();
  transformSeeds();
  treeSeeds(data);
  taskFileSeeds(data);
  redEyeSeeds(data);
  balanceTableSeeds(data);
  geometrySeeds();
  jobSeeds();
  dialogSeeds();
  TNDestroyLibraryPools();
  return 0;
}

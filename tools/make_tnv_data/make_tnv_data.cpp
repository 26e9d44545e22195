// make_tnv_data: writes the data files the image-quality library checks for
// at start-up into one folder: "redeye.dat" and "nswtab.dat" with their
// default contents, the profile "cs_ycc_r6.icc", and placeholder processing
// trees "t0000000.tre" to "t0000012.tre" (they only make the start-up check
// pass) for every tree that has no text form in TREE_FOLDER: those are
// compiled by qelmix-tree.
//   make_tnv_data OUTPUT_FOLDER [--trees TREE_FOLDER]
// Exit codes: 0 written, 1 a file could not be written, 2 bad usage.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutBE32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void PutBE16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void PutLE32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s <= 24; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void PutTag(Bytes& b, const char* sig) { b.insert(b.end(), sig, sig + 4); }
void SetBE32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t S15Fixed16(double v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536.0 + (v < 0 ? -0.5 : 0.5))); }

// Red-eye tuning: hue, chroma and lightness windows (8-bit and 16-bit
// images), then the accepted pupil sizes.
const char kRedEye[] =
    "8 35 15 -5 49 25\n"
    "10 255 30 60 2500 250\n"
    "50 220 50 1800 2600 280\n"
    "3 40\n";

// Balance weight table: 8 x 8 weights of 1.0, so every measuring block of
// the scene balance counts fully wherever it lies in the image.
Bytes BalanceTable() {
  constexpr std::uint32_t kWidth = 8, kHeight = 8;
  constexpr std::uint32_t kOne = 0x3F800000;  // 1.0f
  Bytes b;
  PutTag(b, "SAWT");
  PutLE32(b, kWidth);
  PutLE32(b, kHeight);
  for (std::uint32_t i = 0; i < kWidth * kHeight; ++i) PutLE32(b, kOne);
  return b;
}

Bytes XyzTag(double x, double y, double z) {
  Bytes b;
  PutTag(b, "XYZ ");
  PutBE32(b, 0);
  PutBE32(b, S15Fixed16(x));
  PutBE32(b, S15Fixed16(y));
  PutBE32(b, S15Fixed16(z));
  return b;
}

Bytes GammaTag(std::uint16_t gamma8dot8) {
  Bytes b;
  PutTag(b, "curv");
  PutBE32(b, 0);
  PutBE32(b, 1);
  PutBE16(b, gamma8dot8);
  PutBE16(b, 0);  // pad to 4 bytes
  return b;
}

Bytes DescriptionTag(const char* text) {
  Bytes b;
  PutTag(b, "desc");
  PutBE32(b, 0);
  const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(text)) + 1;
  PutBE32(b, n);
  b.insert(b.end(), text, text + n);
  PutBE32(b, 0);  // Unicode language
  PutBE32(b, 0);  // Unicode count
  PutBE16(b, 0);  // ScriptCode code
  b.push_back(0); // ScriptCode count
  b.insert(b.end(), 67, 0);
  while (b.size() % 4) b.push_back(0);
  return b;
}

Bytes TextTag(const char* text) {
  Bytes b;
  PutTag(b, "text");
  PutBE32(b, 0);
  b.insert(b.end(), text, text + std::strlen(text) + 1);
  while (b.size() % 4) b.push_back(0);
  return b;
}

// A version 2 input profile of RGB primaries (D50-adapted) with gamma 2.2
// curves: small and valid, standing in for the PhotoYCC profile.
Bytes PhotoYccProfile() {
  struct Tag {
    const char* sig;
    Bytes data;
  };
  const std::uint16_t gamma = 0x0233;  // 2.2 in 8.8
  std::vector<Tag> tags = {
      {"desc", DescriptionTag("Vivora PhotoYCC stand-in")},
      {"cprt", TextTag("No copyright, use freely")},
      {"wtpt", XyzTag(0.9642, 1.0, 0.8249)},
      {"rXYZ", XyzTag(0.4361, 0.2225, 0.0139)},
      {"gXYZ", XyzTag(0.3851, 0.7169, 0.0971)},
      {"bXYZ", XyzTag(0.1431, 0.0606, 0.7141)},
      {"rTRC", GammaTag(gamma)},
      {"gTRC", GammaTag(gamma)},
      {"bTRC", GammaTag(gamma)},
  };
  Bytes p;
  PutBE32(p, 0);            // size, set below
  PutBE32(p, 0);            // preferred CMM
  PutBE32(p, 0x02100000);   // version 2.1
  PutTag(p, "scnr");
  PutTag(p, "RGB ");
  PutTag(p, "XYZ ");
  const std::uint16_t date[6] = {2026, 1, 1, 0, 0, 0};
  for (std::uint16_t v : date) PutBE16(p, v);
  PutTag(p, "acsp");
  PutBE32(p, 0);            // platform
  PutBE32(p, 0);            // flags
  PutBE32(p, 0);            // manufacturer
  PutBE32(p, 0);            // model
  PutBE32(p, 0);            // attributes
  PutBE32(p, 0);
  PutBE32(p, 0);            // rendering intent
  PutBE32(p, S15Fixed16(0.9642));
  PutBE32(p, S15Fixed16(1.0));
  PutBE32(p, S15Fixed16(0.8249));
  PutBE32(p, 0);            // creator
  p.resize(128, 0);
  PutBE32(p, static_cast<std::uint32_t>(tags.size()));
  const std::size_t table = p.size();
  p.resize(table + 12 * tags.size(), 0);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::size_t entry = table + 12 * i;
    std::memcpy(&p[entry], tags[i].sig, 4);
    SetBE32(p, entry + 4, static_cast<std::uint32_t>(p.size()));
    SetBE32(p, entry + 8, static_cast<std::uint32_t>(tags[i].data.size()));
    p.insert(p.end(), tags[i].data.begin(), tags[i].data.end());
  }
  SetBE32(p, 0, static_cast<std::uint32_t>(p.size()));
  return p;
}

// Says what it is; a tree reader refuses it.
const char kPlaceholderTree[] = "Vivora placeholder processing tree: not a tree file.\n";

bool WriteFile(const std::string& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "make_tnv_data: cannot create %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "make_tnv_data: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

bool WriteBytes(const std::string& path, const Bytes& b) { return WriteFile(path, b.data(), b.size()); }

// A tree with a text form is compiled from it instead.
bool HasText(const std::string& folder, int index) {
  char name[16];
  std::snprintf(name, sizeof name, "t00000%02d.txt", index);
  std::FILE* f = std::fopen((folder + name).c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::printf("usage: make_tnv_data OUTPUT_FOLDER [--trees TREE_FOLDER]\n"
                "Writes redeye.dat, nswtab.dat, cs_ycc_r6.icc and placeholder trees\n"
                "t0000000.tre to t0000012.tre into OUTPUT_FOLDER (which must exist);\n"
                "no placeholder for a tree whose text t00000NN.txt is in TREE_FOLDER.\n");
    return 0;
  }
  if (argc != 2 && !(argc == 4 && !std::strcmp(argv[2], "--trees"))) {
    std::fprintf(stderr, "usage: make_tnv_data OUTPUT_FOLDER [--trees TREE_FOLDER]\n");
    return 2;
  }
  const std::string texts = argc == 4 ? std::string(argv[3]) + "/" : std::string();
  const std::string out = std::string(argv[1]) + "/";
  bool ok = WriteFile(out + "redeye.dat", kRedEye, sizeof kRedEye - 1);
  ok = WriteBytes(out + "nswtab.dat", BalanceTable()) && ok;
  ok = WriteBytes(out + "cs_ycc_r6.icc", PhotoYccProfile()) && ok;
  for (int i = 0; i <= 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "t00000%02d.tre", i);
    if (!texts.empty() && HasText(texts, i)) continue;
    ok = WriteFile(out + name, kPlaceholderTree, sizeof kPlaceholderTree - 1) && ok;
  }
  return ok ? 0 : 1;
}

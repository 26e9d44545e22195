// make_profiles: writes our ICC profiles into a folder, and optionally the
// damaged copies of them that seed the profile fuzz target.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "our_profiles.h"

namespace {

// Returns true only when every byte was written and fclose succeeded; the file is closed even
// after a short write.
bool WriteFile(const std::filesystem::path& path, const iccw::Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Help (code 0) goes to stdout and errors to stderr; returning the code lets main return
// Usage(...) directly.
int Usage(int code) {
  std::fprintf(code ? stderr : stdout,
               "usage: make_profiles --out FOLDER [--corpus FOLDER]\n"
               "Writes Orv_000.icc to Orv_002.icc, \"monitor generic PC.icc\" and cs_ycc_r6.icc into\n"
               "FOLDER; with --corpus also damaged copies of each for fuzzing.\n"
               "Exit codes: 0 written, 1 a file could not be written, 2 bad arguments.\n");
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, corpus;
  // Each option must be followed by a value, so a trailing "--out" with nothing after it, or any
  // unknown word, ends with exit 2.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help")) return Usage(0);
    if (!std::strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
    else if (!std::strcmp(argv[i], "--corpus") && i + 1 < argc) corpus = argv[++i];
    else return Usage(2);
  }
  if (out.empty()) return Usage(2);

  // Errors of create_directories only land in ec; a folder that could not be made shows up as a
  // failed WriteFile.
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (!corpus.empty()) std::filesystem::create_directories(corpus, ec);
  for (const auto& content : iccw::AllProfileContents()) {
    const iccw::Bytes bytes = iccw::EncodeProfile(content);
    const auto path = std::filesystem::path(out) / content.fileName;
    if (!WriteFile(path, bytes)) {
      std::fprintf(stderr, "make_profiles: cannot write %s\n", path.c_str());
      return 1;
    }
    if (corpus.empty()) continue;
    // Corpus names replace spaces with underscores, e.g. "monitor generic PC.icc" gives the stem
    // "monitor_generic_PC", and the damaged copies are named from the same stem.
    const std::string stem = std::filesystem::path(content.fileName).stem().string();
    std::string safe = stem;
    for (char& c : safe)
      if (c == ' ') c = '_';
    // The undamaged bytes join the corpus beside their variants.
    WriteFile(std::filesystem::path(corpus) / (safe + ".icc"), bytes);
    // The first variant that cannot be written stops the run with exit 1; files already written
    // stay.
    for (const auto& [name, variant] : iccw::CorruptedVariants(safe, bytes)) {
      if (!WriteFile(std::filesystem::path(corpus) / name, variant)) {
        std::fprintf(stderr, "make_profiles: cannot write %s\n", name.c_str());
        return 1;
      }
    }
  }
  return 0;
}

// Fuzzes saved task files: a good one is made at start (tree 9 set up for a
// small photo and saved with its node data); each input damages it (cut
// short, bytes replaced) or, with its first byte odd, is a whole file of its
// own. The file is loaded (TNTaskLoad's path), set up and run: every step
// either fails with a status or works, and nothing is left alive.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/tn_task.h"
#include "foundation/tn_datafiles.h"
#include "foundation/tn_pool.h"
#include "platform/platform.h"

namespace {

const char* const kCommon = "C:\\TNV\\Common\\";
const char* const kImaging = "C:\\TNV\\Imaging\\";
const char* const kToolbox = "C:\\TNV\\Toolbox\\";
const char* const kGood = "C:\\TNV\\good.tre";
const char* const kInput = "C:\\TNV\\input.tre";

std::vector<std::uint8_t> gGood;

void Register(const char* location, const char* folder) {
  platform::setRegistryString(std::string("HKEY_LOCAL_MACHINE\\") + kTNDataLocationKey + location, "", folder);
  platform::makeFolders(folder);
}

void Install(const char* name, const char* folder) {
  std::ifstream in(std::string(TNV_DATA_DIR) + "/" + name, std::ios::binary);
  std::ofstream out(platform::translatePath(std::string(folder) + name), std::ios::binary);
  out << in.rdbuf();
}

std::vector<std::uint8_t> ReadAll(const char* windowsPath) {
  std::ifstream in(platform::translatePath(windowsPath), std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const char* windowsPath, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = platform::openFile(windowsPath, "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

TNImageDesc Photo() {
  TNImageDesc d{};
  d.channels = 3;
  d.width = 40;
  d.height = 30;
  d.precision = 8;
  d.sampleType = 3;
  d.rowsPerTile = 8;
  return d;
}

// Sets up and runs a task on a grey 40 x 30 photo, at most a bounded
// number of strips; outputs past 4 megapixels are only set up.
void Run(TNTask* task) {
  const TNImageDesc in = Photo();
  task->CreateInputImage(in);
  task->SetUp();
  TNImageDesc out{};
  task->GetOutputImageDescription(&out);
  if (std::uint64_t{out.width} * out.height > 4000000 || out.channels == 0 || out.channels > 7) return;
  std::vector<std::uint8_t> input(std::size_t{in.width} * in.height * 3, 128);
  std::vector<std::uint8_t> output(std::size_t{out.width} * out.height * out.channels);
  const std::uint16_t tile = task->GetInputImageRowsPerTile();
  if (tile == 0) return;
  for (std::uint32_t y = 0, steps = 0; steps < 10000; ++steps) {
    if (y < in.height) {
      const std::uint32_t end = std::min<std::uint32_t>(y + tile, in.height);
      TNPixelBlock block{};
      block.channelCount = 3;
      for (int c = 0; c < 3; ++c) {
        block.used[c] = 1;
        block.channel[c] = {input.data() + std::size_t{y} * in.width * 3 + c, 3, 8, 0, 24, int(in.width * 24)};
      }
      task->CopyInPixels(y, end, &block);
      y = end;
    }
    TNRowRange strip{};
    if (task->GetNextStrip(&strip) == 0) {
      if (strip.first == out.height || y >= in.height) return;
      continue;
    }
    TNPixelBlock block{};
    block.channelCount = out.channels;
    for (std::uint32_t c = 0; c < out.channels; ++c) {
      block.used[c] = 1;
      block.channel[c] = {output.data() + std::size_t{strip.first} * out.width * out.channels + c, 3, 8, 0,
                          int(8 * out.channels), int(out.width * out.channels * 8)};
    }
    task->CopyOutPixels(strip.first, strip.end, &block);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char root[] = "/tmp/tnv-fuzz-task-XXXXXX";
  if (!mkdtemp(root)) std::abort();
  platform::setRootFolder(root);
  platform::clearRegistry();
  Register(kTNImagingFilesLocation, kImaging);
  Register(kTNCommonFilesLocation, kCommon);
  Register(kTNToolboxFilesLocation, kToolbox);
  for (const char* name : {"tnv_stat.txt", "cs_ycc_r6.icc"}) Install(name, kCommon);
  for (const char* name : {"nswtab.dat", "redeye.dat"}) Install(name, kImaging);
  Install("t0000009.tre", kToolbox);
  TNCreateLibraryPools();

  TNInstructionRecord record;
  record.inputInMemory = record.outputInMemory = 1;
  record.switches[TN_SW_PRINT_SIZE] = 1;
  record.printSize = {3, 0, 30.0f};
  TNTask* task = CreateTask(record);
  task->CreateInputImage(Photo());
  task->SetUp();
  task->Save(kGood);
  TNObject::Destroy(task);
  gGood = ReadAll(kGood);
  if (gGood.empty()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> file;
  if (size > 0 && (data[0] & 1)) {
    file.assign(data + 1, data + size);
  } else {
    // Bytes 1-4: the length kept; then (offset, value) triples.
    file = gGood;
    if (size >= 5) {
      const std::uint32_t keep = std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8 |
                                 std::uint32_t(data[3]) << 16 | std::uint32_t(data[4]) << 24;
      if (keep < file.size()) file.resize(keep);
    }
    for (std::size_t i = 5; i + 3 <= size && !file.empty(); i += 3)
      file[(std::size_t(data[i]) | std::size_t(data[i + 1]) << 8) % file.size()] = data[i + 2];
  }
  WriteAll(kInput, file.data(), file.size());
  const std::int32_t live = TNObject::LiveCount;
  TNTask* task = nullptr;
  try {
    task = LoadTask(kInput);
    // A saved task may name image files to read and write; only tasks that
    // keep both images in memory are run.
    if (task->Record().inputInMemory == 1 && task->Record().outputInMemory == 1) Run(task);
  } catch (const TNException&) {
  }
  TNObject::DestroyQuietly(task);
  if (TNObject::LiveCount != live) std::abort();
  return 0;
}

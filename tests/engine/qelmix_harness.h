// Test harness of the exported interface: loads libqelmix.so by path the way
// callers do (dlopen, dlsym), and gives each test a fresh root folder with
// the three data folders registered and the library's data files installed.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qelmix.h"
#include "platform/platform.h"
#include "rgb_pixels.h"

// The library, loaded once per program.
class QelmixLibrary {
 public:
  static void* Handle() {
    static void* handle = dlopen(QELMIX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return handle;
  }
  template <class Fn>
  static Fn Get(const char* name) {
    void* lib = Handle();
    return lib ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
  }
  static bool Has(const char* name) { return Handle() && dlsym(Handle(), name); }
};

// Binds an export by its name and pointer type: TN(TNVInitialize)().
#define TN(name) (*Bound<PFN_##name>(#name))

template <class Fn>
Fn Bound(const char* name) {
  Fn fn = QelmixLibrary::Get<Fn>(name);
  if (!fn) {
    ADD_FAILURE() << "libqelmix.so does not export " << name;
    std::abort();
  }
  return fn;
}

class QelmixApiTest : public ::testing::Test {
 protected:
  static constexpr const char* kCommon = "C:\\TNV\\Common\\";
  static constexpr const char* kImaging = "C:\\TNV\\Imaging\\";
  static constexpr const char* kToolbox = "C:\\TNV\\Toolbox\\";

  void SetUp() override {
    ASSERT_NE(QelmixLibrary::Handle(), nullptr) << dlerror();
    char pattern[] = "/tmp/tnv-api-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The library reads the root from the environment, like our own copy of
    // the platform layer does.
    setenv("VIVORA_ROOT", root_.c_str(), 1);
    Register("Common_Files_Location", kCommon);
    Register("Imaging_Files_Location", kImaging);
    Register("Toolbox_Files_Location", kToolbox);
    Install("tnv_stat.txt", kCommon);
    Install("cs_ycc_r6.icc", kCommon);
    Install("redeye.dat", kImaging);
    Install("nswtab.dat", kImaging);
    for (int i = 0; i <= 12; ++i) Install(TreeName(i), kToolbox);
  }

  void TearDown() override {
    unsetenv("VIVORA_ROOT");
    std::filesystem::remove_all(root_);
  }

  static std::string TreeName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "t00000%02d.tre", i);
    return name;
  }

  static void Register(const std::string& location, const std::string& folder) {
    ASSERT_TRUE(platform::setRegistryString(
        "HKEY_LOCAL_MACHINE\\Software\\Kestrin Imaging\\TNV\\1.0\\" + location, "", folder));
    ASSERT_TRUE(platform::makeFolders(folder));
  }
  static void Unregister(const std::string& location) {
    platform::deleteRegistryValue("HKEY_LOCAL_MACHINE\\Software\\Kestrin Imaging\\TNV\\1.0\\" + location, "");
  }

  // The Linux path of a Windows path in the test's root.
  static std::string Local(const std::string& windowsPath) { return platform::translatePath(windowsPath); }

  static void Install(const std::string& name, const std::string& folder) {
    std::filesystem::copy_file(std::string(TNV_DATA_DIR) + "/" + name, Local(folder + name),
                               std::filesystem::copy_options::overwrite_existing);
  }
  static void WriteFile(const std::string& path, const std::string& contents) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  std::string root_;
};

// The printer side's record for a print with image quality off: input and
// output in memory, the print 580 pixels wide (s17, mode 3), no colour
// matching: tree 9.
inline TNInstructions PrintRecord(float width = 580.0f) {
  TNInstructions r{};
  TN(TNTaskInitInstructions)(&r);
  r.inputInMemory = 1;
  r.outputInMemory = 1;
  r.switches[0] = 0;
  r.switches[17] = 1;
  r.printSize.mode = 3;
  r.printSize.edge = 0;
  r.printSize.value = width;
  return r;
}

// A photo-like test picture: smooth shading over a checkerboard of edges.
inline RgbPixels TestPhoto(std::uint32_t w, std::uint32_t h) {
  RgbPixels p(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) {
        const double shade = 128 + 90 * std::sin(x * 0.013 + c) * std::cos(y * 0.021);
        const double edge = ((x / 23 + y / 17) % 2) ? 30 : -30;
        p.Row(y)[3 * x + c] = static_cast<std::uint8_t>(std::clamp(shade + edge, 0.0, 255.0));
      }
  return p;
}

// The description of an RGB picture handed in by tiles of `tileRows` rows,
// without a resolution, as the binding describes its bitmaps.
inline TNImageDesc Described(const RgbPixels& p, std::uint16_t tileRows) {
  TNImageDesc d{};
  d.channels = 3;
  d.width = p.width;
  d.height = p.height;
  d.precision = 8;
  d.sampleType = 3;
  d.rowsPerTile = tileRows;
  return d;
}

// What a run through the exports gave: every status on the way, the strips
// offered, the output and its description.
struct ExportRun {
  std::int32_t status = 0;  // the first failure, or 0
  const char* failedAt = "";
  TNImageDesc output{};
  std::uint16_t inputTileRows = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> strips;
  TNRowRange beforeInput{9, 9};
  std::uint16_t countBeforeInput = 9;
  TNRowRange atEnd{9, 9};
  RgbPixels pixels;
  TNOutputQuality quality{};  // as the task reports it after the strips
};

// A task and a bitmap through the exports in the binding's order: describe
// the input, set up, ask the tiles and the output, then copy tiles in and
// every offered strip out, and remove the task.
inline ExportRun RunTaskThroughExports(TNTaskHandle task, RgbPixels& input, std::uint16_t tileRows) {
  ExportRun run;
  auto failed = [&](std::int32_t status, const char* where) {
    if (status != 0 && run.status == 0) {
      run.status = status;
      run.failedAt = where;
    }
    return status != 0;
  };
  const TNImageDesc in = Described(input, tileRows);
  std::uint16_t count = 0;
  if (!failed(TN(TNTaskCreateInputImage)(task, &in), "TNTaskCreateInputImage") &&
      !failed(TN(TNTaskGetNextStrip)(task, &run.countBeforeInput, &run.beforeInput), "TNTaskGetNextStrip") &&
      !failed(TN(TNTaskSetUp)(task), "TNTaskSetUp") &&
      !failed(TN(TNTaskGetInputImageRowsPerTile)(task, &run.inputTileRows), "TNTaskGetInputImageRowsPerTile") &&
      !failed(TN(TNTaskGetOutputImageDescription)(task, &run.output), "TNTaskGetOutputImageDescription")) {
    run.pixels = RgbPixels(run.output.width, run.output.height);
    std::uint32_t nextIn = 0;
    for (int guard = 0; guard < 1000000 && run.status == 0; ++guard) {
      if (nextIn < input.height) {
        const TNRowRange rows{nextIn, std::min<std::uint32_t>(nextIn + run.inputTileRows, input.height)};
        TNPixelBlock block = input.Block(rows.first);
        if (failed(TN(TNTaskCopyInPixels)(task, &rows, &block), "TNTaskCopyInPixels")) break;
        nextIn = rows.end;
      }
      TNRowRange strip{};
      if (failed(TN(TNTaskGetNextStrip)(task, &count, &strip), "TNTaskGetNextStrip")) break;
      if (count == 0) {
        if (strip.first == run.output.height) {
          run.atEnd = strip;
          break;
        }
        // Every input row is in and nothing is offered: the task is stuck.
        if (nextIn >= input.height && failed(-1, "TNTaskGetNextStrip (no rows offered)")) break;
        continue;
      }
      run.strips.emplace_back(strip.first, strip.end);
      TNPixelBlock block = run.pixels.Block(strip.first);
      failed(TN(TNTaskCopyOutPixels)(task, &strip, &block), "TNTaskCopyOutPixels");
    }
  }
  if (run.status == 0) failed(TN(TNTaskGetOutputImageQuality)(task, &run.quality), "TNTaskGetOutputImageQuality");
  failed(TN(TNTaskRemove)(task), "TNTaskRemove");
  return run;
}

// The same for a task created from `record`.
inline ExportRun RunThroughExports(const TNInstructions& record, RgbPixels& input, std::uint16_t tileRows) {
  TNTaskHandle task = nullptr;
  if (const std::int32_t status = TN(TNTaskCreate)(&task, &record)) {
    ExportRun run;
    run.status = status;
    run.failedAt = "TNTaskCreate";
    return run;
  }
  return RunTaskThroughExports(task, input, tileRows);
}

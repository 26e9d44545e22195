// The printer side's byte movers against memcpy of the same bytes: a page
// bitmap split into the printer image's colour lines, and the printer image
// written to the port in 0xA5 frames (to /dev/null, and to the emulator as a
// whole image command).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "emulator/printer_image.h"
#include "platform/platform.h"
#include "printer/dib.h"
#include "printer/log.h"
#include "printer/output_image.h"

namespace {

constexpr int kW = COutputImage::kSegment;
constexpr int kH = COutputImage::kLines;

std::unique_ptr<CDib> page() {
  BITMAPINFOHEADER h{};
  h.biWidth = kW;
  h.biHeight = kH;
  auto dib = std::make_unique<CDib>(h, kH, kW);
  for (int i = 0; i < dib->GetImageSize(); ++i) dib->GetBits()[i] = static_cast<BYTE>(i * 7);
  return dib;
}

// One page: each bitmap row (blue, green, red pixels) becomes a green, a red
// and a blue printer line.
void toPrinterLines(CDib& dib, COutputImage& image) {
  BYTE planes[3][kW];
  for (int y = 0; y < kH; ++y) {
    const BYTE* p = dib.GetPixelAddress(0, y);
    for (int x = 0; x < kW; ++x, p += 3) {
      planes[2][x] = p[0];
      planes[0][x] = p[1];
      planes[1][x] = p[2];
    }
    image.writeGreenLine(planes[0], kW, y, 1);
    image.writeRedLine(planes[1], kW, y, 1);
    image.writeBlueLine(planes[2], kW, y, 1);
  }
}

void BM_BitmapToPrinterLines(benchmark::State& state) {
  auto dib = page();
  COrvane device(1);
  COutputImage image(MODULE_IMAGE, 0, &device);
  for (auto _ : state) {
    toPrinterLines(*dib, image);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dib->GetImageSize()));
}
BENCHMARK(BM_BitmapToPrinterLines);

void BM_MemcpyPage(benchmark::State& state) {
  auto dib = page();
  std::vector<BYTE> out(static_cast<std::size_t>(dib->GetImageSize()));
  for (auto _ : state) {
    std::memcpy(out.data(), dib->GetBits(), out.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_MemcpyPage);

void BM_FramedPortWrite(benchmark::State& state) {
  setenv("VIVORA_LPT1", "/dev/null", 1);
  COrvane device(1);
  if (!device.open(1)) {
    state.SkipWithError("cannot open /dev/null as LPT1");
    return;
  }
  std::vector<BYTE> image(COutputImage::kBufferSize, 0x3C);
  for (auto _ : state) {
    if (device.write(image.data(), static_cast<int>(image.size())) != static_cast<int>(image.size())) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_FramedPortWrite)->Unit(benchmark::kMicrosecond);

void BM_MemcpyPrinterImage(benchmark::State& state) {
  std::vector<BYTE> image(COutputImage::kBufferSize, 0x3C), out(COutputImage::kBufferSize);
  for (auto _ : state) {
    std::memcpy(out.data(), image.data(), image.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_MemcpyPrinterImage)->Unit(benchmark::kMicrosecond);

// The whole image command against the emulator: frames over the socket, the
// emulator's parse and decode, and the reply.
void BM_ImageSendToEmulator(benchmark::State& state) {
  const std::string socket = platform::rootFolder() + "/bench-lpt1.sock";
  emu::EmulatorOptions options;
  options.socketPath = socket;
  options.transcriptLimit = 1000;
  emu::Emulator emulator(options);
  std::string error;
  if (!emulator.start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  emulator.addModule(std::make_unique<emu::ImageDataModule>());
  setenv("VIVORA_LPT1", ("unix:" + socket).c_str(), 1);
  COrvane device(1);
  for (auto _ : state) {
    COutputImage image(MODULE_IMAGE, 0, &device);
    if (!image.send()) {
      state.SkipWithError("send failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(COutputImage::kBufferSize));
  emulator.stop();
}
BENCHMARK(BM_ImageSendToEmulator)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  // Keep the log's files out of the user's own root.
  char tmpl[] = "/tmp/vivora-bench-bitmap-XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (!root) return 1;
  platform::setRootFolder(root);
  theLog.close();
  theLog.open();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  theLog.close();
  const std::string cmd = std::string("rm -rf '") + root + "'";
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}

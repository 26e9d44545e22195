// What a host sends the emulator is outside input: any byte stream on a
// connection must parse without harm, every read must get an answer no
// larger than asked, and the printer must answer a ping afterwards.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "emulator/emu_printer.h"
#include "emulator/frame_parser.h"
#include "emulator/record_reader.h"

namespace {

struct Connection : emu::RecordReader::Sink, emu::FrameParser::Sink {
  explicit Connection(emu::EmuPrinter& p) : printer(p) {}
  void onWriteBytes(const std::uint8_t* d, std::size_t n) override { frames.feed(d, n, *this); }
  void onRead(std::uint32_t n) override {
    if (printer.onRead(1, n).size() > n) std::abort();
  }
  void onReset() override { printer.onReset(1); }
  void onFrame(std::uint8_t type, const std::uint8_t* p, std::size_t n) override {
    if (n + 1 > emu::kMaxFrameLength) std::abort();
    printer.onFrame(1, type, p, n);
  }
  void onBadFrame(const std::string&, const std::uint8_t*, std::size_t) override {}

  emu::EmuPrinter& printer;
  emu::FrameParser frames;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  emu::Transcript transcript(64);
  emu::EmuPrinter printer(transcript);
  printer.installDefaultModules();
  Connection c(printer);
  emu::RecordReader reader;
  // Split the stream where its first byte says, to exercise partial records.
  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  if (reader.feed(data, cut, c)) reader.feed(data + cut, size - cut, c);

  printer.onReset(2);
  const std::uint8_t ping[8] = {0x80, 0x88, 0x01, 0, 0, 0, 0, 0};
  printer.onFrame(2, 0x50, ping, sizeof ping);
  const std::vector<std::uint8_t> reply = printer.onRead(2, 12);
  if (reply.size() != 12 || reply[6] != emu::STATUS_SUCCESS) std::abort();
  return 0;
}

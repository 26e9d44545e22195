// Job streams through OrvMonWritePort against the emulated printer and the
// stand-in image-quality library: escapes, pages assembled across any write
// boundary (straight and turned), printing with copies, preview, and the
// faults a driver or a spooler can produce.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "job_parser.h"
#include "job_writer.h"
#include "monitor_fixture.h"
#include "printer/image.h"

namespace {

using vivora_job::Page;

constexpr int kW = 580;
constexpr int kH = 480;

// Byte b of pixel x in memory row m (bottom-up) of a page; `seed` tells
// pages apart.
BYTE level(int x, int m, int b, int seed) { return static_cast<BYTE>(x * (b + 1) + m * (7 - 2 * b) + seed * (b + 3)); }

Page makePage(int width, int height, int seed) {
  Page page;
  page.width = width;
  page.height = height;
  const std::size_t stride = Page::strideOf(width);
  page.bits.assign(stride * height, 0xEE); // padding stands out if copied as pixels
  for (int m = 0; m < height; ++m)
    for (int x = 0; x < width; ++x)
      for (int b = 0; b < 3; ++b) page.bits[m * stride + 3 * x + b] = level(x, m, b, seed);
  return page;
}

// The bitmap a page becomes when turned: source pixel i of memory row j
// lands in memory row i, column (source height - 1 - j).
std::vector<BYTE> turned(const Page& page) {
  const int w = page.height, h = page.width;
  const std::size_t stride = Page::strideOf(w), srcStride = Page::strideOf(page.width);
  std::vector<BYTE> out(stride * h, 0);
  for (int j = 0; j < page.height; ++j)
    for (int i = 0; i < page.width; ++i)
      for (int b = 0; b < 3; ++b) out[i * stride + 3 * (w - 1 - j) + b] = page.bits[j * srcStride + 3 * i + b];
  return out;
}

std::vector<BYTE> bitsOf(const CImage& image) {
  const CDib* dib = image.getDib();
  return std::vector<BYTE>(dib->GetBits(), dib->GetBits() + dib->GetImageSize());
}

// Chunk sizes for a write loop: the size of the write starting at `at`.
using Chunking = std::function<std::size_t(std::size_t at)>;

vivora_job::Faults withFault(bool vivora_job::Faults::*flag) {
  vivora_job::Faults faults;
  faults.*flag = true;
  return faults;
}

class JobStreamTest : public MonitorTest {
 protected:
  void SetUp() override {
    setenv("VIVORA_LIBDIR", STANDIN_DIR, 1);
    MonitorTest::SetUp();
    if (HasFatalFailure()) return;
    installTestLuts();
    port = openPort();
    ASSERT_NE(port, nullptr);
  }

  void start() {
    ASSERT_TRUE(startDoc(port));
    platform::clearShownMessageBoxes();
  }

  // Writes `job` in the chunks `chunking` asks for; every write must take
  // its whole buffer and succeed.
  void write(const std::vector<BYTE>& job, const Chunking& chunking) {
    for (std::size_t at = 0; at < job.size();) {
      const DWORD n = static_cast<DWORD>(std::min(std::max<std::size_t>(chunking(at), 1), job.size() - at));
      std::vector<BYTE> chunk(job.begin() + at, job.begin() + at + n); // nothing beyond may be read
      DWORD written = 0;
      ASSERT_TRUE(monitor.pfnWritePort(port, chunk.data(), n, &written)) << "at " << at;
      ASSERT_EQ(written, n);
      at += n;
    }
  }
  void write(const std::vector<BYTE>& job, std::size_t chunk = 1u << 24) {
    write(job, [chunk](std::size_t) { return chunk; });
  }
  void writeBytes(std::initializer_list<int> bytes) {
    std::vector<BYTE> v;
    for (int b : bytes) v.push_back(static_cast<BYTE>(b));
    write(v);
  }

  std::vector<emu::PrinterImage> received() {
    return onModule<emu::ImageLutModule>(129, [](emu::ImageLutModule& m) { return m.pages(); });
  }
  std::vector<unsigned> boxTypes() {
    std::vector<unsigned> out;
    for (const auto& b : boxes()) out.push_back(b.type);
    return out;
  }

  IniPort* port = nullptr;
};

// A printed landscape page (bitmap `bits`, kW x kH) is laid down from its last
// memory row; blue, green and red each in their plane.
void expectPrinted(const emu::PrinterImage& page, const std::vector<BYTE>& bits) {
  ASSERT_TRUE(page.marginsClear);
  const std::vector<std::uint8_t>* planes[3] = {&page.blue, &page.green, &page.red};
  const std::size_t stride = Page::strideOf(kW);
  for (int b = 0; b < 3; ++b)
    for (int r = 0; r < kH; ++r)
      for (int x = 0; x < kW; ++x)
        ASSERT_EQ((*planes[b])[r * kW + x], bits[(kH - 1 - r) * stride + 3 * x + b])
            << "byte " << b << " line " << r << " pixel " << x;
}

// One-byte writes where the stream has structure (escapes, headers, page
// ends) and large odd ones through the pixels.
Chunking oneByteAtStructure(const std::vector<BYTE>& job, std::size_t firstPageEnd) {
  return [&job, firstPageEnd](std::size_t at) -> std::size_t {
    const bool structure = at < 96 || (at + 64 > firstPageEnd && at < firstPageEnd + 96) || at + 96 > job.size();
    return structure ? 1 : 4093;
  };
}

Chunking randomOdd(unsigned seed) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng](std::size_t) -> std::size_t {
    const std::size_t n = (*rng)() % 4 == 0 ? (*rng)() % 64 : 1000 + (*rng)() % 9000;
    return n | 1;
  };
}

TEST_F(JobStreamTest, TwoPageJobPrintsThreeFilmsUnderAnyChunking) {
  Page first = makePage(kW, kH, 1);
  Page second = makePage(kH, kW, 2); // portrait as rendered: 480 wide, 580 high
  second.portrait = true;
  second.copies = 2;
  const std::vector<BYTE> job = vivora_job::writeJob({first, second});
  const std::size_t firstPageEnd = vivora_job::writeJob({first}).size() - 2; // without End Doc
  const std::vector<BYTE> secondTurned = turned(second);

  const std::pair<const char*, Chunking> chunkings[] = {
      {"one byte at the structure", oneByteAtStructure(job, firstPageEnd)},
      {"random odd sizes", randomOdd(7)},
      {"one buffer", [](std::size_t) { return std::size_t{1} << 24; }},
  };
  for (const auto& [name, chunking] : chunkings) {
    SCOPED_TRACE(name);
    const unsigned printsBefore = prints();
    start();
    write(job, chunking);
    EXPECT_EQ(port->parseState, PARSE_ESCAPES);
    EXPECT_EQ(port->carryLength, 0u);
    EXPECT_FALSE(port->JobFlags & JOB_ABORTED);
    ASSERT_TRUE(monitor.pfnEndDocPort(port));
    EXPECT_EQ(prints() - printsBefore, 3u) << "one film of page 1, two of page 2";
    EXPECT_TRUE(boxes().empty());
    const auto pages = received();
    ASSERT_GE(pages.size(), 2u);
    expectPrinted(pages[pages.size() - 2], first.bits);
    expectPrinted(pages.back(), secondTurned);
  }
}

TEST_F(JobStreamTest, PagesAreAssembledAcrossEveryWriteBoundary) {
  // Odd sizes, so lines carry padding that a write may end inside.
  struct Case {
    int width, height;
    bool portrait, preview;
  } cases[] = {{5, 3, false, false}, {5, 3, true, false}, {7, 2, true, false}, {5, 3, true, true}};
  for (const Case& c : cases) {
    for (std::size_t chunk : {1, 2, 3, 5, 11, 1000}) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.portrait ? " portrait" : "")
                                      << (c.preview ? " preview" : "") << " chunk " << chunk);
      Page page = makePage(c.width, c.height, 3);
      page.portrait = c.portrait;
      page.preview = c.preview;
      std::vector<BYTE> job = vivora_job::writeJob({page});
      job.resize(job.size() - 4); // up to the pixels: no End Page, no print
      start();
      write(job, chunk);
      ASSERT_EQ(port->parseState, PARSE_END_ESCAPES);
      ASSERT_TRUE(port->image);
      const bool turnNow = c.portrait && !c.preview;
      const CDib* dib = port->image->getDib();
      EXPECT_EQ(dib->GetWidth(), turnNow ? c.height : c.width);
      EXPECT_EQ(dib->GetHeight(), turnNow ? c.width : c.height);
      EXPECT_EQ(port->image->getTurnBeforeSending(), c.portrait && c.preview ? 1 : 0);
      EXPECT_EQ(bitsOf(*port->image), turnNow ? turned(page) : page.bits);
      ASSERT_TRUE(monitor.pfnEndDocPort(port));
    }
  }
}

TEST_F(JobStreamTest, EscapesSetTheJobOptions) {
  struct Case {
    std::vector<int> bytes;
    int copies, intensity, film;
    DWORD flags;
  } cases[] = {
      {{ESC, 0x10, '7', ESC, 0x0C}, 7, 2, 0, JOB_FIRST_PAGE},
      {{ESC, 0x10, '1', '2', ESC, 0x0D}, 12, 2, 0, JOB_FIRST_PAGE},
      {{ESC, 0x10, '0', ESC, 0x0D}, 0, 2, 0, JOB_FIRST_PAGE},
      {{ESC, 0x10, 'x', ESC, 0x0D}, 1, 2, 0, JOB_FIRST_PAGE},  // no digit: count kept
      {{ESC, 0x29, 0x03}, 1, 3, 0, JOB_FIRST_PAGE},
      {{ESC, 0x29, ESC}, 1, 27, 0, JOB_FIRST_PAGE},            // the parameter is raw
      {{ESC, 0x2B, ESC, 0x2C}, 1, 2, 2, JOB_FIRST_PAGE},
      {{ESC, 0x05, ESC, ESC, 0x2B}, 1, 2, 1, JOB_FIRST_PAGE},  // 0x00-0x08 take one ignored byte
      {{ESC, 0x09, ESC, 0x0E, ESC, 0x25, ESC, 0x27}, 1, 2, 0,
       JOB_FIRST_PAGE | JOB_DOC_OPEN | JOB_PORTRAIT | JOB_TNV | JOB_PREVIEW},
      {{ESC, 0x0E, ESC, 0x0F, ESC, 0x25, ESC, 0x26, ESC, 0x27, ESC, 0x28, ESC, 0x09, ESC, 0x0B}, 1, 2, 0,
       JOB_FIRST_PAGE},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bytes(c.bytes.begin(), c.bytes.end());
    // Split at every position: a command cut in two is finished by the next write.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
      SCOPED_TRACE(testing::Message() << "case " << (&c - cases) << " split " << split);
      start();
      write({bytes.begin(), bytes.begin() + split});
      write({bytes.begin() + split, bytes.end()});
      EXPECT_EQ(port->copyCount, c.copies);
      EXPECT_EQ(port->intensity, c.intensity);
      EXPECT_EQ(port->filmType, c.film);
      EXPECT_EQ(port->JobFlags, c.flags);
      EXPECT_EQ(port->parseState, PARSE_ESCAPES);
      EXPECT_TRUE(boxes().empty());
      ASSERT_TRUE(monitor.pfnEndDocPort(port));
    }
  }
}

TEST_F(JobStreamTest, CopyCountDirectlyReadsThroughParseEscapes) {
  start();
  const BYTE bytes[] = {ESC, 0x10, '4', ESC, 0x0C, ESC, 0x10, '9'};
  // Stops after End Page, and before a count whose look-ahead is missing.
  EXPECT_EQ(ParseEscapes(port, bytes, sizeof bytes), 5u);
  EXPECT_EQ(port->copyCount, 4);
  EXPECT_EQ(ParseEscapes(port, bytes + 5, 3), 0u);
  EXPECT_EQ(port->copyCount, 4);
  const BYTE noEsc[] = {'P', 'R'};
  EXPECT_EQ(ParseEscapes(port, noEsc, sizeof noEsc), 0u);
}

// A portrait page shown in the preview and the landscape page after it.
struct PreviewJob {
  PreviewJob() {
    page.portrait = true;
    page.preview = true;
    job = vivora_job::writeJob({page, next});
    pixelsEnd = vivora_job::writeJob({page}).size() - 4; // before End Page and End Doc
  }
  Page page = makePage(kH, kW, 4);
  Page next = makePage(kW, kH, 5);
  std::vector<BYTE> job;
  std::size_t pixelsEnd;
};

TEST_F(JobStreamTest, PortraitPageWithPreviewIsTurnedWhenSent) {
  const PreviewJob j;
  platform::setScript({"33001"}); // Print
  start();
  write({j.job.begin(), j.job.begin() + j.pixelsEnd});
  ASSERT_TRUE(port->image);
  EXPECT_EQ(port->image->getDib()->GetWidth(), kH);
  EXPECT_EQ(port->image->getDib()->GetHeight(), kW);
  EXPECT_EQ(port->image->getTurnBeforeSending(), 1);
  EXPECT_EQ(bitsOf(*port->image), j.page.bits) << "assembled as it came";
  write({j.job.begin() + j.pixelsEnd, j.job.end()}, 4096);
  EXPECT_EQ(prints(), 2u);
  EXPECT_TRUE(boxes().empty());
  const auto pages = received();
  ASSERT_GE(pages.size(), 2u);
  expectPrinted(pages[pages.size() - 2], turned(j.page));
  expectPrinted(pages.back(), j.next.bits);
}

TEST_F(JobStreamTest, CancelledPreviewDropsTheRestOfTheJob) {
  const PreviewJob j;
  theLog.setLevel(LOG_DEBUG7, true);
  // Films left in the pack, as the printer counts them and as the preview shows them.
  for (auto [films, shown] : {std::pair{3, 3}, std::pair{12, 10}}) {
    SCOPED_TRACE(films);
    ASSERT_TRUE(emulator->setMemory(MODULE_NV_RAM, 44, {static_cast<std::uint8_t>(films)}));
    platform::setScript({"33002"}); // Cancel
    start();
    write({j.job.begin(), j.job.begin() + j.pixelsEnd + 2});
    EXPECT_EQ(port->JobFlags, JOB_ABORTED);
    EXPECT_NE(sequenceLog().find(formatString("filmCount = %d", shown)), std::string::npos);
    const CImage* page = port->image.get();
    write({j.job.begin() + j.pixelsEnd + 2, j.job.end()}, 4096);
    EXPECT_EQ(port->image.get(), page) << "the next page header was not parsed";
    EXPECT_EQ(prints(), 0u);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(GetLastError(), 0u);
    ASSERT_TRUE(monitor.pfnEndDocPort(port));
  }
  theLog.setLevel(LOG_DEBUG7, false);
}

TEST_F(JobStreamTest, CorruptedHeaderEndsTheJobWithAnOkOnlyMessage) {
  const std::vector<BYTE> job = vivora_job::writeJob({makePage(kW, kH, 1)}, withFault(&vivora_job::Faults::badHeader));
  start();
  write(job, 4096);
  EXPECT_EQ(boxTypes(), (std::vector<unsigned>{0x10010})) << "software problem, OK only";
  EXPECT_EQ(boxes()[0].text, text(IDS_SOFTWARE_PROBLEM));
  EXPECT_TRUE(port->JobFlags & JOB_ABORTED);
  EXPECT_EQ(port->parseState, PARSE_ESCAPES);
  EXPECT_FALSE(port->image);
  EXPECT_EQ(prints(), 0u);
  ASSERT_TRUE(monitor.pfnEndDocPort(port));
  // The next job starts afresh.
  start();
  write(vivora_job::writeJob({makePage(kW, kH, 1)}));
  EXPECT_EQ(prints(), 1u);
}

TEST_F(JobStreamTest, HeaderWhoseSizesDoNotFitIsRefusedBeforeAnyPixel) {
  struct Case {
    const char* what;
    int width, height, bytesPerLine;
  } cases[] = {
      {"zero width", 0, 10, 0},
      {"zero height", 10, 0, 32},
      {"lines too short", 10, 10, 30},
      {"lines longer than the bitmap's", 10, 10, 36},
      {"over the size limit", 21844, 0xFFFF, 65532},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    std::vector<BYTE> job = {ESC, 0x0A, 'P', 'R',
                             static_cast<BYTE>(c.width), static_cast<BYTE>(c.width >> 8),
                             static_cast<BYTE>(c.height), static_cast<BYTE>(c.height >> 8),
                             static_cast<BYTE>(c.bytesPerLine), static_cast<BYTE>(c.bytesPerLine >> 8)};
    job.resize(2 + kPageHeaderSize, 0);
    job.resize(job.size() + 4000, 0x77);
    write(job);
    EXPECT_EQ(boxTypes(), (std::vector<unsigned>{0x10010}));
    EXPECT_TRUE(port->JobFlags & JOB_ABORTED);
    EXPECT_FALSE(port->image) << "no bitmap made";
    ASSERT_TRUE(monitor.pfnEndDocPort(port));
  }
}

TEST_F(JobStreamTest, StrayByteBetweenPagesIsSkipped) {
  const std::vector<BYTE> job =
      vivora_job::writeJob({makePage(kW, kH, 1), makePage(kW, kH, 2)}, withFault(&vivora_job::Faults::strayByte));
  start();
  write(job, 4096);
  EXPECT_EQ(prints(), 2u);
  EXPECT_TRUE(boxes().empty());
  EXPECT_FALSE(port->JobFlags & JOB_ABORTED);
}

TEST_F(JobStreamTest, HeaderSplitAcrossWritesIsJoined) {
  for (std::size_t chunk : {64, 4096}) {
    SCOPED_TRACE(chunk);
    const unsigned before = prints();
    vivora_job::Faults split;
    split.splitHeaderChunk = chunk;
    const std::vector<BYTE> job = vivora_job::writeJob({makePage(kW, kH, 1), makePage(kW, kH, 2)}, split);
    start();
    write(job, chunk);
    EXPECT_EQ(prints() - before, 2u);
    EXPECT_TRUE(boxes().empty());
    ASSERT_TRUE(monitor.pfnEndDocPort(port));
  }
}

// A job cut inside a page prints nothing of it, and the error log names the
// job and how much of the page came; a job cut between pages says nothing.
TEST_F(JobStreamTest, TruncatedJobPrintsNothingAndTheNextJobPrints) {
  const std::vector<BYTE> whole = vivora_job::writeJob({makePage(kW, kH, 1)});
  const std::size_t pixels = Page::strideOf(kW) * kH, headerAt = whole.size() - 4 - pixels - kPageHeaderSize;
  const std::string pixelCount = std::to_string(pixels);
  const struct Case {
    std::size_t cut;
    std::string logged;  // after "Job 7 ended inside a page, not printed: "
  } cases[] = {
      {whole.size() - 4, "all " + pixelCount + " pixel bytes, no End Page"},
      {whole.size() - 20, std::to_string(pixels - 16) + " of " + pixelCount + " pixel bytes"},
      {headerAt + 20, "20 of 32 header bytes"},
      {headerAt, "0 of 32 header bytes"},
      {3, ""},
      {6, ""},
  };
  const std::string errorLog = platform::translatePath("C:\\WINDOWS\\TEMP\\err000.txt");
  const auto lines = [&errorLog] {
    std::ifstream in(errorLog);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.find("ended inside a page") != std::string::npos) out.push_back(line);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    const std::size_t before = lines().size();
    start();
    write({whole.begin(), whole.begin() + c.cut}, 4096);
    ASSERT_TRUE(monitor.pfnEndDocPort(port));
    const std::vector<std::string> logged = lines();
    ASSERT_EQ(logged.size(), before + (c.logged.empty() ? 0 : 1));
    if (!c.logged.empty()) {
      EXPECT_NE(logged.back().find("Job 7 ended inside a page, not printed: " + c.logged), std::string::npos)
          << logged.back();
    }
  }
  EXPECT_EQ(prints(), 0u);
  EXPECT_TRUE(boxes().empty());
  start();
  write(whole, 4096);
  ASSERT_TRUE(monitor.pfnEndDocPort(port));
  EXPECT_EQ(prints(), 1u);
  EXPECT_EQ(lines().size(), 4u) << "a whole job logs no cut page";
}

TEST_F(JobStreamTest, WriteOutsideAJobIsRefusedButTakesTheBuffer) {
  BYTE data[] = {ESC, 0x09};
  DWORD written = 0;
  EXPECT_TRUE(monitor.pfnWritePort(port, data, sizeof data, &written));
  EXPECT_EQ(written, sizeof data);
  EXPECT_EQ(boxTypes(), (std::vector<unsigned>{0x10010}));
}

// The driver stand-in's BMP reader: rows come out top row first whatever
// the file's order; files it cannot carry are refused with a reason.
TEST(JobWriter, ReadsBottomUpAndTopDownFilesAndRefusesOthers) {
  const std::string path = testing::TempDir() + "/job_writer_page.bmp";
  // A 2 x 2 file: rows "A" (memory row 0) and "B", 8 bytes each with padding.
  auto file = [](int height, int bits, std::size_t pixelBytes) {
    std::vector<BYTE> f(54 + pixelBytes, 0);
    auto put32 = [&f](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) f[at + i] = static_cast<BYTE>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, static_cast<std::uint32_t>(f.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 2);
    put32(22, static_cast<std::uint32_t>(height));
    f[26] = 1;
    f[28] = static_cast<BYTE>(bits);
    for (std::size_t i = 0; i < pixelBytes; ++i) f[54 + i] = i < 8 ? 'A' : 'B';
    return f;
  };
  auto read = [&path](const std::vector<BYTE>& bytes, Page* page, std::string* error) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return vivora_job::readBmp(path, page, error);
  };
  Page page;
  std::string error;
  ASSERT_TRUE(read(file(2, 24, 16), &page, &error)) << error;
  EXPECT_EQ(page.width, 2);
  EXPECT_EQ(page.bits, (std::vector<BYTE>{'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'}))
      << "a bottom-up file's last row is the job's first";
  ASSERT_TRUE(read(file(-2, 24, 16), &page, &error)) << error;
  EXPECT_EQ(page.height, 2);
  EXPECT_EQ(page.bits[0], 'A') << "a top-down file's rows keep their order";
  EXPECT_FALSE(read(file(2, 8, 16), &page, &error));
  EXPECT_FALSE(read(file(2, 24, 15), &page, &error)) << "pixel data short by a byte";
  std::vector<BYTE> notBmp = file(2, 24, 16);
  notBmp[0] = 'X';
  EXPECT_FALSE(read(notBmp, &page, &error));
  EXPECT_NE(error.find("not a BMP"), std::string::npos);
}

// Headers whose sizes the file cannot hold are refused before any memory
// is taken for them (a 4 GB picture once took 37 s to refuse).
TEST(JobWriter, LyingHeadersAreRefusedAtOnce) {
  const std::string path = testing::TempDir() + "/job_writer_lying.bmp";
  struct Case {
    const char* name;
    std::int32_t width, height;
    std::uint32_t offset;
  } cases[] = {
      {"21844 x 65535 in 70 bytes", 21844, 65535, 54},
      {"top-down 21844 x 65535", 21844, -65535, 54},
      {"pixels past the end", 2, 2, 0xFFFFFF00u},
      {"one row short", 4, 5, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> f(70, 0);
    auto put32 = [&f](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) f[at + i] = static_cast<BYTE>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, 70);
    put32(10, c.offset);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(c.width));
    put32(22, static_cast<std::uint32_t>(c.height));
    f[26] = 1;
    f[28] = 24;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), f.size());
    Page page;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(vivora_job::readBmp(path, &page, &error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_NE(error.find("short"), std::string::npos) << error;
  }
}

} // namespace

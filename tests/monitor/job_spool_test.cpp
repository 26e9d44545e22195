// The whole road as it runs on a machine: vivora-job writes a job from photo
// files, vivora-spool feeds it to libkorvmon.so in a process of its own, and
// the emulated printer prints it. The programs run from a folder of their
// own that holds the stand-in image-quality library, so the images go
// through it whatever else the build holds.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "emulator/lut_file.h"
#include "film_model.h"
#include "job_writer.h"
#include "monitor_fixture.h"
#include "print_model.h"

namespace {

namespace fs = std::filesystem;

class JobSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vivora-jobspool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    platform::setRootFolder(root);
    installTestLuts();
    platform::setRootFolder("");
    bin = root + "/bin";
    fs::create_directories(bin);
    for (const char* file : {VIVORA_SPOOL, KORVMON_LIBRARY, LANGUAGE_LIBRARY, STANDIN_LIBRARY})
      fs::copy_file(file, bin + "/" + fs::path(file).filename().string());
    emu::EmulatorOptions options;
    options.socketPath = root + "/lpt1.sock";
    emulator = std::make_unique<emu::Emulator>(options);
    installPrinter(*emulator, script);
    std::string error;
    ASSERT_TRUE(emulator->start(&error)) << error;
    ASSERT_EQ(run("'" VIVORA_MAKE_PHOTO "' '" + root + "/landscape.bmp'"), 0) << output;
    ASSERT_EQ(run("'" VIVORA_MAKE_PHOTO "' --size 480x580 '" + root + "/portrait.bmp'"), 0) << output;
  }
  void TearDown() override {
    emulator->stop();
    fs::remove_all(root);
  }

  int run(const std::string& command) {
    const std::string cmd = "env VIVORA_ROOT='" + root + "' VIVORA_LPT1='unix:" + root +
                            "/lpt1.sock' VIVORA_CLOCK=virtual VIVORA_ANSWERS= VIVORA_MSGBOX_LOG='" + root +
                            "/boxes.txt' " + command + " 2>&1";
    output.clear();
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Runs `command` as run() does and gives its peak resident memory in KiB.
  // A process forked from this one would start with this one's memory as
  // its peak, so sh starts it in the background and leaves it to this
  // process, a subreaper for the while, to reap.
  int runMeasured(const std::string& command, long* peakKiB) {
    const std::string out = root + "/measured.txt", pidFile = root + "/measured.pid";
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const int started = run("sh -c \"" + command + " >'" + out + "' 2>&1 & echo \\$! >'" + pidFile + "'\"");
    pid_t pid = -1;
    std::ifstream(pidFile) >> pid;
    int status = 0;
    rusage usage{};
    const bool reaped = started == 0 && pid > 0 && wait4(pid, &status, 0, &usage) == pid;
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    std::ifstream in(out);
    output.assign(std::istreambuf_iterator<char>(in), {});
    if (!reaped) return -1;
    *peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Writes the job with vivora-job and prints it with vivora-spool.
  int print(const std::string& jobOptions, int chunk) {
    const std::string job = root + "/job.bin";
    if (run("'" VIVORA_JOB "' -o '" + job + "' " + jobOptions) != 0) return -1;
    return run("'" + bin + "/vivora-spool' --chunk " + std::to_string(chunk) + " '" + job + "'");
  }
  std::string boxes() {
    std::ifstream in(root + "/boxes.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  unsigned prints() {
    unsigned n = 0;
    emulator->withPrinter([&](emu::EmuPrinter& p) { n = static_cast<emu::ImageLutModule*>(p.module(129))->prints(); });
    return n;
  }
  // The pages the printer has printed, in order.
  std::vector<emu::PrinterImage> printedPages() {
    std::vector<emu::PrinterImage> out;
    emulator->withPrinter([&](emu::EmuPrinter& p) { out = static_cast<emu::ImageLutModule*>(p.module(129))->pages(); });
    return out;
  }

  std::string root, bin, output;
  PingScript script;
  std::unique_ptr<emu::Emulator> emulator;
};

TEST_F(JobSpoolTest, TwoPageJobPrintsThreeFilms) {
  const std::string pages = "'" + root + "/landscape.bmp' --portrait --copies 2 '" + root + "/portrait.bmp'";
  ASSERT_EQ(print(pages, 777), 0) << output;
  EXPECT_EQ(output.find("FALSE"), std::string::npos) << output;
  EXPECT_EQ(prints(), 3u) << output << boxes();
  EXPECT_EQ(boxes(), "");
}

TEST_F(JobSpoolTest, FaultyJobsAreTakenWholeAndReportedWithOkOnly) {
  const std::string page = "'" + root + "/landscape.bmp' ";
  ASSERT_EQ(print(page + page + "--stray-byte --split-header 4096", 4096), 0) << output;
  EXPECT_EQ(prints(), 2u) << boxes();
  EXPECT_EQ(boxes(), "");
  ASSERT_EQ(print(page + page + "--bad-header", 4096), 0) << output;
  EXPECT_EQ(output.find("FALSE"), std::string::npos) << output;
  EXPECT_EQ(prints(), 2u) << "nothing of the faulty job printed";
  EXPECT_NE(boxes().find("\t65552\t"), std::string::npos) << boxes();
}

// A job whose file comes short of the size it had when the job started,
// shrunk by another process or failing to read, is cut short: the run fails
// and names the job with the bytes and the whole pages sent, and the page it
// stopped inside does not print. The next job prints as usual.
TEST_F(JobSpoolTest, JobCutShortFailsAndPrintsOnlyItsWholePages) {
  ASSERT_EQ(run("'" VIVORA_MAKE_PHOTO "' --size 58x48 '" + root + "/small.bmp'"), 0) << output;
  const std::string small = "'" + root + "/small.bmp' ", job = root + "/job.bin", next = root + "/next.bin";
  const std::string writeJob = "'" VIVORA_JOB "' -o '" + job + "' " + small + small + small + small;
  ASSERT_EQ(run(writeJob), 0) << output;
  ASSERT_EQ(run("'" VIVORA_JOB "' -o '" + next + "' " + small), 0) << output;
  // Start Doc, four pages of one size, End Doc; cut inside page 3.
  const std::uintmax_t size = fs::file_size(job), page = (size - 4) / 4, cut = 2 + 2 * page + page / 2;
  const std::string spool = "'" + bin + "/vivora-spool' --chunk 4096 '" + job + "' '" + next + "'";
  const std::string cutShort = "vivora-spool: job 1 (" + job + ") cut short: " + std::to_string(cut) + " of " +
                               std::to_string(size) + " bytes sent (";

  // Shrunk at the job's first ping, when its size was taken and its first
  // chunk sent.
  std::atomic<int> pings{0};
  emulator->withPrinter([&](emu::EmuPrinter& p) {
    emu::EmuModule* control = p.module(emu::MODULE_CONTROL);
    control->onButton(136, [control, &pings, &job, cut](const emu::Command&, emu::Reply& r) {
      if (++pings == 1) fs::resize_file(job, cut);
      control->setByte(5, emu::STATUS_SUCCESS);
      r.setStatus(emu::STATUS_SUCCESS);
    });
  });
  EXPECT_EQ(run(spool), 1) << output;
  EXPECT_NE(output.find(cutShort + "the file shrank), 2 whole pages\n"), std::string::npos) << output;
  EXPECT_EQ(prints(), 3u) << output << boxes();

  // Reads that fail from the cut on.
  ASSERT_EQ(run(writeJob), 0) << output;
  const std::string faulty = "env LD_PRELOAD='" READ_FAULT_LIBRARY "' READ_FAULT_FILE='" + job +
                             "' READ_FAULT_AFTER=" + std::to_string(cut) +
                             " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" ";
  EXPECT_EQ(run(faulty + spool), 1) << output;
  EXPECT_NE(output.find(cutShort + std::strerror(EIO) + "), 2 whole pages\n"), std::string::npos) << output;
  EXPECT_EQ(prints(), 6u) << output << boxes();
  EXPECT_EQ(output.find("FALSE"), std::string::npos) << output;
  EXPECT_EQ(boxes(), "");
}

// Two hosts at once on one port, two spoolers or two orvtests, a few times
// over, each host with a photo of its own. The port is one host's at a time:
// a host that finds it taken is told (a box) and the printer never sees mixed
// frames; every film is one host's page, and a host that was not told has
// all of its films.
TEST_F(JobSpoolTest, TwoHostsAtOnceEachPrintWholeOrAreTold) {
  // The same printer, keeping each film's codes in a folder.
  emulator->stop();
  emu::EmulatorOptions options;
  options.socketPath = root + "/lpt1.sock";
  options.outputDir = root + "/prints";
  fs::create_directories(options.outputDir);
  emulator = std::make_unique<emu::Emulator>(options);
  installPrinter(*emulator, script);
  std::string error;
  ASSERT_TRUE(emulator->start(&error)) << error;
  fs::copy_file(ORVTEST_PROGRAM, bin + "/orvtest");

  std::string here[2];
  for (int i = 0; i < 2; ++i) {
    here[i] = root + "/host" + std::to_string(i);
    fs::create_directories(here[i]);
    const std::string photo = here[i] + "/testimag.bmp"; // what orvtest prints
    ASSERT_EQ(run("'" VIVORA_MAKE_PHOTO "' --size " + std::string(i ? "700x560 '" : "580x480 '") + photo + "'"), 0);
    ASSERT_EQ(run("'" VIVORA_JOB "' -o '" + here[i] + "/job.bin' '" + photo + "' --portrait --copies 2 '" + photo + "'"), 0)
        << output;
  }
  // The films in the folder, as their codes, taken out of it.
  auto takeFilms = [&] {
    std::multiset<std::string> films;
    for (const auto& entry : fs::directory_iterator(options.outputDir)) {
      const std::string name = entry.path().filename().string();
      if (name.find("-codes") != std::string::npos) {
        std::ifstream in(entry.path(), std::ios::binary);
        films.insert(std::string(std::istreambuf_iterator<char>(in), {}));
      }
    }
    fs::remove_all(options.outputDir);
    fs::create_directories(options.outputDir);
    return films;
  };
  auto start = [&](int i, const std::string& program) {
    const std::string cmd = "cd '" + here[i] + "' && env VIVORA_ROOT='" + root + "' VIVORA_LPT1='unix:" + root +
                            "/lpt1.sock' VIVORA_CLOCK=virtual VIVORA_ANSWERS=ok VIVORA_MSGBOX_LOG='" + here[i] +
                            "/boxes.txt' " + program + " >'" + here[i] + "/output.txt' 2>&1";
    fs::remove(here[i] + "/boxes.txt");
    return popen(cmd.c_str(), "r");
  };
  const std::string programs[] = {"'" + bin + "/vivora-spool' --chunk 4096 job.bin", "'" + bin + "/orvtest'"};
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    // Each host alone: the films it prints.
    std::multiset<std::string> own[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(pclose(start(i, program)), 0);
      own[i] = takeFilms();
      ASSERT_FALSE(own[i].empty());
    }
    ASSERT_NE(own[0], own[1]);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::FILE* pipes[2] = {start(0, program), start(1, program)};
      bool told[2];
      for (int i = 0; i < 2; ++i) {
        const int status = pclose(pipes[i]);
        std::ifstream boxLog(here[i] + "/boxes.txt"), out(here[i] + "/output.txt");
        const std::string boxes(std::istreambuf_iterator<char>(boxLog), {});
        const std::string text(std::istreambuf_iterator<char>(out), {});
        told[i] = boxes.find("Communication") != std::string::npos;
        EXPECT_TRUE(told[i] || status == 0) << "host " << i << " exits " << status << "\n" << text << boxes;
      }
      const std::multiset<std::string> films = takeFilms();
      for (const std::string& film : films)
        EXPECT_TRUE(own[0].count(film) || own[1].count(film)) << "a film that is no host's page";
      for (int i = 0; i < 2; ++i) {
        if (told[i]) continue;
        for (const std::string& film : own[i])
          EXPECT_GE(films.count(film), own[i].count(film)) << "host " << i << " was not told, but lost a film";
      }
    }
  }
  EXPECT_EQ(emulator->transcript().count(emu::EventKind::BadFrame), 0u);
  EXPECT_EQ(emulator->transcript().count(emu::EventKind::ProtocolError), 0u);
}

// The spooler streams its jobs: its peak memory is a chunk and the
// monitor's own, however many jobs it prints and however large they are.
TEST_F(JobSpoolTest, ManyLargeJobsKeepTheSpoolersMemoryFlat) {
  // One small page, the monitor's own figure; then the same job with
  // 12 MiB of zero bytes after its end, which the monitor skips.
  ASSERT_EQ(run("'" VIVORA_MAKE_PHOTO "' --size 58x48 '" + root + "/small.bmp'"), 0) << output;
  const std::string page = root + "/page.bin", large = root + "/large.bin";
  ASSERT_EQ(run("'" VIVORA_JOB "' -o '" + page + "' '" + root + "/small.bmp'"), 0) << output;
  fs::copy_file(page, large);
  constexpr long kJobKiB = 12 << 10;
  fs::resize_file(large, fs::file_size(page) + (kJobKiB << 10));

  const auto spool = [&](const std::string& job, int jobs) {
    // Without the sanitizer's quarantine, which holds freed memory back.
    std::string command = "env ASAN_OPTIONS=quarantine_size_mb=0 '" + bin + "/vivora-spool' --chunk 65536";
    for (int i = 0; i < jobs; ++i) command += " '" + job + "'";
    long peak = -1;
    EXPECT_EQ(runMeasured(command, &peak), 0) << output;
    EXPECT_EQ(output.find("FALSE"), std::string::npos) << output;
    return peak;
  };
  const long own = spool(page, 1), two = spool(large, 2), twenty = spool(large, 20);
  EXPECT_EQ(prints(), 23u) << "every job printed its page\n" << boxes();
  EXPECT_EQ(boxes(), "");
  RecordProperty("peak_kib", std::to_string(own) + " " + std::to_string(two) + " " + std::to_string(twenty));
  EXPECT_LT(twenty, own + kJobKiB / 2) << "a chunk and the monitor's own: " << own << " KiB alone";
  EXPECT_LT(twenty, two + kJobKiB / 4) << "does not grow with the jobs: " << two << " KiB for 2 jobs";
}

// vivora-job on its own, in a folder of its own.
class VivoraJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vivora-job-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  // Exit status of a shell command (-1 when a signal ended it); its
  // messages in `output`.
  int sh(const std::string& command) {
    output.clear();
    std::FILE* p = popen(("cd '" + dir + "' && " + command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir, output;
};

// A run that fails leaves JOBFILE, a link and its target as they were and
// nothing else behind; one that succeeds replaces the file a link names and
// keeps the link and the file's permission bits.
TEST_F(VivoraJobTest, JobFileIsReplacedOnlyWhenWhole) {
  struct Case {
    const char* name;
    const char* output;
    bool link;     // output is a link to target.job
    bool limited;  // under a file-size limit of 100 blocks, below the 60 kB job
  } cases[] = {
      {"a failure over a file", "old.job", false, true},
      {"a failure through a link", "link.job", true, true},
      {"the same file as input and output", "page.bmp", false, false},
      {"a good run through a link", "link.job", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directory(dir);
    ASSERT_EQ(sh("'" VIVORA_MAKE_PHOTO "' --size 200x100 page.bmp"), 0) << output;
    const std::string page = read("page.bmp");
    const std::string file = c.link ? "target.job" : c.output;
    if (file != "page.bmp") std::ofstream(dir + "/" + file) << "old";
    ASSERT_EQ(::chmod((dir + "/" + file).c_str(), 0640), 0);
    if (c.link) fs::create_symlink("target.job", dir + "/" + c.output);
    const std::vector<std::string> before = listing();
    const std::string before_bytes = read(file);

    const std::string run = std::string("'" VIVORA_JOB "' -o ") + c.output + " page.bmp";
    const int code = sh(c.limited ? "(ulimit -f 100; exec " + run + ")" : run);
    EXPECT_EQ(code, c.limited ? 1 : 0) << output;
    EXPECT_EQ(listing(), before) << "a file left behind or taken away";
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(dir + "/" + c.output)) << "the link was replaced";
    }
    if (c.limited) {
      EXPECT_EQ(read(file), before_bytes) << "the old file was touched";
      continue;
    }
    vivora_job::Page bmp;
    std::string error;
    const std::string source = dir + "/source.bmp";
    std::ofstream(source, std::ios::binary) << page;
    ASSERT_TRUE(vivora_job::readBmp(source, &bmp, &error)) << error;
    const std::vector<std::uint8_t> job = vivora_job::writeJob({bmp});
    EXPECT_EQ(read(file), std::string(job.begin(), job.end()));
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/" + file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "permission bits lost";
  }
}

// An output that is an open descriptor or no regular file is written
// straight: into a pipe, after what a file opened for appending holds, into
// a device or a FIFO; nothing is made beside it.
TEST_F(VivoraJobTest, AnOutputThatIsADescriptorOrADeviceIsWrittenStraight) {
  ASSERT_EQ(sh("'" VIVORA_MAKE_PHOTO "' --size 200x100 page.bmp"), 0) << output;
  ASSERT_EQ(sh("'" VIVORA_JOB "' -o file.job page.bmp"), 0) << output;
  const std::string job = read("file.job");
  const std::string run = "'" VIVORA_JOB "' page.bmp -o ";
  struct Case {
    const char* name;
    std::string command;
    const char* result;  // the file that should hold the job
    std::string before;  // what it held first and keeps
  } cases[] = {
      {"/dev/stdout into a pipe", run + "/dev/stdout 2>report.txt | cat >out.job", "out.job", ""},
      {"/dev/stdout appended to a file", "printf HEAD >out.job; " + run + "/dev/stdout 2>report.txt >>out.job",
       "out.job", "HEAD"},
      {"/dev/fd/3 appended to a file", "printf HEAD >out.job; " + run + "/dev/fd/3 3>>out.job", "out.job", "HEAD"},
      {"a link to /dev/stdout", "ln -s /dev/stdout via; " + run + "via 2>report.txt | cat >out.job", "out.job", ""},
      {"a FIFO with a reader", "mkfifo fifo; timeout 60 cat fifo >out.job & " + run + "fifo; wait", "out.job", ""},
      {"/dev/null", run + "/dev/null", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"out.job", "via", "fifo", "report.txt"}) fs::remove(dir + "/" + name);
    const std::vector<std::string> before = listing();
    ASSERT_EQ(sh("{ " + c.command + "; }"), 0) << output;
    if (c.result) {
      const std::string got = read(c.result);
      EXPECT_TRUE(got == c.before + job) << got.size() << " bytes, not the " << c.before.size() << " before and the "
                                         << job.size() << " of the job";
    }
    for (const auto& name : listing())
      EXPECT_TRUE(name == "out.job" || name == "via" || name == "fifo" || name == "report.txt" ||
                  std::find(before.begin(), before.end(), name) != before.end())
          << name << " left beside the output";
  }
  // Standard input is no output.
  EXPECT_EQ(sh(run + "/dev/stdin </dev/null"), 1) << output;
}

// Numbers are read whole or refused, and a page option needs a page after it.
TEST_F(VivoraJobTest, LooseNumbersAndTrailingPageOptionsAreUsageErrors) {
  ASSERT_EQ(sh("'" VIVORA_MAKE_PHOTO "' --size 40x30 page.bmp"), 0) << output;
  for (const char* arguments : {"--copies 2x page.bmp", "--copies '' page.bmp", "--copies ' 3' page.bmp",
                                "--copies +3 page.bmp", "--intensity 1e2 page.bmp", "page.bmp --truncate 0x10",
                                "page.bmp --copies 3", "page.bmp --portrait", "page.bmp --film zephel"}) {
    EXPECT_EQ(sh(std::string("'" VIVORA_JOB "' -o j.job ") + arguments), 2) << arguments << ": " << output;
    EXPECT_FALSE(fs::exists(dir + "/j.job")) << arguments;
  }
  EXPECT_EQ(sh("'" VIVORA_JOB "' -o j.job --copies 3 page.bmp --bad-header"), 0) << output;
  // The photo maker reads its size whole too.
  for (const char* size : {"' 40x30'", "+40x30", "40x 30", "40x30x", "40", "0x30", "99999999999x30"}) {
    EXPECT_EQ(sh(std::string("'" VIVORA_MAKE_PHOTO "' --size ") + size + " p.bmp"), 2) << size << ": " << output;
    EXPECT_FALSE(fs::exists(dir + "/p.bmp")) << size;
  }
}

} // namespace

namespace {

// The same road through the real image-quality library with its data files
// installed: pages the library reduces, each print checked against its page
// resampled by the model of the resize stage. Page 2 is the second image the
// library processes in the spooler's process.
class RealLibrarySpoolTest : public JobSpoolTest {
 protected:
  void SetUp() override {
    JobSpoolTest::SetUp();
    if (HasFatalFailure()) return;
    fs::copy_file(QELMIX_LIBRARY, bin + "/" + fs::path(STANDIN_LIBRARY).filename().string(),
                  fs::copy_options::overwrite_existing);
    for (const char* script : {INSTALL_DATA_SCRIPT, INSTALL_PROFILES_SCRIPT})
      ASSERT_EQ(run(std::string("env BUILD_DIR='" BUILD_DIR "' bash '") + script + "'"), 0) << output;
    ASSERT_EQ(run("'" VIVORA_MAKE_PHOTO "' --size 1000x828 '" + root + "/wide.bmp'"), 0) << output;
    ASSERT_EQ(run("'" VIVORA_MAKE_PHOTO "' --size 828x1000 '" + root + "/tall.bmp'"), 0) << output;
  }

  void ExpectMatches(const emu::PrinterImage& printed, const std::string& page, print_model::HandOver how) {
    SCOPED_TRACE(page);
    vivora_job::Page bmp;
    std::string error;
    ASSERT_TRUE(vivora_job::readBmp(page, &bmp, &error)) << error;
    std::uint8_t identity[3][256];
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) identity[c][v] = static_cast<std::uint8_t>(v);
    // The test tables are no look-up-table files: the printer exposes codes as they come.
    const std::vector<std::uint8_t> codes = emu::ImageLutModule::codes(printed);
    const print_model::Comparison r = print_model::Compare(bmp.bits, bmp.width, bmp.height, how, codes, identity);
    EXPECT_EQ(r.printedLines, 480);
    EXPECT_LE(r.worstBeforeTable, 2) << "largest difference to the resampled page";
  }
};

TEST_F(RealLibrarySpoolTest, ReducedPagesPrintAsTheirResampledPages) {
  const std::string pages = "'" + root + "/wide.bmp' --portrait --copies 2 '" + root + "/tall.bmp'";
  ASSERT_EQ(print(pages, 4096), 0) << output;
  EXPECT_EQ(boxes(), "");
  ASSERT_EQ(prints(), 3u) << output << boxes();
  const std::vector<emu::PrinterImage> printed = printedPages();
  // Two pages went to the printer; page 2 was printed twice from one send.
  ASSERT_EQ(printed.size(), 2u);
  ExpectMatches(printed[0], root + "/wide.bmp", {false});
  ExpectMatches(printed[1], root + "/tall.bmp", {true});
}

// The same photo through orvtest and as job pages: the job prints it the
// same way up as orvtest (not its mirror image), a top-down copy of the file
// prints exactly like the bottom-up one, and a portrait page prints turned a
// quarter.
TEST_F(RealLibrarySpoolTest, JobPagesPrintTheWayUpOrvtestPrintsThem) {
  // wide.bmp with its rows stored top row first (a negative height).
  std::ifstream in(root + "/wide.bmp", std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(file.size(), 54u);
  const std::size_t stride = vivora_job::Page::strideOf(1000), offset = 54;
  ASSERT_EQ(file.size(), offset + stride * 828);
  for (std::size_t top = 0, bottom = 827; top < bottom; ++top, --bottom)
    std::swap_ranges(file.begin() + offset + top * stride, file.begin() + offset + (top + 1) * stride,
                     file.begin() + offset + bottom * stride);
  const std::int32_t negative = -828;
  std::memcpy(file.data() + 22, &negative, 4);
  std::ofstream(root + "/wide-topdown.bmp", std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));

  const std::string pages = "'" + root + "/wide.bmp' '" + root + "/wide-topdown.bmp' --portrait '" + root + "/tall.bmp'";
  ASSERT_EQ(print(pages, 4096), 0) << output;
  ASSERT_EQ(prints(), 3u) << output << boxes();
  // orvtest prints testimag.bmp from the folder it runs in, binding the
  // library next to it.
  fs::copy_file(ORVTEST_PROGRAM, bin + "/orvtest");
  const std::string scratch = root + "/c/scratch";
  fs::create_directories(scratch);
  fs::copy_file(root + "/wide.bmp", scratch + "/testimag.bmp");
  ASSERT_EQ(run("env VIVORA_ANSWERS=ok sh -c \"cd '" + scratch + "' && '" + bin + "/orvtest'\""), 0) << output;

  const std::vector<emu::PrinterImage> printed = printedPages();
  ASSERT_EQ(printed.size(), 4u);
  std::vector<std::vector<std::uint8_t>> rgb;
  for (const emu::PrinterImage& page : printed) rgb.push_back(emu::ImageLutModule::expose(page, {}));
  const std::vector<std::uint8_t>& byOrvtest = rgb[3];
  EXPECT_GT(print_model::LuminanceCorrelation(rgb[0], byOrvtest), 0.98) << "the job's print and orvtest's";
  EXPECT_EQ(rgb[1], rgb[0]) << "a top-down file prints like its bottom-up twin";

  vivora_job::Page tall;
  std::string error;
  ASSERT_TRUE(vivora_job::readBmp(root + "/tall.bmp", &tall, &error)) << error;
  const print_model::Orientation turned = print_model::CheckOrientation(tall.bits, tall.width, tall.height, {true}, rgb[2]);
  EXPECT_GT(turned.upright, 0.9);
  EXPECT_GT(turned.upright, turned.mirrored) << "turned a quarter, not mirrored";
}

// A page with image quality on, printed portrait: the library colour-matches
// it from the monitor to the film, and on the film (Halcyn, the middle
// table) it shows the page turned a quarter in the page's colours: mean
// CIE76 at most 5 over the colours the film can print, greys within 2.
TEST_F(RealLibrarySpoolTest, ImageQualityOnPortraitPagePrintsInThePagesColours) {
  ASSERT_EQ(print("--portrait --tnv '" + root + "/wide.bmp'", 4096), 0) << output;
  EXPECT_EQ(boxes(), "");
  const std::vector<emu::PrinterImage> printed = printedPages();
  ASSERT_EQ(printed.size(), 1u) << output << boxes();
  // The printer was given a test table; the film is shown through a real one.
  const emu::LutFile table = emu::makeLut('H', 2, 2);
  const std::vector<std::uint8_t> rgb = emu::ImageLutModule::render(printed[0], emu::encodeLut(table));

  vivora_job::Page wide;
  std::string error;
  ASSERT_TRUE(vivora_job::readBmp(root + "/wide.bmp", &wide, &error)) << error;
  const print_model::Orientation turned = print_model::CheckOrientation(wide.bits, wide.width, wide.height, {true}, rgb);
  EXPECT_GT(turned.upright, 0.9);
  EXPECT_GT(turned.upright, turned.mirrored) << "turned a quarter, not mirrored";
  const film::FilmPrint onFilm(film::FilmOfType(0), table.exposure);
  const print_model::ColourComparison c =
      print_model::CompareColour(wide.bits, wide.width, wide.height, {true}, rgb, onFilm);
  EXPECT_GT(c.inGamut, c.samples / 5);
  EXPECT_LE(c.meanDeltaE, 5.0);
  EXPECT_GE(c.worstGreyLevel, 0);
  EXPECT_LE(c.worstGrey, 2.0);
}

}  // namespace

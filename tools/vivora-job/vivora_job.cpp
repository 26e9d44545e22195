// vivora-job: writes a job stream as the printer driver does, one page per
// BMP file, for vivora-spool and the tests. Page options apply to the next
// BMP file and every later one.
// Exit codes: 0 written, 1 a file could not be read or written, 2 usage error.
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "job_writer.h"
#include "numbers.h"
#include "replace_output.h"

namespace {

const char kUsage[] =
    "usage: vivora-job -o JOBFILE [PAGE OPTIONS] BMP [[PAGE OPTIONS] BMP]... [FAULTS]\n"
    "\n"
    "Writes a job stream with one page per 24-bit BMP file. Page options apply to the\n"
    "next BMP file and every later one:\n"
    "  --copies N               copies of the page, 0 to 99 (default 1)\n"
    "  --portrait, --landscape  orientation (default landscape)\n"
    "  --film NAME              halcyn, zephel or halcyn-plus (default halcyn)\n"
    "  --intensity N            0 to 255 (default 2)\n"
    "  --tnv, --no-tnv          image-quality processing on or off (default off)\n"
    "  --preview, --no-preview  preview before printing (default off)\n"
    "Faults, for tests:\n"
    "  --bad-header             the first page header begins \"PX\"\n"
    "  --truncate N             cut N bytes from the end of the stream\n"
    "  --stray-byte             a byte that is no escape after the first page\n"
    "  --split-header CHUNK     place every page header across a multiple of CHUNK bytes\n"
    "A failed run leaves JOBFILE as it was.\n"
    "Exit codes: 0 written, 1 a file could not be read or written, 2 usage error.\n";

int usage(const std::string& problem) {
  std::fprintf(stderr, "vivora-job: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// Walks the arguments once, left to right, folding page options into `options` and snapshotting
// them into a new Page at each BMP file; the job is built and written only after every argument
// has parsed and every BMP has been read.
int run(int argc, char** argv) {
  using vivora_job::Page;
  std::string output;
  Page options;
  vivora_job::Faults faults;
  std::vector<Page> pages;
  // The last page option given, while no BMP file has followed it.
  std::string waitingOption;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The following argument, or null at the end; an option that takes a value consumes it only
    // once it has been accepted.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long long n = 0;
    // Parses `value` into `n` within [low, high] and then steps past it; a missing or out-of-range
    // value returns false without consuming anything, so the caller reports a usage error.
    auto numeric = [&](long long low, long long high) {
      if (!value || !vivora_tools::parseInteger(value, low, high, &n)) return false;
      ++i;
      return true;
    };
    const bool pageOption = a == "--copies" || a == "--portrait" || a == "--landscape" || a == "--film" ||
                            a == "--intensity" || a == "--tnv" || a == "--no-tnv" || a == "--preview" ||
                            a == "--no-preview";
    // Cleared again when a BMP file follows. For example, with "-o j a.bmp --copies 3", "--copies"
    // is still waiting at the end, and the check after the loop rejects the run.
    if (pageOption) waitingOption = a;
    // Help ends the run at once with exit 0 and ignores any arguments after it.
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "-o" && value) {
      output = argv[++i];
    } else if (a == "--copies") {
      if (!numeric(0, 99)) return usage("--copies takes 0 to 99");
      options.copies = static_cast<int>(n);
    } else if (a == "--portrait" || a == "--landscape") {
      options.portrait = a == "--portrait";
    } else if (a == "--film" && value) {
      const std::string film = argv[++i];
      if (film == "halcyn") options.film = vivora_job::FILM_HALCYN;
      else if (film == "zephel") options.film = vivora_job::FILM_ZEPHEL;
      else if (film == "halcyn-plus") options.film = vivora_job::FILM_HALCYN_PLUS;
      else return usage("unknown film " + film);
    } else if (a == "--intensity") {
      if (!numeric(0, 255)) return usage("--intensity takes 0 to 255");
      options.intensity = static_cast<int>(n);
    } else if (a == "--tnv" || a == "--no-tnv") {
      options.tnv = a == "--tnv";
    } else if (a == "--preview" || a == "--no-preview") {
      options.preview = a == "--preview";
    } else if (a == "--bad-header") {
      faults.badHeader = true;
    } else if (a == "--truncate") {
      // Accepts at most 2^30 bytes.
      if (!numeric(0, 1ll << 30)) return usage("--truncate takes a byte count");
      faults.truncate = static_cast<std::size_t>(n);
    } else if (a == "--stray-byte") {
      faults.strayByte = true;
    } else if (a == "--split-header") {
      // Accepts chunk sizes from 2 to 2^24.
      if (!numeric(2, 1ll << 24)) return usage("--split-header takes a chunk size of 2 or more");
      faults.splitHeaderChunk = static_cast<std::size_t>(n);
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      // Copies the options in force now, so options given after this file do not change this page;
      // readBmp adds the size and pixels.
      Page page = options;
      std::string error;
      // The first unreadable BMP stops the run with exit 1 before any output is opened.
      if (!vivora_job::readBmp(a, &page, &error)) {
        std::fprintf(stderr, "vivora-job: %s\n", error.c_str());
        return 1;
      }
      pages.push_back(std::move(page));
      waitingOption.clear();
    }
  }
  // These checks come after the loop, so "-o" may appear anywhere on the command line.
  if (output.empty() || pages.empty()) return usage("an output file and at least one BMP file are needed");
  if (!waitingOption.empty()) return usage(waitingOption + " applies to the BMP files after it, and none follows");
  // The whole stream, faults included, is built in memory before the output file is touched.
  const std::vector<std::uint8_t> job = vivora_job::writeJob(pages, faults);
  vivora_tools::OutputReplacement file("vivora-job");
  std::string error;
  // Runs begin, write and commit in that order and stops at the first one that fails, which fills
  // `error`.
  if (!file.begin(output, &error) || !file.write(job.data(), job.size(), &error) || !file.commit(&error)) {
    std::fprintf(stderr, "vivora-job: %s\n", error.c_str());
    return 1;
  }
  // The job itself may be what standard output carries.
  std::fprintf(file.intoStandardOutput() ? stderr : stdout, "%s: %zu pages, %zu bytes\n", output.c_str(),
               pages.size(), job.size());
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // The report goes to whoever reads it; a closed pipe is no reason to die.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("vivora-job: not enough memory\n", stderr);
    return 1;
  }
}

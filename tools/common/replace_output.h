// Writing an output file so that it replaces what was there only when it is
// whole: the data go to a new file beside the destination, which is renamed
// over it once everything is written, synced and closed. A failed or killed
// run leaves the old file (or a link and its target) byte for byte as it was.
// An output that is an open descriptor (/dev/stdout, /dev/fd/N) or no regular
// file (a pipe, a FIFO, a device) is written straight instead.
#pragma once

#include <cstddef>
#include <string>

namespace vivora_tools {

class OutputReplacement {
 public:
  // `program` goes into the temporary file's name (".NAME.PROGRAM-XXXXXX"),
  // so one left by a run that was killed outright says where it came from.
  explicit OutputReplacement(std::string program) : program_(std::move(program)) {}
  ~OutputReplacement() { discard(); }
  OutputReplacement(const OutputReplacement&) = delete;
  OutputReplacement& operator=(const OutputReplacement&) = delete;

  // How the caller writes: through write() (or fd()), or by opening
  // writePath() itself.
  enum class Writer { kDescriptor, kByName };

  // Follows `path` through symbolic links to the file to replace, checks
  // that it may be written and creates the temporary file in its folder.
  // A name of an open descriptor of this process (/dev/stdout, /dev/fd/N,
  // /proc/self/fd/N) is written through that descriptor, so a file the
  // shell opened for appending is appended to; any other destination that
  // is no regular file (a pipe, a FIFO, a device, a socket) is opened and
  // written straight, a FIFO waiting for its reader. Written straight, a
  // kByName writer gets the name of a file in memory, whose bytes go to the
  // destination at commit(): reopening a descriptor by name would truncate
  // what it points at, or fail for a socket. False with `error` set.
  // Until commit() or discard(), SIGINT, SIGTERM and SIGHUP remove the
  // temporary file before they end the process; SIGXFSZ is ignored from
  // here on, so a file-size limit fails a write instead of killing the run.
  bool begin(const std::string& path, std::string* error, Writer writer = Writer::kDescriptor);

  // The name a kByName writer writes to; the descriptor write() uses.
  const std::string& writePath() const { return writePath_; }
  // Whether the output is written straight into what standard output is
  // (a report for the user must then go elsewhere).
  bool intoStandardOutput() const { return intoStandardOutput_; }
  int fd() const { return fd_; }
  // Writes all of `data` through fd(); false with `error` set when the
  // file system refuses (full, over a size limit).
  bool write(const void* data, std::size_t size, std::string* error);

  // Syncs the written file, gives it the old file's permission bits (a new
  // file the usual ones) and renames it over the destination. Written
  // straight, it passes on what a kByName writer wrote.
  bool commit(std::string* error);
  // Removes the temporary file; the destination is untouched (written
  // straight, a kByName writer's bytes are dropped unsent).
  void discard();

 private:
  void closeFd();
  bool beginStraight(int fd, const std::string& name, Writer writer, std::string* error);
  bool passOn(std::string* error);

  std::string program_;
  std::string destination_;
  std::string writePath_;
  int fd_ = -1;
  int spool_ = -1;  // written straight for a kByName writer: what it wrote
  bool replacing_ = false;  // false: the destination is written straight
  bool intoStandardOutput_ = false;
  bool existed_ = false;
  unsigned mode_ = 0;
  unsigned uid_ = 0, gid_ = 0;
};

} // namespace vivora_tools

// Writing an output file so that it replaces what was there only when it is
// whole: the data go to a new file beside the destination, which is renamed
// over it once everything is written, synced and closed. A failed or killed
// run leaves the old file (or a link and its target) byte for byte as it was.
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

  // Follows `path` through symbolic links to the file to replace, checks
  // that it may be written and creates the temporary file in its folder.
  // A destination that is no regular file (a device, a pipe) cannot be
  // replaced and is written straight. False with `error` set otherwise.
  // Until commit() or discard(), SIGINT, SIGTERM and SIGHUP remove the
  // temporary file before they end the process; SIGXFSZ is ignored from
  // here on, so a file-size limit fails a write instead of killing the run.
  bool begin(const std::string& path, std::string* error);

  // The name to write to and its descriptor, open for writing.
  const std::string& writePath() const { return writePath_; }
  int fd() const { return fd_; }
  // Writes all of `data` through fd(); false with `error` set when the
  // file system refuses (full, over a size limit).
  bool write(const void* data, std::size_t size, std::string* error);

  // Syncs the written file, gives it the old file's permission bits (a new
  // file the usual ones) and renames it over the destination.
  bool commit(std::string* error);
  // Removes the temporary file; the destination is untouched.
  void discard();

 private:
  void closeFd();

  std::string program_;
  std::string destination_;
  std::string writePath_;
  int fd_ = -1;
  bool replacing_ = false;  // false: the destination is written straight
  bool existed_ = false;
  unsigned mode_ = 0;
  unsigned uid_ = 0, gid_ = 0;
};

} // namespace vivora_tools

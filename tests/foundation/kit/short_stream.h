// A write stream with one short write: the write that would pass the given
// byte count is cut there, and later writes go through again, so a writer
// that does not look at its counts goes on as if nothing were missing. It
// has no buffer, so every fwrite reaches it at once. Header only; include
// from any test area.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace tnkit {

class ShortStream {
 public:
  explicit ShortStream(std::size_t cutAt) : cutAt_(cutAt) {
    cookie_io_functions_t io{};
    io.write = &ShortStream::Take;
    f_ = fopencookie(this, "w", io);
    if (f_) std::setvbuf(f_, nullptr, _IONBF, 0);
  }
  ~ShortStream() {
    if (f_) std::fclose(f_);
  }
  ShortStream(const ShortStream&) = delete;
  ShortStream& operator=(const ShortStream&) = delete;

  std::FILE* Get() const { return f_; }
  // Bytes accepted so far.
  std::size_t Taken() const { return taken_; }

 private:
  static ssize_t Take(void* cookie, const char*, std::size_t size) {
    auto* self = static_cast<ShortStream*>(cookie);
    std::size_t take = size;
    if (!self->cut_ && self->taken_ + size > self->cutAt_) {
      take = self->cutAt_ - self->taken_;
      self->cut_ = true;
    }
    self->taken_ += take;
    return static_cast<ssize_t>(take);
  }

  std::size_t cutAt_;
  std::size_t taken_ = 0;
  bool cut_ = false;
  std::FILE* f_ = nullptr;
};

}  // namespace tnkit

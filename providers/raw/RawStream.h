// libraw reading the file through the shell's descriptor (pread at its own offset, buffered):
// libraw never opens a path, and only the parts of the file it asks for (the headers and the
// preview, a few MB of a 30 MB raw) are read.
#pragma once

#include <libraw/libraw.h>

#include <cstdint>
#include <vector>

namespace gp {

class RawStream final : public LibRaw_abstract_datastream {
 public:
  RawStream(int fd, std::uint64_t size) : fd_(fd), size_(static_cast<INT64>(size)) {}

  int valid() override { return fd_ >= 0 ? 1 : 0; }
  int read(void* dest, size_t size, size_t count) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override { return position_; }
  INT64 size() override { return size_; }
  int get_char() override;
  char* gets(char* dest, int size) override;
  int scanf_one(const char* format, void* value) override;
  int eof() override { return position_ >= size_ ? 1 : 0; }
  void* make_jas_stream() override { return nullptr; }  // JPEG 2000 raws (RED) are not read

 private:
  // Makes the byte at position_ present in the window; false at the end of the file.
  bool Window();

  int fd_;
  INT64 size_;
  INT64 position_ = 0;
  std::vector<unsigned char> window_ = std::vector<unsigned char>(64 * 1024);
  INT64 windowStart_ = 0;
  INT64 windowLength_ = 0;
};

}  // namespace gp

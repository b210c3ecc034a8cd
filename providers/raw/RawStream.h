// libraw reading the file through the shell's descriptor (pread at its own offset, buffered):
// libraw never opens a path, and only the parts of the file it asks for (the headers and the
// preview, a few MB of a 30 MB raw) are read.
//
// libraw's parsers trust counts from the file: a directory of four billion entries is walked
// entry by entry, reading zeros past the end. So the stream keeps a budget of calls (eight a
// byte of the file, and a few million more: a whole decode takes about one a byte) and of reads
// past the end; past either it throws libraw's own I/O exception, which libraw's entry points
// catch and return as an error, as they do for the exceptions of its own readers.
#pragma once

#include <libraw/libraw.h>

#include <cstdint>
#include <vector>

namespace gp {

class RawStream final : public LibRaw_abstract_datastream {
 public:
  RawStream(int fd, std::uint64_t size) : fd_(fd), size_(static_cast<INT64>(size)), callsLeft_(8 * size + kBaseCalls) {}

  int valid() override { return fd_ >= 0 ? 1 : 0; }
  int read(void* dest, size_t size, size_t count) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override { return position_; }
  INT64 size() override { return size_; }
  int get_char() override;
  char* gets(char* dest, int size) override;
  int scanf_one(const char* format, void* value) override;
  int eof() override { return position_ >= size_ ? 1 : 0; }
  // Whether libraw was stopped by the budget (its error then says only "I/O error").
  bool Exhausted() const { return exhausted_; }
  void* make_jas_stream() override { return nullptr; }  // JPEG 2000 raws (RED) are not read

 private:
  static constexpr std::uint64_t kBaseCalls = 4'000'000;
  static constexpr std::uint64_t kReadsPastTheEnd = 65536;

  // Makes the byte at position_ present in the window; false at the end of the file.
  bool Window();
  // Counts a call (and one at the end of the file); throws once the budget is spent.
  void Spend();

  int fd_;
  INT64 size_;
  INT64 position_ = 0;
  std::vector<unsigned char> window_ = std::vector<unsigned char>(64 * 1024);
  INT64 windowStart_ = 0;
  INT64 windowLength_ = 0;
  std::uint64_t callsLeft_;
  std::uint64_t readsPastTheEnd_ = 0;
  bool exhausted_ = false;
};

}  // namespace gp

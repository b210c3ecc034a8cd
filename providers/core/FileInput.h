// Reading a provider's file through the descriptor the shell opened, without taking it over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gp {

// Up to length bytes at offset, retrying reads that a signal cut short; fewer only at the end of
// the file or on an error. The one place the providers read a descriptor.
std::size_t ReadAt(int fd, std::uint64_t offset, void* dest, std::size_t length);

// Sequential reads through pread at our own offset, buffered so that decoders asking for a
// few bytes at a time (chunk headers) do not cost a system call each.
class FdReader {
 public:
  explicit FdReader(int fd, std::uint64_t offset = 0) : fd_(fd), offset_(offset) {}
  // Copies up to length bytes; returns how many (less only at end of file or on error).
  std::size_t Read(void* dest, std::size_t length);
  // Position of the next byte Read returns, from the start of the file.
  std::uint64_t Tell() const { return offset_ - (filled_ - used_); }
  bool Seek(std::uint64_t position);

 private:
  bool Fill();

  int fd_;
  std::uint64_t offset_;  // file offset just past the buffered bytes
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
  std::size_t filled_ = 0;
  std::size_t used_ = 0;
};

// The whole file, if it is at most maxBytes long; false on error or when it is larger.
bool ReadWholeFile(int fd, std::uint64_t maxBytes, std::vector<std::uint8_t>& out);

// A file's bytes in an anonymous mapping of their own, its pages made present in one system call
// before the read: in a fresh worker, a zeroed vector takes a page fault per 4 KiB as it is
// cleared, which costs a 1.4 MB WebP about 2 ms against 0.7 ms this way.
class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // The bytes read: fewer than the file's size only if it shrank or a read failed.
  std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }
  // Replaces what it held by the file, if it is at most maxBytes long; false on error, when the
  // file is larger, or when no memory can be had.
  bool Read(int fd, std::uint64_t maxBytes);

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

}  // namespace gp

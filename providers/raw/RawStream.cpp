/*
 * Feeds libraw from a file descriptor through one buffered window, with a budget on calls so that
 * a malformed file cannot keep it reading for ever. Each public operation pays through Spend
 * before it touches the file. They share position_, which stays between 0 and size_, and small
 * reads go through Window while large ones bypass it.
 */
#include "providers/raw/RawStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "providers/core/FileInput.h"

namespace gp {

// A call made at the end of the file also uses up a second, separate allowance. The flag is set
// before the throw so that Exhausted can explain the failure later.
void RawStream::Spend() {
  const bool pastTheEnd = position_ >= size_;
  if (callsLeft_ > 0 && (!pastTheEnd || ++readsPastTheEnd_ <= kReadsPastTheEnd)) {
    --callsLeft_;
    return;
  }
  exhausted_ = true;
  throw LIBRAW_EXCEPTION_IO_CORRUPT;  // caught by libraw's entry points, as its own readers' are
}

bool RawStream::Window() {
  if (position_ >= windowStart_ && position_ < windowStart_ + windowLength_) return true;
  if (position_ < 0 || position_ >= size_) return false;
  windowStart_ = position_;
  // Near the end of the file the window is shorter than its buffer; an empty one matches no
  // position.
  windowLength_ =
      static_cast<INT64>(ReadAt(fd_, static_cast<std::uint64_t>(position_), window_.data(), window_.size()));
  return windowLength_ > 0;
}

int RawStream::read(void* dest, size_t size, size_t count) {
  Spend();
  if (size == 0 || count == 0 || position_ >= size_) return 0;
  // libraw asks for at most the file: anything larger is cut to what is left.
  const std::uint64_t left = static_cast<std::uint64_t>(size_ - position_);
  // Dividing avoids overflow in size * count. With 10 bytes left, 3 items of 4 exceed 10 / 4 = 2,
  // so 10 bytes are read.
  const std::uint64_t wanted = count > left / size ? left : static_cast<std::uint64_t>(size) * count;
  auto* out = static_cast<unsigned char*>(dest);
  std::uint64_t done = 0;
  while (done < wanted) {
    if (position_ >= windowStart_ && position_ < windowStart_ + windowLength_) {
      const auto inWindow = static_cast<std::uint64_t>(windowStart_ + windowLength_ - position_);
      const std::uint64_t take = std::min(wanted - done, inWindow);
      std::memcpy(out + done, window_.data() + (position_ - windowStart_), static_cast<std::size_t>(take));
      done += take;
      position_ += static_cast<INT64>(take);
    } else if (wanted - done >= window_.size()) {
      // Image data goes straight to libraw's buffer.
      const std::size_t got =
          ReadAt(fd_, static_cast<std::uint64_t>(position_), out + done, static_cast<std::size_t>(wanted - done));
      done += got;
      position_ += static_cast<INT64>(got);
      if (got == 0) break;
    } else if (!Window()) {
      break;
    }
  }
  // A partial last item counts as one: 10 bytes in items of 4 return 3.
  return static_cast<int>((done + size - 1) / size);
}

int RawStream::seek(INT64 offset, int whence) {
  Spend();
  INT64 base = 0;
  if (whence == SEEK_CUR) base = position_;
  if (whence == SEEK_END) base = size_;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  // Kept within the file, as libraw's own buffer stream does.
  if (offset > 0 && base > size_ - offset)
    position_ = size_;
  else
    position_ = std::clamp<INT64>(base + offset, 0, size_);
  return 0;
}

int RawStream::get_char() {
  Spend();
  if (!Window()) return -1;
  return window_[static_cast<std::size_t>(position_++ - windowStart_)];
}

// Keeps the newline, and pays for each character through get_char as well as for the call itself.
char* RawStream::gets(char* dest, int size) {
  Spend();
  if (size <= 0 || position_ >= size_) return nullptr;
  int length = 0;
  while (length < size - 1) {
    const int c = get_char();
    if (c < 0) break;
    dest[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  dest[length] = '\0';
  return dest;
}

int RawStream::scanf_one(const char* format, void* value) {
  Spend();
  // libraw reads one number or word this way; 24 bytes hold any it asks for.
  char text[25] = {};
  const INT64 start = position_;
  int length = 0;
  while (length < 24) {
    const int c = get_char();
    if (c < 0) break;
    text[length++] = static_cast<char>(c);
  }
  // The look-ahead is undone, so a failed conversion leaves the position where it was.
  position_ = start;
  const int result = std::sscanf(text, format, value);
  if (result > 0) {
    // Past the token, as libraw's buffer stream moves.
    int skipped = 0;
    // Each step peeks at the next byte and puts it back: from the start of "12.5 7" this stops at
    // offset 4, on the space.
    while (position_ < size_) {
      ++position_;
      ++skipped;
      const int c = get_char();
      if (c >= 0) --position_;
      if (c == 0 || c == ' ' || c == '\t' || c == '\n' || skipped > 24) break;
    }
  }
  return result;
}

}  // namespace gp

// Huffman decoding of baseline JPEG scan data bit for bit as libjpeg decodes it (same stuffing
// and fill-byte rules, same canonical codes, same handling of runs past the 64th coefficient),
// so that a scan split between threads gives libjpeg exactly the coefficients it would decode.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace gp::jpeg {

// Bits looked up at once; longer codes are walked length by length.
inline constexpr int kLookBits = 9;

// The position within a block of each coefficient in zigzag order, and 16 more entries for the
// runs a damaged block may take past the 64th, which libjpeg stores into the last one.
inline constexpr std::array<std::uint8_t, 80> kNaturalOrder = [] {
  std::array<std::uint8_t, 80> order{};
  int k = 0;
  for (int diagonal = 0; diagonal < 15; ++diagonal) {
    for (int i = 0; i <= diagonal; ++i) {
      const int row = diagonal % 2 == 0 ? diagonal - i : i;
      const int column = diagonal - row;
      if (row < 8 && column < 8) order[static_cast<std::size_t>(k++)] = static_cast<std::uint8_t>(row * 8 + column);
    }
  }
  for (; k < 80; ++k) order[static_cast<std::size_t>(k)] = 63;
  return order;
}();

// Scan data read past stuffed zeros (0xFF 0x00 is a data byte 0xFF; fill bytes 0xFF before it
// are skipped) up to the first marker; after it, zero bits, as libjpeg supplies them.
class BitReader {
 public:
  BitReader() = default;
  BitReader(const std::uint8_t* at, const std::uint8_t* end) : p_(at), end_(end) {}

  // Data bits consumed since the reader started.
  std::uint64_t Position() const { return loaded_ * 8 - static_cast<unsigned>(n_); }
  // Data bits taken from the bytes so far (consumed or waiting in the reader).
  std::uint64_t LoadedBits() const { return loaded_ * 8; }
  // The next byte to be read, as an offset from base.
  std::size_t NextByte(const std::uint8_t* base) const { return static_cast<std::size_t>(p_ - base); }
  // Carries on in a new copy of the bytes that starts at the next byte to be read.
  void MoveTo(const std::uint8_t* at, const std::uint8_t* end) {
    p_ = at;
    end_ = end;
  }
  // At least 32 bits ready: the longest code and its extra bits.
  void Ensure() {
    if (n_ < 32) Refill();
  }
  std::uint32_t Peek(int bits) const { return static_cast<std::uint32_t>(acc_ >> (64 - bits)); }
  void Skip(int bits) {
    acc_ <<= bits;
    n_ -= bits;
  }
  std::uint32_t Take(int bits) {
    const std::uint32_t value = Peek(bits);
    Skip(bits);
    return value;
  }

 private:
  void Refill() {
    while (n_ <= 56) {
      if (end_ - p_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p_, 8);
        word = __builtin_bswap64(word);
        const std::uint64_t inverted = ~word;
        // No 0xFF among the eight: take as many whole bytes as fit.
        if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
          const int bytes = (64 - n_) >> 3;
          acc_ |= (word & (~0ull << (64 - 8 * bytes))) >> n_;
          n_ += 8 * bytes;
          p_ += bytes;
          loaded_ += static_cast<unsigned>(bytes);
          continue;
        }
      }
      std::uint8_t byte = 0;
      if (p_ < end_) {
        byte = *p_++;
        if (byte == 0xFF) {
          while (p_ < end_ && *p_ == 0xFF) ++p_;
          if (p_ < end_ && *p_ == 0) {
            ++p_;
          } else {
            byte = 0;  // a marker: the data ends here
            p_ = end_;
          }
        }
      }
      acc_ |= static_cast<std::uint64_t>(byte) << (56 - n_);
      n_ += 8;
      ++loaded_;
    }
  }

  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t acc_ = 0;  // the next bits, first at the top
  int n_ = 0;              // bits held in acc_
  std::uint64_t loaded_ = 0;
};

// A coefficient's value from its size category and extra bits.
inline int Extend(std::uint32_t bits, int size) {
  return bits < (1u << (size - 1)) ? static_cast<int>(bits) - ((1 << size) - 1) : static_cast<int>(bits);
}

// One DHT table in the form libjpeg derives from it.
class HuffmanTable {
 public:
  // counts[l] codes of length l (1..16; counts[0] unused), symbols in code order. False for a
  // table libjpeg refuses (too many codes, codes that do not fit their length).
  bool Build(const std::uint8_t (&counts)[17], const std::uint8_t (&symbols)[256]);

  // The next symbol and the value its extra bits give (size category in the symbol's low four
  // bits, a zero run in the high four for AC tables); false where no code matches (damaged data).
  // Needs 32 bits ready.
  bool DecodeValue(BitReader& reader, int& symbol, int& value) const {
    const Combined entry = combined_[reader.Peek(kLookBits)];
    if (entry.bits != 0) {
      reader.Skip(entry.bits);
      symbol = entry.symbol;
      value = entry.value;
      return true;
    }
    symbol = Decode(reader);
    if (symbol < 0) return false;
    const int size = symbol & 15;
    value = size != 0 ? Extend(reader.Take(size), size) : 0;
    return true;
  }

  // The next symbol, or -1 where no code of at most 16 bits matches (damaged data).
  int Decode(BitReader& reader) const {
    const std::uint16_t entry = fast_[reader.Peek(kLookBits)];
    if (entry != 0) {
      reader.Skip(entry >> 8);
      return entry & 0xFF;
    }
    for (int length = kLookBits + 1; length <= 16; ++length) {
      const auto code = static_cast<std::int32_t>(reader.Peek(length));
      if (code <= maxCode_[static_cast<std::size_t>(length)]) {
        reader.Skip(length);
        return symbols_[static_cast<std::size_t>((code + valueOffset_[static_cast<std::size_t>(length)]) & 0xFF)];
      }
    }
    return -1;
  }

 private:
  // A code and its extra bits together within the looked-up bits: both taken at once.
  struct Combined {
    std::uint8_t bits = 0;  // 0: not within them
    std::uint8_t symbol = 0;
    std::int16_t value = 0;
  };
  std::array<Combined, 1u << kLookBits> combined_{};
  std::array<std::uint16_t, 1u << kLookBits> fast_{};  // (length << 8) | symbol; 0: longer code
  std::array<std::int32_t, 17> maxCode_{};             // -1 where no code has that length
  std::array<std::int32_t, 17> valueOffset_{};
  std::array<std::uint8_t, 256> symbols_{};
};

}  // namespace gp::jpeg

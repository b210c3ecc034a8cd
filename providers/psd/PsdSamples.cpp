#include "providers/psd/PsdSamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gp {
namespace {

std::uint64_t Be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// PackBits into exactly out.size() bytes; a short row is filled with zeros.
void Unpack(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t size) {
  std::size_t at = 0, done = 0;
  while (at < length && done < size) {
    // The header byte read as signed: 0 to 127 are literals, -127 to -1 runs, -128 nothing.
    const std::uint8_t header = in[at++];
    const int n = header < 128 ? header : header - 256;
    if (n >= 0) {
      const std::size_t copy = std::min({static_cast<std::size_t>(n) + 1, length - at, size - done});
      std::memcpy(out + done, in + at, copy);
      at += static_cast<std::size_t>(n) + 1;
      done += copy;
    } else if (n != -128 && at < length) {
      const std::size_t run = std::min(static_cast<std::size_t>(1 - n), size - done);
      std::memset(out + done, in[at++], run);
      done += run;
    }
  }
  if (done < size) std::memset(out + done, 0, size - done);
}

}  // namespace

bool PsdPlanes::Open(int fd, std::uint64_t fileSize, const PsdLayout& layout, int planes, std::string& failure) {
  height_ = layout.height;
  rowBytes_ = layout.depth == 1 ? (layout.width + 7) / 8 : static_cast<std::size_t>(layout.width) * (layout.depth / 8);
  std::uint8_t field[2];
  if (layout.imageData == 0 || ReadAt(fd, layout.imageData, field, 2) != 2) {
    failure = "no composite image";
    return false;
  }
  const std::uint64_t compression = Be(field, 2);
  if (compression > 3) {
    failure = "composite compression " + std::to_string(compression) + " unknown";
    return false;
  }
  packed_ = compression == 1;
  depth_ = layout.depth;
  width_ = layout.width;
  std::uint64_t dataAt = layout.imageData + 2;
  if (compression >= 2) {
    predicted_ = compression == 3 && layout.depth != 1;
    return OpenZip(fd, dataAt, fileSize, planes, failure);
  }
  std::vector<std::uint64_t> starts;
  if (!packed_) {
    for (int p = 0; p < planes; ++p) starts.push_back(dataAt + static_cast<std::uint64_t>(p) * height_ * rowBytes_);
  } else {
    // The table holds every channel's rows; only the planes read are kept.
    const int entry = layout.large ? 4 : 2;
    const std::uint64_t tableBytes = static_cast<std::uint64_t>(layout.channels) * height_ * entry;
    const std::uint64_t keptBytes = static_cast<std::uint64_t>(planes) * height_ * entry;
    if (dataAt + tableBytes > fileSize) {
      failure = "row table cut short";
      return false;
    }
    std::vector<std::uint8_t> table(static_cast<std::size_t>(keptBytes));
    if (ReadAt(fd, dataAt, table.data(), table.size()) != table.size()) {
      failure = "row table cut short";
      return false;
    }
    counts_.resize(static_cast<std::size_t>(planes) * height_);
    // A packed row is never much longer than the row itself, nor shorter than two bytes for
    // each 128 of it (a run's longest): so the work is bounded by the file's size, and a small
    // file cannot ask for gigapixels of zeros.
    const std::uint64_t maxPacked = rowBytes_ + rowBytes_ / 64 + 16;
    const std::uint64_t minPacked = 2 * ((rowBytes_ + 127) / 128);
    std::uint64_t at = dataAt + tableBytes;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      if (i % height_ == 0) starts.push_back(at);
      const std::uint64_t count = Be(table.data() + i * entry, entry);
      if (count > maxPacked || count < minPacked) {
        failure = "packed row longer or shorter than it can be";
        return false;
      }
      counts_[i] = static_cast<std::uint32_t>(count);
      at += count;
    }
    packedRow_.resize(static_cast<std::size_t>(maxPacked));
  }
  for (std::uint64_t start : starts) planes_.push_back({std::make_unique<FdReader>(fd, start), nullptr, 0});
  return true;
}

bool PsdPlanes::OpenZip(int fd, std::uint64_t dataAt, std::uint64_t fileSize, int planes, std::string& failure) {
  // Deflate inflates at most 1032 bytes from one: a stream too short for the planes asked of it
  // is refused before any is inflated, and the work stays bounded by the file's size.
  constexpr std::uint64_t kMaxDeflateRatio = 1032;
  const std::uint64_t planeBytes = std::uint64_t{height_} * rowBytes_;
  if (dataAt >= fileSize || planeBytes * static_cast<std::uint64_t>(planes) / kMaxDeflateRatio > fileSize - dataAt) {
    failure = "ZIP composite shorter than its planes can be";
    return false;
  }
  std::unique_ptr<PlaneInflater> stream = PlaneInflater::Start(fd, dataAt);
  for (int p = 0; p < planes && stream; ++p) {
    if (p > 0 && !stream->Skip(planeBytes)) break;
    if (p + 1 == planes) {  // the last plane reads on with the stream itself
      planes_.push_back({nullptr, std::move(stream), 0});
      break;
    }
    std::unique_ptr<PlaneInflater> copy = stream->Copy();
    if (!copy) break;
    planes_.push_back({nullptr, std::move(copy), 0});
  }
  if (planes_.size() != static_cast<std::size_t>(planes)) {
    failure = "ZIP composite ends before its planes do";
    return false;
  }
  if (predicted_) packedRow_.resize(rowBytes_);
  return true;
}

bool PsdPlanes::NextRow(int plane, std::uint8_t* out) {
  Plane& p = planes_[static_cast<std::size_t>(plane)];
  if (p.row >= height_) return false;
  const std::size_t index = static_cast<std::size_t>(plane) * height_ + p.row++;
  if (p.inflater) {
    if (!p.inflater->Inflate(out, rowBytes_)) return false;
    if (predicted_) UndoPrediction(out, width_, depth_, packedRow_.data());
    return true;
  }
  if (!packed_) return p.reader->Read(out, rowBytes_) == rowBytes_;
  const std::size_t length = counts_[index];
  if (p.reader->Read(packedRow_.data(), length) != length) return false;
  Unpack(packedRow_.data(), length, out, rowBytes_);
  return true;
}

void SamplesTo8Bit(const std::uint8_t* stored, int depth, std::size_t count, bool linear, std::uint8_t* out) {
  if (depth == 8) {
    std::memcpy(out, stored, count);
  } else if (depth == 16) {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = static_cast<std::uint8_t>((Be(stored + 2 * i, 2) * 255 + 32767) / 65535);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const auto bits = static_cast<std::uint32_t>(Be(stored + 4 * i, 4));
      float value;
      std::memcpy(&value, &bits, 4);
      double v = std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), 0.0, 1.0);
      if (linear) v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
      out[i] = static_cast<std::uint8_t>(std::lround(v * 255));
    }
  }
}

}  // namespace gp

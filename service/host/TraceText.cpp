#include "service/host/TraceText.h"

#include <cstdint>

namespace gp::thumbhost {
namespace {

// Code points a terminal would act on or that reorder what is shown.
bool Printable(std::uint32_t point) {
  if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return false;
  if (point == 0x061C || point == 0x200E || point == 0x200F) return false;  // bidirectional marks
  if (point >= 0x2028 && point <= 0x202E) return false;                     // line separators, embeddings, overrides
  if (point >= 0x2066 && point <= 0x2069) return false;                     // isolates
  return true;
}

// The length of the well-formed UTF-8 sequence at the start of bytes and its code point, or 0
// (overlong forms, surrogates and points past U+10FFFF are malformed).
std::size_t Decode(std::string_view bytes, std::uint32_t& point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  std::uint32_t minimum;
  if (lead < 0x80) {
    point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, point = lead & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = point << 6 | (byte(i) & 0x3F);
  }
  if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string PrintableText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    std::uint32_t point = 0;
    const std::size_t length = Decode(bytes, point);
    if (length == 0) {
      text += '?';
      bytes.remove_prefix(1);
      continue;
    }
    if (point == '\t')
      text += ' ';
    else if (Printable(point))
      text.append(bytes.substr(0, length));
    else
      text += '?';
    bytes.remove_prefix(length);
  }
  return text;
}

std::string TraceLinesAbout(std::string_view name, std::string_view workerText) {
  const std::string prefix = "glimmerpane: " + PrintableText(name) + ": ";
  std::string lines;
  while (!workerText.empty()) {
    const std::size_t end = workerText.find('\n');
    const std::string_view line = workerText.substr(0, end);
    if (!line.empty()) lines += prefix + PrintableText(line) + '\n';
    if (end == std::string_view::npos) break;
    workerText.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace gp::thumbhost

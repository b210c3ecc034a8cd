#include "providers/svg/SvgScreening.h"

#include <cctype>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "providers/svg/SvgMarkup.h"

namespace gp {
using namespace svg;
namespace {

// Sizes of text with its entity references replaced, saturating at a cap.
class Expansion {
 public:
  Expansion(const EntityTable& entities, std::uint64_t cap) : entities_(entities), cap_(cap) {}

  std::uint64_t Of(std::string_view text, int depth = 0) {
    std::uint64_t size = 0;
    std::size_t counted = 0;  // text before this is in size
    for (auto amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
      std::size_t end = amp + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      if (end == text.size() || text[end] != ';') continue;
      const auto entity = entities_.find(text.substr(amp + 1, end - amp - 1));
      if (entity == entities_.end()) continue;
      size = Add(Add(size, amp - counted), OfEntity(entity->first, entity->second, depth + 1));
      counted = end + 1;
      if (size >= cap_) return cap_;
    }
    return Add(size, text.size() - counted);
  }

 private:
  // libxml2 gives up on deeper nesting too; it also keeps our recursion shallow.
  static constexpr int kMaxDepth = 40;

  std::uint64_t Add(std::uint64_t a, std::uint64_t b) const { return std::min(cap_, a + b); }

  std::uint64_t OfEntity(std::string_view name, std::string_view value, int depth) {
    if (const auto known = sizes_.find(name); known != sizes_.end()) return known->second;
    if (depth > kMaxDepth || !open_.insert(name).second) return cap_;  // too deep, or never ends
    const std::uint64_t size = Of(value, depth);
    open_.erase(name);
    sizes_.emplace(name, size);
    return size;
  }

  const EntityTable& entities_;
  const std::uint64_t cap_;
  std::unordered_map<std::string_view, std::uint64_t> sizes_;
  std::unordered_set<std::string_view> open_;
};

}  // namespace

std::uint64_t EntityGrowth(std::span<const std::uint8_t> document, std::uint64_t cap) {
  Cursor in(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
  EntityTable entities;
  if (!ReadProlog(in, entities) || entities.empty()) return 0;
  const std::string_view body = in.Rest();
  const std::uint64_t expanded = Expansion(entities, body.size() + cap).Of(body);
  return expanded > body.size() ? expanded - body.size() : 0;
}

MarkupCounts CountMarkup(std::span<const std::uint8_t> document) {
  Cursor in(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
  MarkupCounts counts;
  int textDepth = 0;  // only character data inside <text> is laid out
  const auto countRun = [&](std::string_view run) {
    if (textDepth == 0) return;
    std::uint64_t length = 0;
    for (const char c : run) length += !IsSpace(c);
    counts.textCost += length + length * length / 512;
  };
  while (!in.AtEnd()) {
    const std::string_view rest = in.Rest();
    const auto open = rest.find('<');
    countRun(rest.substr(0, open));
    if (open == std::string_view::npos) break;
    in.Skip(open);
    if (in.StartsWith("<!--")) {
      in.SkipPast("-->");
    } else if (in.StartsWith("<![CDATA[")) {
      in.Skip(9);
      const std::string_view data = in.Rest();
      countRun(data.substr(0, data.find("]]>")));
      in.SkipPast("]]>");
    } else if (in.StartsWith("<!") || in.StartsWith("<?")) {
      // A DOCTYPE's subset is skipped as a whole: its literals may hold '<' and '>'.
      EntityTable ignored;
      in.Skip(2);
      if (SkipDoctype(in, ignored) != Doctype::kComplete) break;
    } else {
      in.Skip(1);
      const bool closing = in.Peek() == '/';
      if (closing) in.Skip(1);
      const bool isText = LocalName(in.Name()) == "text";
      bool selfClosing = false;
      // Attribute values may hold '>'.
      while (!in.AtEnd() && in.Peek() != '>') {
        if (in.Peek() == '"' || in.Peek() == '\'') {
          in.SkipQuoted();
        } else {
          selfClosing = in.StartsWith("/>");
          in.Skip(1);
        }
      }
      in.Skip(1);
      if (!closing) ++counts.elements;
      if (isText && closing && textDepth > 0) --textDepth;
      if (isText && !closing && !selfClosing) ++textDepth;
    }
  }
  return counts;
}

bool DeclaresEmptySize(const SvgRootTag& root) {
  const auto nonPositive = [](std::string_view value) {
    while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
    if (value.starts_with('+')) value.remove_prefix(1);
    double number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    return error == std::errc() && end != value.data() && number <= 0;
  };
  return nonPositive(root.width) || nonPositive(root.height);
}

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

void KeepIfExternal(std::string_view value, std::vector<std::string>& out) {
  while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsSpace(value.back())) value.remove_suffix(1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  if (value.empty() || value.front() == '#' || StartsWithNoCase(value, "data:")) return;
  out.emplace_back(value);
}

}  // namespace

std::vector<std::string> ExternalReferences(std::span<const std::uint8_t> document) {
  const std::string_view text(reinterpret_cast<const char*>(document.data()), document.size());
  std::vector<std::string> found;
  for (std::size_t at = text.find("href"); at != std::string_view::npos; at = text.find("href", at + 4)) {
    std::size_t i = at + 4;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
    const std::size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) break;
    KeepIfExternal(text.substr(i + 1, close - i - 1), found);
  }
  for (std::size_t at = text.find("url("); at != std::string_view::npos; at = text.find("url(", at + 4)) {
    const std::size_t close = text.find(')', at + 4);
    if (close == std::string_view::npos) break;
    KeepIfExternal(text.substr(at + 4, close - at - 4), found);
  }
  return found;
}

}  // namespace gp

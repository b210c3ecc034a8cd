/*
 * Finds the URLs an SVG document's text names and turns a single URL into a file path or the bytes
 * it carries. DocumentUrls does the gathering: CollectHrefs reads attribute values, and
 * CollectCssUrls scans the raw text, then the text with character references replaced, then that
 * with CSS escapes undone. The list it returns is sorted and free of duplicates but holds the URLs
 * uncleaned, so FileOfUrl and DataUrlPayload each clean their argument first. NamesOnlyFragments
 * is a separate single pass that builds no strings. Nothing is kept between calls.
 */
#include "providers/svg/SvgReferences.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "providers/svg/SvgEncoding.h"
#include "providers/svg/SvgTokenizer.h"

namespace gp {
namespace {

bool IsCssSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The cast matters: the ctype functions are undefined for a negative char, which bytes above 0x7F
// are where char is signed.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

// prefix must be lower case, as only the text is folded, and at must not pass the end of text, or
// the unsigned subtraction wraps and the loop reads out of bounds.
bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> DecodeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t semi = text.find(';', i);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    static constexpr std::array<std::pair<std::string_view, char>, 5> kPredefined{
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
    const auto predefined =
        std::find_if(kPredefined.begin(), kPredefined.end(), [name](const auto& entry) { return entry.first == name; });
    if (predefined != kPredefined.end()) {
      out += predefined->second;
    } else if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      std::uint32_t code = 0;
      const std::string_view digits = name.substr(hex ? 2 : 1);
      // Eight digits at most keep code within 32 bits: hexadecimal FFFFFFFF just fits, and so does
      // decimal 99999999. An empty number such as &#x; fails here too.
      if (digits.empty() || digits.size() > 8) return std::nullopt;
      for (const char c : digits) {
        if (hex ? !IsHex(c) : !std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(hex ? HexValue(c) : c - '0');
      }
      AppendUtf8(code, out);
    } else {
      return std::nullopt;
    }
    i = semi;
  }
  return out;
}

namespace {

// CSS escapes: a backslash and up to six hex digits (and one space after them) stand for a
// code point, a backslash before a newline for nothing, before anything else for that.
std::string DecodeCss(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    ++i;
    if (IsHex(text[i])) {
      std::uint32_t code = 0;
      std::size_t digits = 0;
      // Ends one past the last digit. For \75 rl( it reads 7 and 5, giving 0x75, a u, and stops at
      // the space.
      for (; digits < 6 && i < text.size() && IsHex(text[i]); ++digits, ++i) {
        code = code * 16 + static_cast<std::uint32_t>(HexValue(text[i]));
      }
      // The one space after the digits is swallowed by leaving i on it, a CR LF pair counting as
      // one; otherwise i steps back so that the loop does not lose the character after the escape.
      if (i < text.size() && IsCssSpace(text[i])) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        --i;
      }
      AppendUtf8(code, out);
    } else if (text[i] != '\n') {
      out += text[i];
    }
  }
  return out;
}

// At an opening quote: the string up to the matching quote that is not escaped, undecoded.
std::string_view CssString(std::string_view text, std::size_t at) {
  const char quote = text[at];
  std::size_t i = at + 1;
  while (i < text.size() && text[i] != quote) i += text[i] == '\\' ? 2 : 1;
  // A backslash just before the end takes i one past it, hence the min; a string that is not
  // closed runs to the end of the text.
  return text.substr(at + 1, std::min(i, text.size()) - at - 1);
}

std::size_t SkipCssSpaceAndComments(std::string_view text, std::size_t i) {
  for (;;) {
    while (i < text.size() && IsCssSpace(text[i])) ++i;
    if (text.substr(i, 2) != "/*") return i;
    const std::size_t end = text.find("*/", i + 2);
    i = end == std::string_view::npos ? text.size() : end + 2;
  }
}

// url( ... ) and @import "..." anywhere in the text; CSS reads presentation attributes, style
// attributes and style sheets alike, so the whole document is scanned.
void CollectCssUrls(std::string_view text, std::vector<std::string>& out) {
  // Moves on by one character even after a match, so a url( inside a string or an earlier unquoted
  // URL is found as well.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (StartsWithNoCase(text, at, "url(")) {
      std::size_t i = SkipCssSpaceAndComments(text, at + 4);
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        out.push_back(DecodeCss(CssString(text, i)));
        continue;
      }
      // An unquoted URL ends at the first ')' that is not escaped; \) stays part of the name.
      std::size_t close = i;
      while (close < text.size() && text[close] != ')') close += text[close] == '\\' ? 2 : 1;
      std::string_view raw = text.substr(i, std::min(close, text.size()) - i);
      while (!raw.empty() && IsCssSpace(raw.back())) raw.remove_suffix(1);
      out.push_back(DecodeCss(raw));
    } else if (StartsWithNoCase(text, at, "@import")) {
      const std::size_t i = SkipCssSpaceAndComments(text, at + 7);
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) out.push_back(DecodeCss(CssString(text, i)));
    }
  }
}

// href attributes with any namespace prefix (xlink:href, href, a prefix of the author's own).
bool CollectHrefs(std::string_view text, std::vector<std::string>& out) {
  for (std::size_t at = text.find("href"); at != std::string_view::npos; at = text.find("href", at + 4)) {
    // The end of another name ("data-href") is not the attribute; a prefix ("xlink:") is.
    if (at > 0 && svg::IsNameChar(text[at - 1]) && text[at - 1] != ':') continue;
    std::size_t i = at + 4;
    while (i < text.size() && svg::IsSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && svg::IsSpace(text[i])) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
    const std::size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) break;
    const auto value = DecodeXmlText(text.substr(i + 1, close - i - 1));
    if (!value) return false;
    out.push_back(*value);
  }
  return true;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign without two hex digits after it is kept literally; %2F becomes 2 * 16 + 15 =
    // 47, a slash.
    if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A URL as the URL parser sees it: control characters and spaces trimmed from both ends, tabs
// and newlines dropped from within.
std::string Cleaned(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string out;
  for (const char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// The scheme, lower case, or empty when the URL is relative.
std::string SchemeOf(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  std::size_t i = 1;
  while (i < url.size() &&
         (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  if (i >= url.size() || url[i] != ':') return {};
  std::string scheme(url.substr(0, i));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// Accepts the standard and the URL alphabet, mixed or not, and skips padding and spaces wherever
// they stand. Bits left over at the end, fewer than eight, are dropped.
std::optional<std::string> Base64Decoded(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+' || c == '-')
      value = 62;
    else if (c == '/' || c == '_')
      value = 63;
    else if (c == '=' || IsCssSpace(c))
      continue;
    else
      return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    // After T (19) and W (22) twelve bits are held: the upper eight, 01001101, go out as M and
    // four stay. At most six wait between characters, so bits shifted off the top of the word were
    // already written.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace

bool NamesOnlyFragments(std::string_view document) {
  // Either could spell url( or a URL in a way the plain comparisons below would not see, so the
  // answer is left to DocumentUrls.
  if (document.find("&#") != std::string_view::npos || document.find('\\') != std::string_view::npos) return false;
  const auto skip = [&](std::size_t at, std::string_view set) {
    while (at < document.size() && set.find(document[at]) != std::string_view::npos) ++at;
    return at;
  };
  for (std::size_t i = 0; i < document.size(); ++i) {
    const char c = document[i];
    if (c == '@' && StartsWithNoCase(document, i + 1, "import")) return false;
    if ((c == 'u' || c == 'U') && StartsWithNoCase(document, i, "url(")) {
      std::size_t at = skip(i + 4, " \t\r\n\f");
      // Spaces inside the quotes are passed too, as DocumentUrls trims them before it looks for
      // '#'.
      if (at < document.size() && (document[at] == '"' || document[at] == '\'')) at = skip(at + 1, " \t\r\n\f");
      if (at == document.size() || document[at] != '#') return false;
    }
    if (c == 'h' && document.compare(i, 4, "href") == 0) {
      std::size_t at = skip(i + 4, " \t\r\n");
      if (at == document.size() || document[at] != '=') continue;  // a word, not an attribute
      at = skip(at + 1, " \t\r\n");
      if (at == document.size() || (document[at] != '"' && document[at] != '\'')) return false;
      at = skip(at + 1, " \t\r\n");
      if (at == document.size() || document[at] != '#') return false;
    }
  }
  return true;
}

std::optional<std::vector<std::string>> DocumentUrls(std::string_view document) {
  std::vector<std::string> found;
  if (!CollectHrefs(document, found)) return std::nullopt;
  CollectCssUrls(document, found);
  // Character references may spell "url(" or "@import" themselves, and CSS escapes may spell
  // them in identifiers: each reading of the whole text is scanned too.
  std::string decoded;
  for (std::size_t i = 0; i < document.size(); ++i) {
    // A character reference is at most "&#x10FFFF;".
    const std::size_t semi = document[i] == '&' ? document.substr(i, 12).find(';') : std::string_view::npos;
    // semi counts from i. An ampersand that starts no valid reference is copied as plain text,
    // where CollectHrefs would give up; &#117;rl( turns into url( here.
    const auto reference = semi == std::string_view::npos ? std::nullopt : DecodeXmlText(document.substr(i, semi + 1));
    if (reference) {
      decoded += *reference;
      i += semi;
    } else {
      decoded += document[i];
    }
  }
  if (decoded != document) CollectCssUrls(decoded, found);
  // Works on the text already freed of references, because a reference may itself spell the
  // backslash.
  const std::string unescaped = DecodeCss(decoded);
  if (unescaped != decoded) CollectCssUrls(unescaped, found);
  // Cleaned serves the test only: a '#a' with spaces before it counts as a fragment, yet the URLs
  // kept stay as found.
  std::erase_if(found, [](const std::string& url) {
    const std::string cleaned = Cleaned(url);
    return cleaned.empty() || cleaned.front() == '#';
  });
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::optional<std::filesystem::path> FileOfUrl(std::string_view url, const std::filesystem::path& folder) {
  std::string text = Cleaned(url);
  // Must come before the tests for // and the search for a slash below, which know only the
  // forward one.
  std::replace(text.begin(), text.end(), '\\', '/');
  const std::string scheme = SchemeOf(text);
  if (!scheme.empty() && scheme != "file") return std::nullopt;
  if (scheme == "file") {
    text.erase(0, 5);
    if (text.starts_with("//")) {
      // file://host/path: librsvg reads the path whatever the host says.
      const std::size_t slash = text.find('/', 2);
      text = slash == std::string::npos ? std::string() : text.substr(slash);
    }
  }
  text = text.substr(0, text.find_first_of("#?"));
  if (text.empty()) return std::nullopt;
  // Decoded only after the cut at # and ?, so a %23 ends up as a # in the file name instead of
  // starting a fragment.
  const std::filesystem::path named(PercentDecoded(text));
  return named.is_absolute() ? named : folder / named;
}

std::optional<std::string> DataUrlPayload(std::string_view url) {
  const std::string text = Cleaned(url);
  if (SchemeOf(text) != "data") return std::nullopt;
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  // In data:image/png;base64,AAAA the comma is at 21, so the header is the 16 characters
  // image/png;base64. The scheme check puts the comma at 5 or later.
  const std::string_view header = std::string_view(text).substr(5, comma - 5);
  // Percent escapes come off first, as the base64 characters may be written that way, %2B for +.
  const std::string payload = PercentDecoded(std::string_view(text).substr(comma + 1));
  const bool base64 = header.size() >= 7 && StartsWithNoCase(header, header.size() - 7, ";base64");
  if (!base64) return payload;
  return Base64Decoded(payload);
}

}  // namespace gp

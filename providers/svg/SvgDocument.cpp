/*
 * Turns an open descriptor into UTF-8 SVG text and lists the files that text names. Reading,
 * inflating and UTF-16 conversion run in that order, each under its own size cap and each
 * replacing the bytes the next step sees. The listing starts from the same text, measures how far
 * its entities would grow before expanding them, and returns an empty list when any step fails.
 */
#include "providers/svg/SvgDocument.h"

#include <filesystem>
#include <optional>

#include "providers/core/FileInput.h"
#include "providers/svg/SvgEncoding.h"
#include "providers/svg/SvgFamily.h"
#include "providers/svg/SvgGzip.h"
#include "providers/svg/SvgReferenceCheck.h"
#include "providers/svg/SvgScreening.h"
#include "providers/svg/SvgSniff.h"

namespace gp {

bool ReadSvgDocument(int fd, std::vector<std::uint8_t>& bytes, std::string& failure) {
  if (!ReadWholeFile(fd, kMaxSvgFileBytes, bytes)) {
    failure = "larger than 64 MiB, or unreadable";
    return false;
  }
  if (IsGzip(bytes)) {
    std::vector<std::uint8_t> xml;
    const Inflated inflated = Gunzip(bytes, kMaxSvgXmlBytes, xml);
    if (inflated == Inflated::kFull) failure = "inflates to more than 64 MiB";
    if (inflated == Inflated::kCorrupt) failure = "corrupt gzip stream";
    // A truncated stream sets no reason, so a cut-off svgz goes on with what came out. The test
    // needs failure to be empty on entry.
    if (!failure.empty()) return false;
    bytes = std::move(xml);
  }
  // Checked after inflating, since an svgz may itself hold UTF-16.
  if (IsUtf16(bytes)) {
    std::optional<std::string> utf8 = Utf16AsUtf8(bytes, kMaxSvgXmlBytes);
    if (!utf8) {
      failure = "its UTF-8 form is larger than 64 MiB";
      return false;
    }
    bytes.assign(utf8->begin(), utf8->end());
  }
  return true;
}

std::vector<std::string> SvgReferencedFiles(int fd, const std::string& documentPath) {
  std::vector<std::uint8_t> bytes;
  std::string failure;
  if (!ReadSvgDocument(fd, bytes, failure) || EntityGrowth(bytes, kMaxSvgEntityGrowth) >= kMaxSvgEntityGrowth)
    return {};
  // The growth was found to be below the cap, so this bound leaves room for the whole expanded
  // text.
  const std::optional<std::string> document = WithEntitiesExpanded(bytes, bytes.size() + kMaxSvgEntityGrowth);
  if (!document) return {};
  std::vector<std::string> files;
  // The shell reads these before any worker's limits hold: a few files, a few documents' worth.
  constexpr std::size_t kMaxFiles = 64;
  constexpr std::uint64_t kMaxDocumentBytes = 32u << 20;
  for (const std::filesystem::path& file : ReferencedFiles(*document, documentPath, kMaxFiles, kMaxDocumentBytes)) {
    // A NUL (%00 in a URL) would cut the name short in every call that takes it.
    if (file.native().find('\0') == std::string::npos) files.push_back(file.string());
  }
  return files;
}

}  // namespace gp

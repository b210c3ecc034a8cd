// The ordered list of providers the shell tries for a file, and the request that runs it.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Trace.h"
#include "base/UniqueFd.h"
#include "providers/core/ThumbnailProvider.h"

namespace gp {

using ProviderList = std::vector<std::unique_ptr<ThumbnailProvider>>;

// Built once; the order is the order of sniffing (see Registry.cpp for why).
const ProviderList& DefaultProviders();

// What a request came to.
struct Rendering {
  // kOk with a picture; kBroken with the reason of whoever refused the file (or why it could
  // not be read); kNotMine when no provider recognised it.
  Verdict verdict = Verdict::kNotMine;
  Picture picture;
  std::string provider;            // the provider that rendered or refused it; empty when none
  std::vector<std::string> trace;  // one line a step, when asked for
};

// Whether a file with this head is a drawing (SVG), whose pictures are fitted into a box by
// enlarging as well as shrinking; the thumbnail cache asks, so that it need not know the families.
bool IsScalableDrawing(std::span<const std::uint8_t> head);

// The files other than itself that rendering an opened file reads, as its family names them
// from its content (the images, style sheets and documents an SVG refers to); empty for most
// files. displayPath is the name the kernel knows fd by. A confined worker reaches only the
// files the shell grants it from this list. Never throws.
std::vector<std::string> FilesReferencedBy(int fd, const std::string& displayPath);

// The registry's provider of that name (as Name() gives it), or nullptr.
const ThumbnailProvider* FindProvider(std::string_view name);

// The registry's way of opening a file: read-only, not blocking on a FIFO or a device, and not
// becoming the controlling terminal.
UniqueFd OpenForThumbnail(const std::string& path);

// The first bytes of an open file that the recognisers look at: SourceFile::kHeadBytes, read
// further (doubling, at most SourceFile::kMaxHeadBytes) while a provider NeedsLongerHead.
// Empty when nothing can be read.
std::vector<std::uint8_t> ReadHead(int fd, std::uint64_t size);

// The file as providers see it: regular files only (so a FIFO or device cannot hang the
// request), with its head read for sniffing. nullopt, with the reason in failure, otherwise.
std::optional<SourceFile> DescribeOpenedFile(int fd, const std::string& displayPath, std::string& failure);

// One provider on one file, with the one guard every request passes: an exception (bad_alloc,
// invalid_argument ...) becomes a broken verdict with its message as the reason.
Verdict RenderGuarded(const ThumbnailProvider& provider, const SourceFile& file, Box box, Picture& out);

// An image embedded in another file (a camera raw's JPEG preview), rendered by the family that
// recognises its bytes, through the same guard. Only families that read SourceFile::Memory()
// (JPEG) can take one; the others fail on its missing descriptor. Never throws.
Verdict RenderEmbeddedImage(std::span<const std::uint8_t> bytes, const std::string& displayPath, Box box, Picture& out);

// The request on a descriptor someone else opened (and keeps owning): displayPath names the file
// in the trace and lets providers find files it refers to. The providers that recognise the head
// try in order. Never throws.
Rendering RenderOpenedFile(int fd, const std::string& displayPath, Box box, bool trace = TraceEnabled());

// The request on a path: opens it as OpenForThumbnail does and runs RenderOpenedFile, printing
// the trace when TraceEnabled(). Returns false when no provider gives a picture. Never throws.
bool RenderThumbnail(const std::string& path, Box box, Picture& out);

}  // namespace gp

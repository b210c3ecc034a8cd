// Which files the shell grants a drawing's worker: the regular files the document names beneath
// its own folder, found the way librsvg would open them, none hidden, and nothing else.
#include "service/host/GrantedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/host/HostProtocol.h"
#include "tests/support/TestData.h"

namespace gp::thumbhost {
namespace {

class Folder {
 public:
  Folder() : root_(test::ScratchDir() / "granted-files") {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "drawing" / "parts");
    std::filesystem::create_directories(root_ / "outside");
    std::filesystem::create_directories(root_ / "drawing" / ".config");
    for (const char* name : {"drawing/a.png", "drawing/parts/b.png", "drawing/unnamed.png", "outside/c.png",
                             "drawing/.hidden.png", "drawing/.config/a.png"})
      std::ofstream(root_ / name) << "\x89PNG\r\n\x1a\n";
    std::filesystem::create_symlink("../outside/c.png", root_ / "drawing" / "out-link.png");
    std::filesystem::create_symlink("parts/b.png", root_ / "drawing" / "in-link.png");
    std::filesystem::create_symlink(root_ / "drawing" / "a.png", root_ / "drawing" / "absolute-link.png");
    ::mkfifo((root_ / "drawing" / "pipe.png").c_str(), 0600);
  }
  std::filesystem::path Drawing() const { return root_ / "drawing"; }

  // The granted paths, relative to the drawing's folder and sorted, for a document of these references.
  std::vector<std::string> Grants(const std::string& references, const std::filesystem::path& folder = {}) const {
    const auto document = Drawing() / "doc.svg";
    std::ofstream(document, std::ios::trunc) << "<svg xmlns='http://www.w3.org/2000/svg'>" << references << "</svg>";
    const UniqueFd file(::open(document.c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd dir(::open((folder.empty() ? Drawing() : folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> granted;
    for (const GrantedFile& grant : GrantReferencedFiles(file.get(), dir.get())) {
      struct stat info {};
      EXPECT_TRUE(::fstat(grant.fd.get(), &info) == 0 && S_ISREG(info.st_mode)) << grant.path;
      granted.push_back(std::filesystem::path(grant.path).lexically_relative(Drawing()).string());
    }
    std::sort(granted.begin(), granted.end());  // in no particular order
    return granted;
  }

 private:
  std::filesystem::path root_;
};

std::string Image(const std::string& href) { return "<image href='" + href + "'/>"; }

TEST(GrantedFiles, AreTheRegularFilesADrawingNamesBeneathItsFolder) {
  const Folder folder;
  struct Case {
    const char* what;
    std::string references;
    std::vector<std::string> granted;
  };
  const std::string nested = "<svg xmlns='http://www.w3.org/2000/svg'>" + Image("b.png") + "</svg>";
  std::ofstream(folder.Drawing() / "parts" / "nested.svg") << nested;
  const Case cases[] = {
      {"beside and below", Image("a.png") + Image("parts/b.png"), {"a.png", "parts/b.png"}},
      {"by a file: URL, an absolute path and a dotted one",
       Image("file://" + (folder.Drawing() / "a.png").string()) + Image((folder.Drawing() / "parts/b.png").string()) +
           Image("parts/../a.png"),
       {"a.png", "parts/b.png"}},
      {"in a style sheet", "<style>rect { fill: url(parts/b.png) }</style>", {"parts/b.png"}},
      {"a document and what it names in turn", Image("parts/nested.svg"), {"parts/b.png", "parts/nested.svg"}},
      {"a link that stays beneath", Image("in-link.png"), {"in-link.png"}},
      {"outside by ..", Image("../outside/c.png"), {}},
      {"outside by an absolute path", Image((folder.Drawing() / ".." / "outside" / "c.png").string()), {}},
      {"outside through a link", Image("out-link.png"), {}},
      {"through an absolute link", Image("absolute-link.png"), {}},
      {"a FIFO, a folder, a missing file, the document itself",
       Image("pipe.png") + Image("parts") + Image("missing.png") + Image("doc.svg"),
       {}},
      {"the same file twice", Image("a.png") + Image("./a.png"), {"a.png"}},
      {"hidden, or in a hidden folder", Image(".hidden.png") + Image(".config/a.png"), {}},
      {"nothing named", "<rect width='1' height='1'/>", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(folder.Grants(c.references), c.granted) << c.what;
}

TEST(GrantedFiles, AreNoneWhenTheFolderIsNotTheDocumentsOwn) {
  const Folder folder;
  EXPECT_TRUE(folder.Grants(Image("a.png"), folder.Drawing() / "parts").empty());
  EXPECT_TRUE(folder.Grants(Image("parts/b.png"), folder.Drawing().parent_path()).empty());
}

TEST(GrantedFiles, StopAtTheMostARequestCarries) {
  const Folder folder;
  std::string references;
  for (std::size_t i = 0; i < kMaxGrantedFiles + 8; ++i) {
    const std::string name = "many-" + std::to_string(i) + ".png";
    std::ofstream(folder.Drawing() / name) << "x";
    references += Image(name);
  }
  EXPECT_EQ(folder.Grants(references).size(), kMaxGrantedFiles);
}

// The host takes a request's grants only when its paths and descriptors agree.
TEST(GrantedFiles, TravelWithTheRequestOnlyWhenPathsAndDescriptorsAgree) {
  const Folder folder;
  std::vector<GrantedFile> grants;
  for (const char* name : {"a.png", "parts/b.png"})
    grants.push_back({(folder.Drawing() / name).string(), UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC))});
  Request request;
  DescribeGrants(grants, request);
  const auto descriptors = [](std::size_t count) {
    std::vector<UniqueFd> fds;
    for (std::size_t i = 0; i < count; ++i) fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return fds;
  };
  std::vector<GrantedFile> taken;
  std::vector<UniqueFd> fds = descriptors(kFirstGrantedSlot + 2);
  ASSERT_TRUE(TakeGrants(request, fds, taken));
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1].path, grants[1].path);
  EXPECT_EQ(fds.size(), kFirstGrantedSlot);

  fds = descriptors(kFirstGrantedSlot + 1);
  EXPECT_FALSE(TakeGrants(request, fds, taken)) << "a descriptor short";
  Request unterminated = request;
  unterminated.pathBytes -= 1;
  fds = descriptors(kFirstGrantedSlot + 2);
  EXPECT_FALSE(TakeGrants(unterminated, fds, taken)) << "a path without its end";
  Request relative = request;
  relative.paths[0] = 'x';
  fds = descriptors(kFirstGrantedSlot + 2);
  EXPECT_FALSE(TakeGrants(relative, fds, taken)) << "a relative path";
}

}  // namespace
}  // namespace gp::thumbhost

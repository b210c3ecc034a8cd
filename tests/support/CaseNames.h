// Name generators for INSTANTIATE_TEST_SUITE_P, so that a failing case says which row of a
// table it is: each row carries a `name` that is a valid test name (letters, digits, _).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace gp::test {

// Text as a test name: every character a test name cannot hold made '_'.
inline std::string IdentifierOf(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) == 0; }, '_');
  return text;
}

// Names TEST_P cases after the name field of their parameter.
struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& param) const {
    return IdentifierOf(param.param.name);
  }
};

// Names TEST_P cases over testing::Combine of two tables after both name fields.
struct PairName {
  template <class First, class Second>
  std::string operator()(const testing::TestParamInfo<std::tuple<First, Second>>& param) const {
    return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
  }
};

// A file of a folder of samples as a named case, named after the file.
struct FileCase {
  std::string name;
  std::filesystem::path path;
  friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.path.filename().string(); }
};

// The regular files of a folder (with this extension, if one is given), sorted by name.
inline std::vector<FileCase> FilesIn(const std::filesystem::path& folder, const std::string& extension = "") {
  std::vector<FileCase> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
      files.push_back({IdentifierOf(entry.path().filename().string()), entry.path()});
  std::sort(files.begin(), files.end(), [](const FileCase& a, const FileCase& b) { return a.name < b.name; });
  return files;
}

}  // namespace gp::test

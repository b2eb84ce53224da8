// A fresh directory per test, removed with everything in it afterwards.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Creates a uniquely named directory on construction, hands out paths below it that the file
// helpers also build on, and deletes the whole tree on destruction.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "quendril-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so `templ` holds the real name only after this
    // call.
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    root_ = templ;
  }
  ~TempDir() {
    // With an error_code, remove_all reports failure without throwing; an exception leaving a
    // destructor would end the test process.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // A copy would delete the same directory a second time, while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

  void write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::uint8_t> read_file(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    // A file that cannot be opened gives an empty vector, just like an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> list() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) names.push_back(entry.path().filename().string());
    // directory_iterator promises no order.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string root_;
};

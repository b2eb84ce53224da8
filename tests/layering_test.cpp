// The rooms under src/ stand on one another in one order, and a room's code
// includes only its own headers and those of rooms below it: the build shows
// a room only the headers of the rooms it links, and this test reads every
// source to say which include points the wrong way. Rooms on one level
// (lzw and coding; the library and the command line) do not include each
// other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each room's level: a room may include a room of a lower level.
const std::map<std::string, int> kLevels = {
    {"common", 0}, {"system", 0}, {"stream", 1}, {"coding", 2}, {"lzw", 2}, {"model", 3}, {"core", 4}, {"files", 5}, {"lib", 6}, {"cli", 6},
};

const fs::path kSource = fs::path(QUENDRIL_SOURCE_DIR) / "src";

// The headers that a file's quoted includes name, as "room/header.h".
std::vector<std::string> included_headers(const fs::path& file) {
  static const std::regex include_line(R"re(^\s*#\s*include\s*"([a-z_]+/[^"]+)")re");
  std::vector<std::string> headers;
  std::ifstream in(file);
  std::string line;
  std::smatch match;
  while (std::getline(in, line))
    if (std::regex_search(line, match, include_line)) headers.push_back(match[1]);
  return headers;
}

// The rooms of those headers.
std::vector<std::string> included_rooms(const fs::path& file) {
  std::vector<std::string> rooms;
  for (const std::string& header : included_headers(file)) rooms.push_back(header.substr(0, header.find('/')));
  return rooms;
}

// Whether code of `room` may include a header of `included`: its own, or
// one of a room on a lower level.
bool include_allowed(const std::string& room, const std::string& included) {
  return included == room || kLevels.at(included) < kLevels.at(room);
}

bool is_source(const fs::path& path) { return path.extension() == ".cpp" || path.extension() == ".h"; }

TEST(Layering, EveryRoomHasALevel) {
  for (const auto& entry : fs::directory_iterator(kSource)) {
    if (!entry.is_directory()) continue;
    EXPECT_EQ(kLevels.count(entry.path().filename().string()), 1u) << entry.path();
  }
}

TEST(Layering, NothingBelowIncludesAnythingAbove) {
  std::int32_t includes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kSource)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    const std::string room = fs::relative(entry.path(), kSource).begin()->string();
    ASSERT_EQ(kLevels.count(room), 1u) << entry.path();
    for (const std::string& included : included_rooms(entry.path())) {
      ++includes;
      ASSERT_EQ(kLevels.count(included), 1u) << entry.path() << " includes a header of no room: " << included;
      EXPECT_TRUE(include_allowed(room, included)) << entry.path() << " (" << room << ") includes " << included;
    }
  }
  EXPECT_GT(includes, 100) << "the includes were not found";
}

// The rule itself: a file of a lower room that names a higher one, or a room
// on its own level, is caught, in any spelling of the include line.
TEST(Layering, AnIncludeFromBelowIsCaught) {
  EXPECT_FALSE(include_allowed("stream", "core"));
  EXPECT_FALSE(include_allowed("lzw", "coding"));
  EXPECT_FALSE(include_allowed("lib", "cli"));
  EXPECT_TRUE(include_allowed("core", "stream"));
  const fs::path file = fs::temp_directory_path() / ("layering_probe_" + std::to_string(::getpid()) + ".cpp");
  {
    std::ofstream out(file);
    out << "#include \"stream/byte_stream.h\"\n  #  include \"core/convert.h\"\n#include <cstdio>\n";
  }
  EXPECT_EQ(included_rooms(file), (std::vector<std::string>{"stream", "core"}));
  fs::remove(file);
}

// The two faces, the program and the library with its Python module, reach
// the core only through its request and result (core/convert.h) and the
// table of versions: never its records, so that no face writes into them.
TEST(Layering, TheFacesSeeOnlyTheCoresRequestAndResult) {
  const std::vector<std::string> face_headers = {"core/convert.h", "core/format_version.h"};
  std::int32_t core_includes = 0;
  for (const fs::path& face : {kSource / "files", kSource / "cli", kSource / "lib", kSource.parent_path() / "python"}) {
    for (const auto& entry : fs::recursive_directory_iterator(face)) {
      if (!entry.is_regular_file() || !is_source(entry.path())) continue;
      for (const std::string& header : included_headers(entry.path())) {
        if (header.rfind("core/", 0) != 0) continue;
        ++core_includes;
        EXPECT_NE(std::find(face_headers.begin(), face_headers.end(), header), face_headers.end())
            << entry.path() << " includes " << header;
      }
    }
  }
  EXPECT_GT(core_includes, 3) << "the faces' includes were not found";
}

}  // namespace

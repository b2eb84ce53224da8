// What the file-safety tests read back after a run: the names in a folder,
// and the result or failure line of the last file on the console.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The text after the last "\n\t" of the console up to its newline, which it
// keeps; empty when there is none.
inline std::string last_outcome(const std::string& shown) {
  const std::size_t at = shown.rfind("\n\t");
  if (at == std::string::npos) return "";
  const std::size_t end = shown.find('\n', at + 2);
  return shown.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 1);
}

// The files of the shared corpus's invalid/ folder that the program holds
// although the corpus's manifest lists them as refused
// (tests/data/corpus_accepted.txt says which, and why).
#pragma once

#include <fstream>
#include <set>
#include <string>

inline std::set<std::string> corpus_accepted_files() {
  std::set<std::string> names;
  std::ifstream list(std::string(QUENDRIL_SOURCE_DIR) + "/tests/data/corpus_accepted.txt");
  std::string line;
  while (std::getline(list, line)) {
    if (!line.empty() && line[0] != '#') names.insert(line.substr(0, line.find('\t')));
  }
  return names;
}

// The record behind SafeFile and the helpers its rooms share: the file's
// identity (files/file_identity.h), publishing (files/publishing.h) and -R's
// removal (files/removal.h). For those three and files/safe_files.cpp alone.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "files/file_identity.h"
#include "files/path_parts.h"
#include "files/publishing.h"
#include "files/safe_files.h"
#include "files/signals.h"

namespace quendril {

// Linux takes no name component longer than 255 bytes, whatever a file
// system reports; a longer report is read as 255.
inline constexpr long LARGEST_NAME = 255;
inline constexpr std::size_t NAME_SIZE = LARGEST_NAME + 1;
inline constexpr char PARTIAL_MARK[] = ".partial-";
inline constexpr char REMOVING_MARK[] = ".removing-";
inline constexpr std::size_t SUFFIX_LENGTH = 6;
inline constexpr std::int32_t NAME_ATTEMPTS = 64;

// One conversion's names and descriptors. The handler reads the directory,
// the partial name and whether it is live, so these change only while the
// record's hold is busy.
struct SafeFile {
  SignalHold hold;
  FileWatcher watcher;  // or null
  // The file being converted: its directory, opened once, and the directory
  // part of its name, which the paths given back to the caller start with.
  volatile sig_atomic_t file_directory;
  char directory_prefix[PATH_SIZE];

  char partial_base[NAME_SIZE];
  char partial_path[PATH_SIZE];
  volatile sig_atomic_t partial_live;

  // The old file taken away by -R: its own name and the private one.
  char taken_from[NAME_SIZE];
  char taken_base[NAME_SIZE];
  char taken_path[PATH_SIZE];
  std::int32_t taken_live;
  // -R: the old file, opened again by its private name just before its
  // removal and held open across it, so that its bytes can be written back
  // when a check after the removal fails.
  int held_old;

  // -R: a second descriptor of the output as it was checked, its facts then,
  // and the hash of its bytes as the check read them.
  int kept_output;
  struct stat kept_output_facts;
  std::uint64_t kept_output_hash;
  std::int64_t kept_output_bytes;
};

namespace safe_record {

// Names in the file's directory (files/safe_files.cpp).
void make_side_name(const SafeFile* f, const char* base, const char* mark, char* out);
void make_path(const SafeFile* f, const char* base, char* out);

// Tells the record's watcher, if it has one, of a file opened or made
// (files/safe_files.cpp).
void note_file(const SafeFile* f, std::uint64_t device, std::uint64_t inode);
void note_open_file(const SafeFile* f, int fd);

// Which file, and whether it changed (files/file_identity.cpp).
bool same_id(const struct stat& info, std::uint64_t device, std::uint64_t inode);
bool same_content(const struct stat& info, const FileFacts& facts);
bool untouched(const struct stat& info, const FileFacts& facts);
bool entry_is_input(const SafeFile* f, const char* base, const FileFacts& facts);
void take_change_time(std::FILE* input, FileFacts* facts);
bool input_untouched(std::FILE* input, const FileFacts& facts);
void set_facts(const struct stat& info, FileFacts* facts);
bool descriptor_holds(int fd, std::int64_t bytes, std::uint64_t hash);

// Moves that never replace a file (files/publishing.cpp).
int move_new(int directory, const char* from, const char* to);
SafeMove put_back(const SafeFile* f, const char* to, const char* from);
std::int32_t copy_facts_to(int fd, const FileFacts* facts);

}  // namespace safe_record

}  // namespace quendril

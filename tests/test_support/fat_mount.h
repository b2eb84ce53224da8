// A FAT file system of its own for one test: an image file made with
// mkfs.vfat (Debian: dosfstools) and mounted through FUSE with fusefat
// (Debian: fusefat), the way USB sticks and camera cards are often used.
// FAT has neither hard links nor RENAME_NOREPLACE.
//
// Where the machine cannot mount it (no /dev/fuse, no right to mount, the
// tools missing) `why_not` says why and nothing is mounted.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_support/run_program.h"
#include "test_support/temp_dir.h"

namespace quendril {}
using namespace quendril;

class FatMount {
 public:
  FatMount() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not = "/dev/fuse is missing or cannot be opened";
      return;
    }
    // fuse3 has only fusermount3.
    unmount_tool_ = !locate("fusermount").empty() ? locate("fusermount") : locate("fusermount3");
    for (const char* tool : {"mkfs.vfat", "fusefat"}) {
      if (locate(tool).empty()) {
        why_not = std::string(tool) + " not found (Debian packages dosfstools and fusefat; scripts/test installs them)";
        return;
      }
    }
    if (unmount_tool_.empty()) {
      why_not = "neither fusermount nor fusermount3 found (Debian package fuse or fuse3, which fusefat needs)";
      return;
    }
    const std::string image = holder_.path("fat.img");
    std::filesystem::resize_file(create(image), 64 << 20);
    mount_point_ = holder_.path("mnt");
    std::filesystem::create_directory(mount_point_);
    if (run_program(locate("mkfs.vfat"), {"-F", "32", image}).status != 0) {
      why_not = "mkfs.vfat failed";
      return;
    }
    const ProgramResult mounted = run_program(locate("fusefat"), {"-o", "rw+", image, mount_point_});
    if (mounted.status != 0 || !is_mounted()) {
      why_not = "fusefat could not mount the image (status " + std::to_string(mounted.status) + ")";
      return;
    }
    mounted_ = true;
  }
  ~FatMount() {
    if (mounted_) run_program(unmount_tool_, {"-u", mount_point_});
  }
  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;

  std::string why_not;  // empty when mounted
  const std::string& root() const { return mount_point_; }
  std::string path(const std::string& name) const { return mount_point_ + "/" + name; }

 private:
  static std::string locate(const std::string& tool) {
    for (const char* directory : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
      const std::string candidate = directory + tool;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
  }
  static const std::string& create(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) std::fclose(file);
    return path;
  }
  // A mount point lies on another device than the directory holding it.
  bool is_mounted() const {
    struct stat inside {};
    struct stat outside {};
    return ::stat(mount_point_.c_str(), &inside) == 0 && ::stat(holder_.root().c_str(), &outside) == 0 &&
           inside.st_dev != outside.st_dev;
  }

  TempDir holder_;
  std::string mount_point_;
  std::string unmount_tool_;
  bool mounted_ = false;
};

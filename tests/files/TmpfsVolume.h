// A small tmpfs mounted at a folder, for tests of what a full or read-only
// volume does to a change; mounting needs root, so callers skip without it.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace glyphmint::testing {

class TmpfsMount {
 public:
  explicit TmpfsMount(const std::filesystem::path& at, const char* size = "2m") : at_(at) {
    const std::string options = std::string("size=") + size;
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  bool makeReadOnly() const {
    return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// Writes a file of filler into `volume` until the volume is full.
inline void FillUp(const std::filesystem::path& volume) {
  const std::vector<unsigned char> block(4096, 0xAB);
  FILE* filler = std::fopen((volume / "filler").c_str(), "wb");
  ASSERT_NE(filler, nullptr);
  while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
         std::fflush(filler) == 0) {
  }
  std::fclose(filler);
}

}  // namespace glyphmint::testing

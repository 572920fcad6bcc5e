// An advisory lock that serialises the programs replacing files in one
// folder, so that a file and its sidecar, written one after the other, are
// always the work of the same run. The lock is taken on the folder itself,
// which leaves no lock file behind; writers into the same folder wait for
// each other even when their files differ.
#pragma once

#include <string>

#include "platform/core/FileDescriptor.h"

namespace glyphmint {

class FolderLock {
 public:
  // Waits for the lock on the folder that holds `itemPath` (a symbolic link
  // as the last component followed, so that the folder is where the file
  // itself lives). Where the folder cannot be opened or locked (a file
  // system without locks), nothing is held and the work goes on unguarded.
  explicit FolderLock(const std::string& itemPath);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_.valid(); }

 private:
  FileDescriptor fd_;
};

}  // namespace glyphmint

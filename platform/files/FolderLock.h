// An advisory lock that serialises the work on the files of one folder, so
// that a file and its sidecar, written one after the other, are always the
// work of the same operation: programs and the threads of one program wait
// for each other. The lock is taken on the folder itself, which leaves no
// lock file behind; writers into the same folder wait for each other even
// when their files differ.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/core/FileDescriptor.h"

namespace glyphmint {

class FolderLock {
 public:
  // Waits for the lock on the folder that holds `itemPath` (a symbolic link
  // as the last component followed, so that the folder is where the file
  // itself lives). Where the folder cannot be opened or locked (a file
  // system without locks), nothing is held and the work goes on unguarded.
  // A thread that holds the folder's lock already takes it again at once
  // (an operation that runs another on the same folder); the lock is let go
  // when the holder that took it first ends.
  explicit FolderLock(const std::string& itemPath);
  // The lock on the folder `folderPath` itself (not on its parent), under
  // the same rules.
  static FolderLock onFolder(const std::string& folderPath);
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  FolderLock& operator=(FolderLock&&) = delete;

  bool held() const { return fd_.valid() || nested_; }

 private:
  FolderLock() = default;
  void lockFolder(const std::string& folder);

  FileDescriptor fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool nested_ = false;
};

}  // namespace glyphmint

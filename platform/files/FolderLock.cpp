#include "platform/files/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/files/PathUtilities.h"

namespace glyphmint {

FolderLock::FolderLock(const std::string& itemPath) {
  std::string item = itemPath;
  std::error_code error;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(item, error))) {
    auto target = std::filesystem::weakly_canonical(item, error);
    if (!error) item = target.string();
  }
  const std::string folder = DeletingLastPathComponent(item);
  fd_ = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int result;
  do {
    result = flock(fd_, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(fd_);
    fd_ = -1;
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace glyphmint

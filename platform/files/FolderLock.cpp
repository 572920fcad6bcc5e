/*
 * Takes a blocking flock on the containing folder and keeps it for the object's lifetime, so it
 * must be constructed before the first write.
 */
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
    // If the link cannot be resolved, the link's own folder is locked.
    if (!error) item = target.string();
  }
  const std::string folder = DeletingLastPathComponent(item);
  // A bare file name has no folder part, hence ".".
  fd_.reset(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_) return;
  int result;
  do {
    // A signal can interrupt the wait, so it is resumed.
    result = flock(fd_.get(), LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) fd_.reset();
}

// Closing the descriptor gives the lock up.
FolderLock::~FolderLock() = default;

}  // namespace glyphmint

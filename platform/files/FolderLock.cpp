#include "platform/files/FolderLock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/files/PathUtilities.h"

namespace glyphmint {

namespace {

// The folders whose locks the calling thread holds. flock conflicts between
// two descriptors of one folder even in one process, so a thread that took
// a folder's lock must not wait for it a second time.
struct HeldFolder {
  dev_t device;
  ino_t inode;
};

std::vector<HeldFolder>& heldFolders() {
  thread_local std::vector<HeldFolder> held;
  return held;
}

bool heldByThisThread(dev_t device, ino_t inode) {
  const auto& held = heldFolders();
  return std::any_of(held.begin(), held.end(), [&](const HeldFolder& folder) {
    return folder.device == device && folder.inode == inode;
  });
}

// Every descriptor that holds a lock, with the thread that holds it, so that
// a child process can give up the locks of the threads it does not have: a
// copied descriptor would otherwise keep the folder locked for parent and
// child alike until the child ends.
struct LockDescriptor {
  pthread_t owner;
  int fd;
};

struct LockTable {
  std::mutex mutex;
  std::vector<LockDescriptor> entries;
};

LockTable& lockTable() {
  static LockTable table;
  return table;
}

void beforeFork() { lockTable().mutex.lock(); }
void afterForkInParent() { lockTable().mutex.unlock(); }
void afterForkInChild() {
  LockTable& table = lockTable();
  const pthread_t self = pthread_self();
  std::size_t kept = 0;
  for (const LockDescriptor& entry : table.entries) {
    if (pthread_equal(entry.owner, self)) {
      table.entries[kept++] = entry;
    } else {
      close(entry.fd);
    }
  }
  table.entries.resize(kept);
  table.mutex.unlock();
}

bool registerDescriptor(int fd) {
  static const bool handlersInstalled =
      pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;
  if (!handlersInstalled) return false;
  LockTable& table = lockTable();
  const std::lock_guard<std::mutex> guard(table.mutex);
  try {
    table.entries.push_back({pthread_self(), fd});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void unregisterDescriptor(int fd) {
  LockTable& table = lockTable();
  const std::lock_guard<std::mutex> guard(table.mutex);
  auto& entries = table.entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const LockDescriptor& entry) { return entry.fd == fd; }),
                entries.end());
}

}  // namespace

FolderLock::FolderLock(const std::string& itemPath) {
  std::string item = itemPath;
  std::error_code error;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(item, error))) {
    auto target = std::filesystem::weakly_canonical(item, error);
    if (!error) item = target.string();
  }
  lockFolder(DeletingLastPathComponent(item));
}

FolderLock FolderLock::onFolder(const std::string& folderPath) {
  FolderLock lock;
  lock.lockFolder(folderPath);
  return lock;
}

void FolderLock::lockFolder(const std::string& folder) {
  FileDescriptor fd(
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  struct stat status;
  if (fstat(fd.get(), &status) != 0) return;
  if (heldByThisThread(status.st_dev, status.st_ino)) {
    nested_ = true;
    return;
  }
  int result;
  do {
    result = flock(fd.get(), LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return;
  // Closing the descriptor on a way out gives the lock up again.
  try {
    heldFolders().push_back({status.st_dev, status.st_ino});
  } catch (const std::bad_alloc&) {
    return;
  }
  if (!registerDescriptor(fd.get())) {
    heldFolders().pop_back();
    return;
  }
  device_ = status.st_dev;
  inode_ = status.st_ino;
  fd_ = std::move(fd);
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::move(other.fd_)),
      device_(other.device_),
      inode_(other.inode_),
      nested_(other.nested_) {
  other.nested_ = false;
}

// Closing the descriptor gives the lock up.
FolderLock::~FolderLock() {
  if (!fd_) return;
  unregisterDescriptor(fd_.get());
  auto& held = heldFolders();
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->device == device_ && it->inode == inode_) {
      held.erase(it);
      break;
    }
  }
}

}  // namespace glyphmint

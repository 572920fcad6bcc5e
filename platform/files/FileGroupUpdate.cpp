#include "platform/files/FileGroupUpdate.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

#include "platform/core/HeldTerminationSignals.h"
#include "platform/core/LastError.h"
#include "platform/files/AtomicWriteFailure.h"

namespace glyphmint {

namespace {

// The interruption a test asked for: the step, and whether the process dies.
std::atomic<int> gInterruptedStep{-1};
std::atomic<bool> gInterruptionKills{false};

// The signal a test asked for at a step.
std::atomic<int> gSignalledStep{-1};
std::atomic<int> gSignal{0};

// True when the change is to fail at `step`; never returns when it is to die.
bool interruptedAt(int step) {
  if (gSignalledStep.load(std::memory_order_relaxed) == step) {
    raise(gSignal.load(std::memory_order_relaxed));
  }
  if (gInterruptedStep.load(std::memory_order_relaxed) != step) return false;
  if (gInterruptionKills.load(std::memory_order_relaxed)) raise(SIGKILL);
  return true;
}

bool exchangeUnsupported(int error) {
  // EOPNOTSUPP and ENOTSUP are one value on Linux, two on other systems.
  // NOLINTNEXTLINE(misc-redundant-expression)
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

}  // namespace

FileGroupUpdate::FileGroupUpdate() = default;

FileGroupUpdate::~FileGroupUpdate() { dropNames(); }

OSErr FileGroupUpdate::replace(const std::string& path, std::span<const std::uint8_t> bytes,
                               const AtomicWriteOptions& options) {
  try {
    Step step;
    step.path = path;
    if (OSErr err = PendingFile::prepare(path, bytes, options, &step.content); err != noErr) {
      return err;
    }
    steps_.push_back(std::move(step));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  return noErr;
}

OSErr FileGroupUpdate::remove(const std::string& path) {
  try {
    Step step;
    step.path = path;
    step.removes = true;
    steps_.push_back(std::move(step));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  return noErr;
}

OSErr FileGroupUpdate::changeAttribute(const std::string& path, const char* name,
                                       std::vector<std::uint8_t> oldValue,
                                       std::vector<std::uint8_t> newValue, std::string what) {
  try {
    Step step;
    step.path = path;
    step.attribute = name;
    step.oldValue = std::move(oldValue);
    step.newValue = std::move(newValue);
    step.what = std::move(what);
    steps_.push_back(std::move(step));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  return noErr;
}

int FileGroupUpdate::changeAttributeNow(Step& step) {
  const char* path = step.path.c_str();
  // Still the value the change was made from? One byte more than that is
  // asked for, so that a value that grew shows.
  std::vector<std::uint8_t> current(step.oldValue.size() + 1);
  const ssize_t got = lgetxattr(path, step.attribute, current.data(), current.size());
  if (got < 0) {
    if (errno == ENODATA) return 0;  // gone: nothing left to keep in step
    return errno == ERANGE ? EAGAIN : errno;
  }
  if (std::size_t(got) != step.oldValue.size() ||
      !std::equal(step.oldValue.begin(), step.oldValue.end(), current.begin())) {
    return EAGAIN;
  }
  if (lsetxattr(path, step.attribute, step.newValue.data(), step.newValue.size(), XATTR_REPLACE) !=
      0) {
    return errno == ENODATA ? 0 : errno;
  }
  step.done = true;
  return 0;
}

OSErr FileGroupUpdate::commit() {
  if (interruptedAt(0)) {
    dropNames();
    return ioErr;
  }
  // Signals are held from the moment the first new content takes a name:
  // ended in between, the run would leave that name behind.
  HeldTerminationSignals held;
  // The new contents take names first: a folder that cannot hold one more
  // entry fails here, with nothing of the old changed.
  for (Step& step : steps_) {
    if (step.removes || step.attribute) continue;
    if (OSErr err = step.content.linkUnderTemporaryName(&step.newName); err != noErr) {
      dropNames();
      return err;
    }
  }

  int error = 0;
  const Step* failedAttribute = nullptr;
  try {
    int number = 0;
    for (Step& step : steps_) {
      if (AtomicWritesFailOnPurpose() || interruptedAt(++number)) {
        error = EIO;
        break;
      }
      if (step.attribute) {
        error = changeAttributeNow(step);
        if (error) {
          failedAttribute = &step;
          break;
        }
        continue;
      }
      struct stat status;
      const bool exists = lstat(step.path.c_str(), &status) == 0;
      if (!exists && errno != ENOENT) {
        error = errno;
        break;
      }
      // Folders are never replaced or removed here.
      if (exists && S_ISDIR(status.st_mode)) {
        error = EISDIR;
        break;
      }
      if (step.removes) {
        if (exists) {
          step.oldName = TemporaryPathBeside(step.path);
          if (rename(step.path.c_str(), step.oldName.c_str()) != 0) {
            error = errno;
            step.oldName.clear();
            break;
          }
          step.hadOld = true;
        }
      } else if (!exists) {
        if (rename(step.newName.c_str(), step.path.c_str()) != 0) {
          error = errno;
          break;
        }
        step.newName.clear();
      } else if (renameat2(AT_FDCWD, step.newName.c_str(), AT_FDCWD, step.path.c_str(),
                           RENAME_EXCHANGE) == 0) {
        // The old file now has the temporary name.
        step.oldName = std::move(step.newName);
        step.newName.clear();
        step.hadOld = true;
      } else if (!exchangeUnsupported(errno)) {
        error = errno;
        break;
      } else {
        // A file system without exchange: the old file steps aside first.
        step.oldName = TemporaryPathBeside(step.path);
        if (rename(step.path.c_str(), step.oldName.c_str()) != 0) {
          error = errno;
          step.oldName.clear();
          break;
        }
        step.hadOld = true;
        if (rename(step.newName.c_str(), step.path.c_str()) != 0) {
          error = errno;
          rename(step.oldName.c_str(), step.path.c_str());
          step.oldName.clear();
          step.hadOld = false;
          break;
        }
        step.newName.clear();
      }
      step.done = true;
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (error) {
    undo();
    OSErr result = memFullErr;
    if (error != ENOMEM) {
      result = FileErrorFromErrno(error);
      if (failedAttribute) AddLastErrorContext(failedAttribute->what);
    }
    dropNames();
    return result;
  }
  // Done: the old files go for good.
  for (Step& step : steps_) {
    if (!step.oldName.empty()) unlink(step.oldName.c_str());
    step.oldName.clear();
  }
  steps_.clear();
  return noErr;
}

void FileGroupUpdate::undo() noexcept {
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    Step& step = *it;
    if (!step.done) continue;
    if (step.attribute) {
      // It held the old value when this step began; it holds it again.
      lsetxattr(step.path.c_str(), step.attribute, step.oldValue.data(), step.oldValue.size(), 0);
    } else if (step.hadOld) {
      // Renaming the old file back over the new one removes the new one.
      if (rename(step.oldName.c_str(), step.path.c_str()) == 0) step.oldName.clear();
    } else if (!step.removes) {
      unlink(step.path.c_str());
    }
    step.done = false;
  }
}

void FileGroupUpdate::dropNames() noexcept {
  for (Step& step : steps_) {
    if (!step.newName.empty()) unlink(step.newName.c_str());
    step.newName.clear();
    // An old file that could not be put back stays under its hidden name
    // rather than being lost.
  }
  steps_.clear();
}

ScopedFileGroupInterruption::ScopedFileGroupInterruption(int step, bool killProcess) noexcept {
  gInterruptionKills = killProcess;
  gInterruptedStep = step;
}

ScopedFileGroupInterruption::~ScopedFileGroupInterruption() { gInterruptedStep = -1; }

ScopedFileGroupSignal::ScopedFileGroupSignal(int step, int signalNumber) noexcept {
  gSignal = signalNumber;
  gSignalledStep = step;
}

ScopedFileGroupSignal::~ScopedFileGroupSignal() { gSignalledStep = -1; }

}  // namespace glyphmint

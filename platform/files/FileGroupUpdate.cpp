#include "platform/files/FileGroupUpdate.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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

// True when the change is to fail at `step`; never returns when it is to die.
bool interruptedAt(int step) {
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
    if (step.removes) continue;
    if (OSErr err = step.content.linkUnderTemporaryName(&step.newName); err != noErr) {
      dropNames();
      return err;
    }
  }

  int error = 0;
  try {
    int number = 0;
    for (Step& step : steps_) {
      if (AtomicWritesFailOnPurpose() || interruptedAt(++number)) {
        error = EIO;
        break;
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
    dropNames();
    return error == ENOMEM ? memFullErr : FileErrorFromErrno(error);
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
    if (step.hadOld) {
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

}  // namespace glyphmint

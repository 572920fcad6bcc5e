// For tests: an atomic write interrupted on purpose, to show that the old
// file survives. Not part of the library's interface.
#pragma once

namespace glyphmint {

// While alive, each atomic write fails after its temporary file
// has been written in full, just before it would be renamed into place, as an
// interrupted run would.
class ScopedAtomicWriteFailure {
 public:
  ScopedAtomicWriteFailure() noexcept;
  ~ScopedAtomicWriteFailure();
  ScopedAtomicWriteFailure(const ScopedAtomicWriteFailure&) = delete;
  ScopedAtomicWriteFailure& operator=(const ScopedAtomicWriteFailure&) = delete;

 private:
  bool previous_;
};

// True while a ScopedAtomicWriteFailure is alive: writes that put files in
// place by other means than PendingFile::commit fail at the same point.
bool AtomicWritesFailOnPurpose() noexcept;

// While alive, files are written under a temporary name, as on a file system
// that cannot make unnamed files.
class ScopedNamedTemporaryFiles {
 public:
  ScopedNamedTemporaryFiles() noexcept;
  ~ScopedNamedTemporaryFiles();
  ScopedNamedTemporaryFiles(const ScopedNamedTemporaryFiles&) = delete;
  ScopedNamedTemporaryFiles& operator=(const ScopedNamedTemporaryFiles&) = delete;

 private:
  bool previous_;
};

// While alive, every FileGroupUpdate is interrupted at `step`: 0 when its
// commit begins (its new contents written, nothing renamed), n before its
// n-th change. It then fails there as a full disk would, or, with
// `killProcess`, the process dies of SIGKILL, as a run killed at that
// moment.
class ScopedFileGroupInterruption {
 public:
  ScopedFileGroupInterruption(int step, bool killProcess) noexcept;
  ~ScopedFileGroupInterruption();
  ScopedFileGroupInterruption(const ScopedFileGroupInterruption&) = delete;
  ScopedFileGroupInterruption& operator=(const ScopedFileGroupInterruption&) = delete;
};

// While alive, every FileGroupUpdate raises `signalNumber` in the calling
// thread at `step` (numbered as above) and goes on, as a signal sent at that
// moment: at 0 before the termination signals are held, later while they
// are.
class ScopedFileGroupSignal {
 public:
  ScopedFileGroupSignal(int step, int signalNumber) noexcept;
  ~ScopedFileGroupSignal();
  ScopedFileGroupSignal(const ScopedFileGroupSignal&) = delete;
  ScopedFileGroupSignal& operator=(const ScopedFileGroupSignal&) = delete;
};

}  // namespace glyphmint

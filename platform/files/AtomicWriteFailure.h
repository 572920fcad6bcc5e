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

}  // namespace glyphmint

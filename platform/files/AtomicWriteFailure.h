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

}  // namespace glyphmint

// For tests: running out of handle memory on purpose, to reach the paths
// that a failed allocation takes. Not part of the library's interface.
#pragma once

namespace glyphmint {

// While alive, every allocation of handle memory after the first
// `allowedAllocations` fails, as if memory had run out.
class ScopedHandleAllocationFailure {
 public:
  explicit ScopedHandleAllocationFailure(int allowedAllocations = 0) noexcept;
  ~ScopedHandleAllocationFailure();
  ScopedHandleAllocationFailure(const ScopedHandleAllocationFailure&) = delete;
  ScopedHandleAllocationFailure& operator=(const ScopedHandleAllocationFailure&) = delete;

 private:
  int previous_;
};

}  // namespace glyphmint

/*
 * Implements Handle as a pointer to a separately allocated Block that records the byte buffer, its
 * size in use and its capacity. NewHandle builds the block, resize and assign change it in place,
 * and DisposeHandle, which the destructor and move assignment also go through, frees it. NewHandle
 * and resize first consult the shared counter gAllocationsLeft, through which
 * ScopedHandleAllocationFailure makes them fail.
 */
#include "platform/memory/Handle.h"
#include "platform/memory/HandleAllocationFailure.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace glyphmint {

namespace {
// Allocations left before simulated exhaustion; negative means unlimited.
int gAllocationsLeft = -1;

// Each permitted call uses up one allocation: with 2 left, two calls succeed and the third fails.
// The count stops at 0, because going below it would mean unlimited.
bool AllocationAllowed() noexcept {
  if (gAllocationsLeft < 0) return true;
  if (gAllocationsLeft == 0) return false;
  --gAllocationsLeft;
  return true;
}
}  // namespace

// Size never exceeds capacity, and bytes is null only while capacity is 0.
struct Handle::Block {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

Handle::Handle(Handle&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    DisposeHandle(*this);
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

Handle::~Handle() { DisposeHandle(*this); }

std::uint8_t* Handle::data() noexcept { return block_ ? block_->bytes : nullptr; }
const std::uint8_t* Handle::data() const noexcept { return block_ ? block_->bytes : nullptr; }
std::size_t Handle::size() const noexcept { return block_ ? block_->size : 0; }

bool Handle::resize(std::size_t newSize) noexcept {
  if (!block_) return false;
  if (newSize <= block_->capacity) {
    // Bytes between size and capacity may still hold data from before a shrink, so growing within
    // the capacity clears them.
    if (newSize > block_->size)
      std::memset(block_->bytes + block_->size, 0, newSize - block_->size);
    block_->size = newSize;
    return true;
  }
  if (!AllocationAllowed()) return false;
  // Grow geometrically so that an icon set built element by element is not
  // copied once per element.
  std::size_t capacity = block_->capacity + block_->capacity / 2;
  // With a capacity of 100, a request for 120 reserves 150, while one for 400 reserves exactly
  // 400.
  if (capacity < newSize) capacity = newSize;
  auto* grown = static_cast<std::uint8_t*>(std::realloc(block_->bytes, capacity));
  // A failed realloc leaves the old buffer valid, so the exact size can be tried next; the block's
  // fields change only after success.
  if (!grown) {
    capacity = newSize;
    grown = static_cast<std::uint8_t*>(std::realloc(block_->bytes, capacity));
    if (!grown) return false;
  }
  std::memset(grown + block_->size, 0, newSize - block_->size);
  block_->bytes = grown;
  block_->size = newSize;
  block_->capacity = capacity;
  return true;
}

bool Handle::assign(std::span<const std::uint8_t> source) noexcept {
  if (!block_) return false;
  if (!resize(source.size())) return false;
  if (!source.empty()) std::memmove(block_->bytes, source.data(), source.size());
  return true;
}

Handle NewHandle(std::size_t byteCount) noexcept {
  Handle handle;
  if (!AllocationAllowed()) return handle;
  auto* block = new (std::nothrow) Handle::Block;
  if (!block) return handle;
  if (byteCount > 0) {
    block->bytes = static_cast<std::uint8_t*>(std::calloc(byteCount, 1));
    if (!block->bytes) {
      delete block;
      return handle;
    }
  }
  block->size = block->capacity = byteCount;
  handle.block_ = block;
  return handle;
}

Handle NewHandleWithBytes(std::span<const std::uint8_t> bytes) noexcept {
  Handle handle = NewHandle(bytes.size());
  if (handle && !bytes.empty()) std::memcpy(handle.data(), bytes.data(), bytes.size());
  return handle;
}

void DisposeHandle(Handle& handle) noexcept {
  if (!handle.block_) return;
  std::free(handle.block_->bytes);
  delete handle.block_;
  handle.block_ = nullptr;
}

std::size_t GetHandleSize(const Handle& handle) noexcept { return handle.size(); }

OSErr HandToHand(const Handle& source, Handle& copy) noexcept {
  if (!source) return nilHandleErr;
  // The copy is complete before the old contents of the target are released, so one handle may be
  // passed as both arguments.
  Handle made = NewHandleWithBytes(source.bytes());
  if (!made) return memFullErr;
  copy = std::move(made);
  return noErr;
}

ScopedHandleAllocationFailure::ScopedHandleAllocationFailure(int allowedAllocations) noexcept
    : previous_(gAllocationsLeft) {
  // A negative argument becomes 0, since a negative counter would lift the limit.
  gAllocationsLeft = allowedAllocations < 0 ? 0 : allowedAllocations;
}

ScopedHandleAllocationFailure::~ScopedHandleAllocationFailure() { gAllocationsLeft = previous_; }

}  // namespace glyphmint

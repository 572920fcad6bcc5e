// Decoder modules at work in a child process: the libraries behind them
// (librsvg with the rasters a document embeds, libheif, openjpeg) have more
// attack surface than this side can bound, so they run in a process of their
// own, forked for the decode, with its address space, CPU time, files and
// descriptors limited, no new files, no network and no programs (a seccomp
// filter), and nothing of the environment. Pixels come back through shared
// memory; a child that runs out of memory or time, or dies, is a failed
// decode, never a failed tool. PNG, JPEG and the other built-in formats never
// start a child.
//
// Internal to the module decoders.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace glyphmint::codecs {

// The child's budgets: memory beyond what it inherits and maps at start,
// CPU seconds over its whole life, and how long the parent waits for one
// answer.
inline constexpr std::size_t kSandboxMemoryBytes = std::size_t(192) << 20;
inline constexpr int kSandboxCpuSeconds = 5;
inline constexpr int kSandboxReplyMilliseconds = 8000;

// A child process and the socket to it. Ending it (destruction or `stop`)
// kills the child if it still runs and reaps it.
// Held while a module is opened and while a child is forked: a child forked
// while another thread is inside the dynamic loader would find its lock
// taken for ever. Several pictures may be decoded at once.
std::mutex& ModuleForkLock();

class SandboxChild {
 public:
  SandboxChild() = default;
  SandboxChild(const SandboxChild&) = delete;
  SandboxChild& operator=(const SandboxChild&) = delete;
  ~SandboxChild() { stop(); }

  // Forks. In the child: standard streams to /dev/null, no environment, no
  // descriptors but the socket; `body(socket)` runs and the child leaves with
  // its result (never returning into the caller's code). False when no child
  // could be made.
  bool start(const std::function<int(int socket)>& body);
  void stop();
  int socket() const { return socket_; }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int socket_ = -1;
};

// In a child, once the module is open: limits and the seccomp filter. False
// when they could not all be applied (the child then must not go on).
bool ConfineThisProcess();

// One message of `size` bytes, optionally with a descriptor. Receiving waits
// at most `timeoutMs`; false on a timeout, a short message, a closed peer.
bool SendMessage(int socket, const void* data, std::size_t size, int fd = -1);
bool ReceiveMessage(int socket, void* data, std::size_t size, int* fd, int timeoutMs);

// A shared memory file of `bytes` bytes, or -1. `sealSize` forbids growing
// and shrinking it from now on, so that the other side cannot pull pages out
// from under a mapping.
int CreateSharedMemory(std::size_t bytes, bool sealSize);
// True when `fd` is sealed against resizing and holds at least `bytes`.
bool IsSealedSharedMemory(int fd, std::size_t bytes);

// A read-write or read-only mapping of a shared memory file, unmapped and
// closed on destruction.
class SharedMapping {
 public:
  SharedMapping() = default;
  SharedMapping(int fd, std::size_t bytes, bool writable);  // takes `fd`
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;
  ~SharedMapping();
  std::uint8_t* data() const { return data_; }
  int fd() const { return fd_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  int fd_ = -1;
  std::uint8_t* data_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace glyphmint::codecs

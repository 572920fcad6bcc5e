// Decoder modules at work in a child process: the libraries behind them
// (librsvg with the rasters a document embeds, libheif, openjpeg) have more
// attack surface than this side can bound, so they run in a process of their
// own, forked for the decode, with its address space, CPU time, files and
// descriptors limited, no new files, no network and no programs (a seccomp
// filter), and nothing of the environment. Pixels come back over the
// socket; a child that runs out of memory or time, or dies, is a failed
// decode with its reason, never a failed tool nor an empty picture. PNG, JPEG and the other
// built-in formats never start a child.
//
// Internal to the module decoders.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace glyphmint::codecs {

// The child's budgets: memory beyond what it inherits and maps at start,
// CPU seconds over its whole life, and how long the parent waits for one
// answer.
inline constexpr std::size_t kSandboxMemoryBytes = std::size_t(192) << 20;
inline constexpr int kSandboxCpuSeconds = 5;
inline constexpr int kSandboxReplyMilliseconds = 8000;

// The number of the input descriptor in a child given one.
inline constexpr int kChildInput = 4;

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
  // descriptors but the socket and, when `input` is one, a duplicate of
  // `input` numbered kChildInput (the file the child decodes, to be closed
  // before the child confines itself); `body(socket)` runs and the child
  // leaves with its result (never returning into the caller's code). False
  // when no child could be made (the system's reason recorded).
  bool start(const std::function<int(int socket)>& body, int input = -1);
  void stop();
  // Ends a child that gave no answer, or no whole one, and records why as
  // the cause of the failure: how it ended (out of its CPU time, killed,
  // aborted, crashed, its exit status) or that it did not answer in time.
  // `decoder` names it in the text ("SVG").
  void stopAfterNoAnswer(const char* decoder);
  int socket() const { return socket_; }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int socket_ = -1;
};

// In a child, once the module is open: limits and the seccomp filter. False
// when they could not all be applied (the child then must not go on). A
// limit the process runs under already that is tighter stays.
bool ConfineThisProcess();

// One message of `size` bytes, optionally with a descriptor. Receiving waits
// at most `timeoutMs`; false on a timeout (errno ETIMEDOUT), a short message,
// a closed peer.
bool SendMessage(int socket, const void* data, std::size_t size, int fd = -1);
bool ReceiveMessage(int socket, void* data, std::size_t size, int* fd, int timeoutMs);

// A block of bytes (pixels, a colour profile) as a run of messages of at
// most kBlockPieceBytes. Nothing of it goes through a file, so that no
// file-size limit of either process can cut it short; the receiver takes
// exactly `size` bytes in pieces of the expected sizes, within `timeoutMs`
// overall, or fails.
inline constexpr std::size_t kBlockPieceBytes = std::size_t(64) << 10;
bool SendBlock(int socket, const std::uint8_t* data, std::size_t size);
bool ReceiveBlock(int socket, std::uint8_t* out, std::size_t size, int timeoutMs);

// A short text carried in a reply (the child's reason for a failure): at most
// kReasonBytes - 1 characters, always terminated.
inline constexpr std::size_t kReasonBytes = 160;
void CopyReason(char (&to)[kReasonBytes], const std::string& text) noexcept;

}  // namespace glyphmint::codecs

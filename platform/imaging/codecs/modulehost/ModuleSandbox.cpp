#include "platform/imaging/codecs/modulehost/ModuleSandbox.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/LastError.h"

namespace glyphmint::codecs {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The descriptor the socket has in the child.
constexpr int kChildSocket = 3;

// The bytes of address space mapped now (from /proc/self/statm), or 0.
std::size_t MappedBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (!statm) return 0;
  unsigned long pages = 0;
  const int read = std::fscanf(statm, "%lu", &pages);
  std::fclose(statm);
  return read == 1 ? std::size_t(pages) * std::size_t(sysconf(_SC_PAGESIZE)) : 0;
}

// Sets a limit no looser than the one in force: a tighter hard limit the
// process was started under stays (it cannot be raised anyway).
bool SetLimit(int resource, rlim_t soft, rlim_t hard) {
  rlimit current{};
  if (getrlimit(resource, &current) != 0) return false;
  if (current.rlim_max != RLIM_INFINITY && current.rlim_max < hard) hard = current.rlim_max;
  if (soft > hard) soft = hard;
  const rlimit limit = {soft, hard};
  return setrlimit(resource, &limit) == 0;
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;  // no filter: the limits still hold
#endif

// Calls a decoder has no business making: new connections, programs,
// changes to the file system and to other processes, privileges. They fail
// with EPERM; opening a file for writing fails with EACCES; signals go only
// to the child itself.
bool InstallSeccompFilter() {
  if (kAuditArch == 0 || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) return true;
  static constexpr long kDenied[] = {
    SYS_socket,
    SYS_connect,
    SYS_bind,
    SYS_listen,
    SYS_accept,
    SYS_accept4,
    SYS_execve,
    SYS_execveat,
    SYS_ptrace,
    SYS_process_vm_readv,
    SYS_process_vm_writev,
    SYS_mount,
    SYS_umount2,
    SYS_chroot,
    SYS_pivot_root,
    SYS_unlinkat,
    SYS_renameat2,
    SYS_mkdirat,
    SYS_linkat,
    SYS_symlinkat,
    SYS_fchmod,
    SYS_fchmodat,
    SYS_fchown,
    SYS_fchownat,
    SYS_truncate,
    SYS_mknodat,
    SYS_utimensat,
    SYS_setxattr,
    SYS_lsetxattr,
    SYS_fsetxattr,
    SYS_removexattr,
    SYS_lremovexattr,
    SYS_fremovexattr,
    SYS_setuid,
    SYS_setgid,
    SYS_setreuid,
    SYS_setregid,
    SYS_setresuid,
    SYS_setresgid,
    SYS_setgroups,
    SYS_capset,
    SYS_unshare,
    SYS_setns,
    SYS_bpf,
    SYS_perf_event_open,
    SYS_keyctl,
    SYS_add_key,
    SYS_request_key,
    SYS_io_uring_setup,
    SYS_userfaultfd,
    SYS_init_module,
    SYS_finit_module,
    SYS_delete_module,
    SYS_kexec_load,
    SYS_reboot,
    SYS_swapon,
    SYS_swapoff,
    SYS_sethostname,
    SYS_setdomainname,
    SYS_acct,
    SYS_quotactl,
    SYS_open_by_handle_at,
    SYS_name_to_handle_at,
    SYS_tkill,
#if defined(__x86_64__)
    SYS_fork,
    SYS_vfork,
    SYS_unlink,
    SYS_rename,
    SYS_renameat,
    SYS_mkdir,
    SYS_rmdir,
    SYS_link,
    SYS_symlink,
    SYS_chmod,
    SYS_chown,
    SYS_lchown,
    SYS_creat,
    SYS_mknod,
    SYS_utimes,
    SYS_utime,
    SYS_futimesat,
#endif
  };
  constexpr std::uint32_t kWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
  constexpr std::uint32_t kNumber = offsetof(seccomp_data, nr);
  constexpr std::uint32_t kArch = offsetof(seccomp_data, arch);
  auto arg = [](std::uint32_t i) { return std::uint32_t(offsetof(seccomp_data, args) + 8 * i); };
  const std::uint32_t self = std::uint32_t(getpid());

  std::vector<sock_filter> program;
  auto statement = [&](std::uint16_t code, std::uint32_t k) {
    program.push_back(BPF_STMT(code, k));
  };
  auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
    program.push_back(BPF_JUMP(code, k, yes, no));
  };
  statement(BPF_LD | BPF_W | BPF_ABS, kArch);
  jump(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0);
  statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  statement(BPF_LD | BPF_W | BPF_ABS, kNumber);
#if defined(__x86_64__)
  jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1);  // the x32 calls
  statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
#endif
  for (const long number : kDenied) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(number), 0, 1);
    statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
  }
  // Without openat2 the C library falls back to openat, whose flags are seen.
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1);
  statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS);
  struct FlagCheck {
    long number;
    std::uint32_t flagsArgument;
  };
  static constexpr FlagCheck kOpens[] = {
    {SYS_openat, 2},
#if defined(__x86_64__)
    {SYS_open, 1},
#endif
  };
  for (const FlagCheck& open : kOpens) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(open.number), 0, 3);
    statement(BPF_LD | BPF_W | BPF_ABS, arg(open.flagsArgument));
    jump(BPF_JMP | BPF_JSET | BPF_K, kWriteFlags, 0, 1);
    statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES);
    statement(BPF_LD | BPF_W | BPF_ABS, kNumber);
  }
  // kill and tgkill only towards this process (abort() raises in itself).
  for (const long number : {long(SYS_kill), long(SYS_tgkill)}) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(number), 0, 4);
    statement(BPF_LD | BPF_W | BPF_ABS, arg(0));
    jump(BPF_JMP | BPF_JEQ | BPF_K, self, 1, 0);
    statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
    statement(BPF_LD | BPF_W | BPF_ABS, kNumber);
  }
  statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);

  const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// The child's side of `start`, up to the body.
void PrepareChild(int socket, int input) {
  // Gone when the parent goes, and not to be attached to.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  prctl(PR_SET_DUMPABLE, 0);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
  }
  // The input out of the way of the numbers it is given, then both in place.
  const int movedInput = input >= 0 ? fcntl(input, F_DUPFD_CLOEXEC, kChildInput + 1) : -1;
  if (input >= 0 && movedInput < 0) _exit(127);
  if (dup2(socket, kChildSocket) != kChildSocket) _exit(127);
  if (movedInput >= 0 && dup2(movedInput, kChildInput) != kChildInput) _exit(127);
  const int lastKept = movedInput >= 0 ? kChildInput : kChildSocket;
  // Nothing else of the parent's: descriptors and environment.
  if (syscall(SYS_close_range, lastKept + 1, ~0u, 0) != 0) {
    for (int fd = lastKept + 1; fd < 1024; ++fd) close(fd);
  }
  clearenv();
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

bool ConfineThisProcess() {
  // Each thread a library starts (libde265's, librsvg's) would otherwise get
  // a malloc arena of its own, reserving 64 MB of address space that the
  // limit below counts whether or not it is used: one arena for all.
  mallopt(M_ARENA_MAX, 1);
  const std::size_t mapped = MappedBytes();
  if (mapped == 0) return false;
  const rlim_t memory = rlim_t(mapped + kSandboxMemoryBytes);
  // AddressSanitizer's shadow memory is address space reserved on demand:
  // sanitizer builds go without the address-space limit.
  if ((!kAddressSanitizer && !SetLimit(RLIMIT_AS, memory, memory)) ||
      !SetLimit(RLIMIT_CPU, kSandboxCpuSeconds, kSandboxCpuSeconds + 1) ||
      !SetLimit(RLIMIT_FSIZE, 0, 0) || !SetLimit(RLIMIT_CORE, 0, 0) ||
      !SetLimit(RLIMIT_NOFILE, 32, 32))
    return false;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return InstallSeccompFilter();
}

std::mutex& ModuleForkLock() {
  static std::mutex lock;
  return lock;
}

bool SandboxChild::start(const std::function<int(int socket)>& body, int input) {
  stop();
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    SetLastSystemError(errno);
    AddLastErrorContext("the decoder process could not be started");
    return false;
  }
  std::unique_lock<std::mutex> forking(ModuleForkLock());
  const pid_t pid = fork();
  const int forkError = errno;
  forking.unlock();  // in the child too: its one thread is the one that held it
  if (pid < 0) {
    SetLastSystemError(forkError);
    AddLastErrorContext("the decoder process could not be started");
    close(sockets[0]);
    close(sockets[1]);
    return false;
  }
  if (pid == 0) {
    int status = 126;
    try {
      close(sockets[0]);
      PrepareChild(sockets[1], input);
      status = body(kChildSocket);
    } catch (...) {
      status = 125;
    }
    _exit(status);  // never back into the parent's code, nor its exit handlers
  }
  close(sockets[1]);
  pid_ = pid;
  socket_ = sockets[0];
  return true;
}

void SandboxChild::stop() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

namespace {

// How the child `pid` ended, waiting up to `graceMs` for it to end: a child
// whose socket closed is on its way out, which takes a while for one with
// many threads on a busy machine.
std::string HowTheChildEnded(pid_t pid, int graceMs, bool& ended) {
  int status = 0;
  ended = false;
  for (int waited = 0;; waited += 10) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return "it could not be waited for";
    if (waited >= graceMs) return "";
    usleep(10 * 1000);
  }
  ended = true;
  if (WIFEXITED(status))
    return "it ended with status " + std::to_string(WEXITSTATUS(status)) + " without an answer";
  if (!WIFSIGNALED(status)) return "it ended without an answer";
  switch (const int signal = WTERMSIG(status)) {
    case SIGXCPU:
      return "it ran out of its CPU time (" + std::to_string(kSandboxCpuSeconds) + " s)";
    case SIGKILL:
      return "it was killed (out of memory, or by another process)";
    case SIGXFSZ:
      return "it exceeded the file-size limit";
    case SIGABRT:
      return "it aborted";
    case SIGSYS:
      return "it made a system call that decoders may not make";
    default: {
      const char* name = strsignal(signal);
      return std::string("it was ended by signal ") + std::to_string(signal) + " (" +
             (name ? name : "unknown") + ")";
    }
  }
}

}  // namespace

void SandboxChild::stopAfterNoAnswer(const char* decoder) {
  const bool timedOut = errno == ETIMEDOUT;
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  if (pid_ <= 0) return;
  std::string how;
  bool ended = false;
  try {
    how = HowTheChildEnded(pid_, timedOut ? 0 : 3000, ended);
    if (!ended) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      how = timedOut ? "it did not answer within " +
                           std::to_string(kSandboxReplyMilliseconds / 1000) + " s"
                     : "it stopped answering";
    }
    SetLastError(kFailureDecoderStopped,
                 std::string("the ") + decoder + " decoder gave no picture: " + how);
  } catch (const std::bad_alloc&) {
    SetLastError(kFailureDecoderStopped, "the decoder gave no picture");
    if (!ended) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  pid_ = -1;
}

bool SendMessage(int socket, const void* data, std::size_t size, int fd) {
  iovec part = {const_cast<void*>(data), size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  ssize_t sent;
  do {
    sent = sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == ssize_t(size);
}

bool ReceiveMessage(int socket, void* data, std::size_t size, int* fd, int timeoutMs) {
  if (fd) *fd = -1;
  pollfd waiting = {socket, POLLIN, 0};
  int ready;
  do {
    ready = poll(&waiting, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) errno = ETIMEDOUT;
  if (ready != 1 || !(waiting.revents & POLLIN)) return false;
  iovec part = {data, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received;
  do {
    received = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  int passed = -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
        header->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(&passed, CMSG_DATA(header), sizeof passed);
  const bool whole = received == ssize_t(size) && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
  if (fd && whole) {
    *fd = passed;
  } else if (passed >= 0) {
    close(passed);
  }
  return whole;
}

bool SendBlock(int socket, const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at < size; at += kBlockPieceBytes) {
    const std::size_t piece = std::min(kBlockPieceBytes, size - at);
    if (!SendMessage(socket, data + at, piece)) return false;
  }
  return true;
}

bool ReceiveBlock(int socket, std::uint8_t* out, std::size_t size, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (std::size_t at = 0; at < size; at += kBlockPieceBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    const std::size_t piece = std::min(kBlockPieceBytes, size - at);
    if (!ReceiveMessage(socket, out + at, piece, nullptr, int(left.count()))) return false;
  }
  return true;
}

void CopyReason(char (&to)[kReasonBytes], const std::string& text) noexcept {
  const std::size_t length = std::min(text.size(), kReasonBytes - 1);
  std::memcpy(to, text.data(), length);
  std::memset(to + length, 0, kReasonBytes - length);
}

}  // namespace glyphmint::codecs

#include "platform/log/NSLog.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace glyphmint {

namespace {
ScopedLogCapture* gCapture = nullptr;

// The program's choice of log output: standard error unless it gave a handler
// (which may be null, to silence the log).
struct LogOutput {
  bool toHandler = false;
  LogHandler handler = nullptr;
  void* context = nullptr;
};
std::mutex gOutputMutex;
LogOutput gOutput;

LogOutput currentOutput() {
  std::lock_guard lock(gOutputMutex);
  return gOutput;
}

std::string vformat(const char* format, va_list args) {
  // A va_list cannot be reused once vsnprintf has walked it, so the first pass runs on a copy and
  // args stays fresh for the second.
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return {};
  // The length excludes the terminator, so 255 characters still fit in the buffer while 256 need
  // the second pass.
  if (std::size_t(length) < sizeof small) return std::string(small, std::size_t(length));
  std::string text(std::size_t(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}
}  // namespace

void SetLogHandler(LogHandler handler, void* context) noexcept {
  std::lock_guard lock(gOutputMutex);
  gOutput = {true, handler, context};
}

void SetLogToStandardError() noexcept {
  std::lock_guard lock(gOutputMutex);
  gOutput = {};
}

void NSLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);

  if (gCapture) {
    gCapture->lines_.push_back(std::move(message));
    return;
  }
  LogOutput output = currentOutput();
  if (output.toHandler) {
    if (output.handler) output.handler(output.context, message.c_str());
    return;
  }

  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  long pid = long(getpid());
  long tid = long(syscall(SYS_gettid));
  // Named for the program using the library, as its own lines would be.
  const char* program = program_invocation_short_name;
  // One write per line so that lines from concurrent processes do not interleave.
  std::string line = std::string(stamp) + "." +
                     std::to_string(1000 + now.tv_usec / 1000).substr(1) + " " + program + "[" +
                     std::to_string(pid) + ":" + std::to_string(tid) + "] " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

ScopedLogCapture::ScopedLogCapture() : previous_(gCapture) { gCapture = this; }
ScopedLogCapture::~ScopedLogCapture() { gCapture = previous_; }

}  // namespace glyphmint

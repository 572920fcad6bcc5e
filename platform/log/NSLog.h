// The system log: one line per message on standard error, stamped with the
// date, time, program name and process id, as Mac programs log; or where the
// program using the library sends it (LogOutput.h).
#pragma once

#include <string>
#include <vector>

#include "platform/log/LogOutput.h"

namespace glyphmint {

// printf-style; every "%d" takes an int.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For tests: while alive, log lines are collected here (the message text only,
// without the stamp) instead of being written to standard error. Captures nest;
// the innermost one receives the lines.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  friend void NSLog(const char*, ...);
  std::vector<std::string> lines_;
  ScopedLogCapture* previous_;
};

}  // namespace glyphmint

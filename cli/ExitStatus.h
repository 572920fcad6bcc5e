// The exit statuses of glyphmint and emblem: BSD sysexits, 1 for the "no"
// of `emblem test`, and the system's out-of-memory error number.
#pragma once

namespace glyphmint::cli {

enum ExitStatus : int {
  kSuccess = 0,
  kNo = 1,
  kOutOfMemory = 12,
  kUsage = 64,
  kDataError = 65,
  kNoInput = 66,
  kUnavailable = 69,
  kSoftware = 70,
  kCannotCreate = 73,
  kIoError = 74,
};

}  // namespace glyphmint::cli

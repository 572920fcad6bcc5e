// The command-line driver: glyphmint inputfile [outputfile].
#pragma once

namespace glyphmint::cli {

// Exit statuses (BSD sysexits, and the system's out-of-memory error number).
enum ExitStatus : int {
  kSuccess = 0,
  kOutOfMemory = 12,
  kUsage = 64,
  kDataError = 65,
  kCannotCreate = 73,
};

// Runs one conversion with the program's arguments and gives its exit status.
int RunDriver(int argc, const char* const* argv);

}  // namespace glyphmint::cli

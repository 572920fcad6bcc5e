// What every emblem subcommand shares: its arguments, statuses, messages,
// and reading and writing icon sets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "emblemset/Emblemset.h"

namespace glyphmint::emblem {

// Exit statuses (BSD sysexits; 1 is "no" for `emblem test`).
enum Status : int {
  kOk = 0,
  kNo = 1,
  kUsage = 64,
  kDataError = 65,
  kNoInput = 66,
  kUnavailable = 69,
  kSoftware = 70,
  kCannotCreate = 73,
  kIoError = 74,
};

struct Command;

// One run of a subcommand: its operands and the options it was given.
struct Invocation {
  const Command* command = nullptr;
  std::vector<std::string> operands;
  std::vector<std::string> flags;  // "--compat", "--names=mapped", ...
  bool verbose = false;

  bool has(const std::string& flag) const;
  // The value of "--name=value" or "--name value"; empty when not given.
  std::string value(const std::string& name) const;
};

struct Command {
  const char* name;
  const char* synopsis;  // operands and options after the name
  const char* summary;   // one line
  const char* help;      // the rest of `emblem NAME --help`
  // Options the command takes; those that take a value end in '='.
  std::vector<std::string> options;
  int (*run)(const Invocation& invocation);
  std::size_t minOperands;
  std::size_t maxOperands;
};

// "emblem: MESSAGE" on standard error; gives `status`.
int Fail(int status, const std::string& message);
// A usage error of `command`: the message, then its synopsis; status 64.
int UsageError(const Command& command, const std::string& message);
// A progress line on standard error, only with -v.
void Progress(const Invocation& invocation, const std::string& line);

// The four characters of a type, as they are.
std::string TypeName(OSType type);

bool Exists(const std::string& path);
bool IsFolder(const std::string& path);
// True when the file begins like icns data ('icns').
bool LooksLikeIcns(const std::string& path);

// Reads an icns file as it is (well-formed icns data within the size limit),
// or null.
std::unique_ptr<Emblemset> ReadIcnsFile(const std::string& path);
// True when the set holds well-formed icns data with at least one element.
bool IsIcnsData(const Emblemset& set);
// A full set built from an image as glyphmint builds it, with the
// high-resolution elements too when `withHighResolution`; null when the file
// is not an image that can be read.
std::unique_ptr<Emblemset> BuildFromImage(const std::string& path, bool withHighResolution);
// An icns file as it is, or a set built from an image; null for neither.
std::unique_ptr<Emblemset> IconSetFromPicture(const std::string& path);

// Writes the set's icns data to `path` atomically, or to standard output for
// "-". Gives kOk, or reports the failure and gives kCannotCreate / kIoError.
int WriteIconSet(const Emblemset& set, const std::string& path);

// Every subcommand, in the order help lists them.
const std::vector<const Command*>& Commands();

}  // namespace glyphmint::emblem

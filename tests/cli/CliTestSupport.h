// Running the two programs from the command-line tests: the names every such
// test uses, and a run under a limit on the size of the files written or as
// the user nobody.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace glyphmint::cli_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::CommandResult;
using testing::readFile;
using testing::runCommand;
using testing::runPython;
using testing::TempDir;

// The user nobody, for runs that need another user's view of the files.
inline constexpr uid_t kNobody = 65534;

struct RunLimits {
  // The largest file the program may write, in bytes (prlimit --fsize).
  std::optional<std::uintmax_t> fileSizeLimit = std::nullopt;
  // Runs as nobody (setpriv), without supplementary groups.
  bool asNobody = false;
};

// `command` preceded by the programs that apply `limits`.
inline std::vector<std::string> Limited(const std::vector<std::string>& command,
                                        const RunLimits& limits) {
  std::vector<std::string> argv;
  if (limits.fileSizeLimit)
    argv.insert(argv.end(), {"prlimit", "--fsize=" + std::to_string(*limits.fileSizeLimit), "--"});
  if (limits.asNobody) {
    const std::string id = std::to_string(kNobody);
    argv.insert(argv.end(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
  }
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// The glyphmint program with `args`, in `cwd`.
inline CommandResult runTool(const std::vector<std::string>& args, const fs::path& cwd,
                             const RunLimits& limits = {}) {
  std::vector<std::string> command = {GLYPHMINT_TOOL};
  command.insert(command.end(), args.begin(), args.end());
  return runCommand(Limited(command, limits), cwd);
}

// The emblem program with `args`, in `cwd`.
inline CommandResult emblem(const std::vector<std::string>& args, const fs::path& cwd,
                            const RunLimits& limits = {}) {
  std::vector<std::string> command = {GLYPHMINT_EMBLEM};
  command.insert(command.end(), args.begin(), args.end());
  return runCommand(Limited(command, limits), cwd);
}

}  // namespace glyphmint::cli_test

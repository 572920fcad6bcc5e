// Helpers for tests: temporary folders, running programs, reading files.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace glyphmint::testing {

// A new empty folder under the system's temporary folder, removed with all it
// holds when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv[0]` with the given arguments (no shell) in `workingDirectory`,
// with an empty standard input, and collects its output.
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::filesystem::path& workingDirectory = {});

// Runs a Python program with Debian's python3 (where Pillow lives); its
// arguments follow the script. Skips the calling test when that python or
// Pillow is missing is NOT done here: callers decide.
CommandResult runPython(const std::string& script, const std::vector<std::string>& args = {},
                        const std::filesystem::path& workingDirectory = {});
bool havePillow();

std::vector<std::uint8_t> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void writeFile(const std::filesystem::path& path, const std::string& text);

// True when the program is found on PATH.
bool haveProgram(const std::string& name);

// Fixtures made by macOS and other programs, kept in tests/data.
std::filesystem::path testDataPath(const std::string& relative);

// True when users other than the owner may run `program`: it and every folder
// above it are open to others. A build in a private folder (mktemp -d gives
// 0700) cannot be run as a second user, so tests that need one skip there.
inline bool OthersCanRun(const std::filesystem::path& program) {
  std::filesystem::path p = std::filesystem::absolute(program);
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (p == p.parent_path()) return true;
    p = p.parent_path();
  }
}

}  // namespace glyphmint::testing

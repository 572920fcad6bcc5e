/*
 * Gives tests a temporary folder that removes itself, a way to run programs and capture their
 * output, and small file and PATH helpers. runCommand does the process work: runPython puts the
 * interpreter and script before the arguments and calls it, and havePillow judges by the resulting
 * status. A program that cannot be started shows up as status -1 rather than as an exception.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace glyphmint::testing {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
  // real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "glyphmint-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // A destructor must not throw, so errors are collected here and dropped.
  std::error_code ignored;
  // Restore write access to folders that tests made read-only, so they can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Done before the iterator advances, since advancing is what opens this folder. Adding keeps
    // the other bits: 0555 becomes 0755.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::filesystem::path& workingDirectory) {
  CommandResult result;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  if (!workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our write ends must be closed, or the reads below would never see the end of the output and
  // poll, which has no timeout, would wait for ever.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    result.err = "could not start " + argv[0];
    return result;
  }

  // Both pipes are watched together: reading one to its end first could leave the program blocked
  // on the other once that is full.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well, since data may still be in the pipe; the end shows as a read of
      // 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, std::size_t(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors. The loop ends when both pipes are closed by every
        // holder, so a background process that inherited one keeps runCommand waiting.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  // Waits only after the output is drained, and again if a signal interrupts.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit code of 3 gives 3; death by a signal gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

CommandResult runPython(const std::string& script, const std::vector<std::string>& args,
                        const std::filesystem::path& workingDirectory) {
  // With -c, the script finds `args` from sys.argv[1] on.
  std::vector<std::string> argv = {GLYPHMINT_SYSTEM_PYTHON, "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, workingDirectory);
}

bool havePillow() {
  // Python is started once per test process and the answer kept. A missing interpreter gives -1
  // and so counts as no Pillow.
  static const bool available = runPython("import PIL.Image").status == 0;
  return available;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // Old content is dropped. The stream closes on return, so a program started afterwards can read
  // what was written.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool haveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // For "/a:/b", start goes 0, 3, 6 and the loop stops because 6 is past the size of 5.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::filesystem::path testDataPath(const std::string& relative) {
  // An absolute `relative` would replace the data folder instead of being appended to it.
  return std::filesystem::path(GLYPHMINT_TEST_DATA) / relative;
}

}  // namespace glyphmint::testing

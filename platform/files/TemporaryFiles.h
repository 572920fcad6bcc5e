// The names of temporary files that exist for a moment while a file is put
// in place, kept where a signal handler can reach them: a run ended by
// SIGTERM, SIGINT or SIGHUP removes them before it dies, so that no
// half-written file is left behind.
#pragma once

#include <string>

namespace glyphmint {

// Holds one temporary file's name for its lifetime. The name is registered
// before the file is made and dropped after it has been renamed or removed;
// a handler that runs in between unlinks it (a name already renamed away
// just gives ENOENT). At most a few names are held at once; when the table
// is full the name is not held, which only loses the clean-up on a signal.
class TemporaryFileName {
 public:
  explicit TemporaryFileName(const std::string& path) noexcept;
  ~TemporaryFileName();
  TemporaryFileName(const TemporaryFileName&) = delete;
  TemporaryFileName& operator=(const TemporaryFileName&) = delete;

 private:
  int slot_;
};

// Installs the handlers for SIGTERM, SIGINT and SIGHUP that unlink the held
// names and then end the process by the same signal, as it would have ended
// without them. A signal that is ignored stays ignored. For programs: a
// library does not take over signals on its own.
void RemoveTemporaryFilesOnTerminationSignals();

}  // namespace glyphmint

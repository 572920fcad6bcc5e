// Whole-file replacement that never leaves a half-written file. The bytes go
// to a new file in the same folder that has no name yet (O_TMPFILE), which is
// linked in once complete; where the file system cannot make such a file, to
// a named temporary file that is removed on every way out, a termination
// signal included (TemporaryFiles.h). A reader sees the old file or the new
// one, never a mixture; after a failure the old file is as it was.
//
// A replaced file's successor keeps what `install`-like tools keep: owner
// and group where the process may give them, the permission bits without
// set-user-ID and set-group-ID, and the extended attributes, access control
// lists included. A hard link to the old file keeps the old content.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/MacTypes.h"
#include "platform/core/FileDescriptor.h"

namespace glyphmint {

class TemporaryFileName;

struct AtomicWriteOptions {
  // Permission bits of a file made where none was; unset gives 0666 less
  // the umask, as for any new file. A replaced file's bits are kept instead.
  std::optional<mode_t> mode;
  // Made as a new file even where it replaces one, keeping nothing of the
  // old file (for a file whose old metadata belongs to what it replaces).
  bool fresh = false;
};

// A complete new file that is not yet at its name: written in full, with
// the metadata of the file it is to replace, and put in place by commit().
// Dropped without trace when it is destroyed uncommitted.
class PendingFile {
 public:
  PendingFile() noexcept;
  ~PendingFile();
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;

  // Writes `bytes` for `path`. noErr, or ioErr (any system failure, a full
  // file system or a file-size limit among them), wrPermErr (no permission),
  // fnfErr (the folder is missing).
  static OSErr prepare(const std::string& path, std::span<const std::uint8_t> bytes,
                       const AtomicWriteOptions& options, PendingFile* out);

  // Puts the file at its name, replacing whatever file is there. Once.
  OSErr commit();

  // Instead of commit: gives the file a fresh temporary name in its folder
  // (TemporaryPathBeside) and hands that name over in `name`, for a caller
  // that renames it into place itself and removes it on failure. Once.
  OSErr linkUnderTemporaryName(std::string* name);

 private:
  void discard() noexcept;

  std::string path_;
  FileDescriptor fd_;     // the unnamed file, or the named one while open
  std::string tempPath_;  // the named temporary file, when there is one
  std::unique_ptr<TemporaryFileName> held_;
};

// A fresh hidden name in the folder of `path` for a file that exists only
// for a moment (".glyphmint-....tmp", which no reader takes for a sidecar).
std::string TemporaryPathBeside(const std::string& path);

// The result for a failed file call's `error`, which is also recorded as the
// cause: fnfErr for a missing path, wrPermErr for a refused write, else ioErr.
OSErr FileErrorFromErrno(int error);

// Writes `bytes` as the whole content of `path`: prepare, then commit. noErr,
// or ioErr (any system failure), wrPermErr (no permission), fnfErr (the
// folder is missing).
OSErr WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                          const AtomicWriteOptions& options = {});

}  // namespace glyphmint

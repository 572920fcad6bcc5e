// Whole-file replacement that never leaves a half-written file: the bytes go
// to a new temporary file in the same folder, which is then renamed onto the
// path. A reader sees the old file or the new one, never a mixture; after a
// failure the old file is as it was and no temporary file remains.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/MacTypes.h"

namespace glyphmint {

struct AtomicWriteOptions {
  // Permission bits of the new file; unset gives 0666 less the umask, as
  // for any new file.
  std::optional<mode_t> mode;
  // Owner to give the new file when it is to match an old one; failures to
  // change it are ignored (only the superuser may give files away).
  std::optional<uid_t> owner;
  std::optional<gid_t> group;
};

// Writes `bytes` as the whole content of `path`. noErr, or ioErr (any
// system failure), wrPermErr (no permission), fnfErr (the folder is missing).
OSErr WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                          const AtomicWriteOptions& options = {});

}  // namespace glyphmint

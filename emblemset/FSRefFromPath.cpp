#include "emblemset/FSRefFromPath.h"

#include <cerrno>

#include "platform/core/LastError.h"
#include "platform/files/FileManager.h"

namespace glyphmint {

bool getFSRef(const std::string& path, FSRef* ref, bool createFileIfNecessary) {
  if (!ref || path.empty()) return false;
  if (!FileExistsAtPath(path)) {
    if (!createFileIfNecessary) {
      SetLastSystemError(errno);  // stat's reason
      return false;
    }
    if (!WriteEmptyFileAtomically(path)) return false;
  }
  // The reference is made from the path as given; a relative one is taken
  // against the current folder, as the existence test took it.
  return FSPathMakeRef(path, ref) == noErr;
}

}  // namespace glyphmint

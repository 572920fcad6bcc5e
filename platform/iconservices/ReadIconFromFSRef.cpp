// Icns files read as they are.
#include <cerrno>
#include <utility>

#include "platform/core/LastError.h"
#include "platform/iconservices/IconFileReading.h"
#include "platform/iconservices/IconServices.h"

namespace glyphmint {

OSStatus ReadIconFromFSRef(const FSRef& ref, Handle* icns) {
  if (!icns) return paramErr;
  if (OSErr err = FSRefValidate(ref); err != noErr) return err;
  if (ref.isDirectory) {
    SetLastSystemError(EISDIR);
    return fnfErr;
  }
  Handle contents;
  // ReadWholeFile has set the last error itself, so its code is passed on as it is.
  if (OSErr err = ReadWholeFile(ref.path, kMaxIcnsFileBytes, &contents); err != noErr) return err;
  // An empty file reads without error and is caught here, being shorter than the icns header; only
  // the recorded failure tells it from damaged data.
  if (!HoldsIcnsData(contents)) {
    SetLastError(contents.size() == 0 ? kFailureTruncated : kFailureDamaged,
                 contents.size() == 0 ? "empty" : "not well-formed icns data");
    return noIconDataAvailableErr;
  }
  DisposeHandle(*icns);
  *icns = std::move(contents);
  return noErr;
}

}  // namespace glyphmint

/*
 * Checks the message before the reference, so a wrong message gives paramErr even without a
 * folder.
 */
#include "platform/files/Notification.h"

namespace glyphmint {

OSErr FNNotify(const FSRef& ref, FNMessage message, OptionBits flags) {
  if (message != kFNDirectoryModifiedMessage) return paramErr;
  if (FSRefValidate(ref) != noErr || !ref.isDirectory) return fnfErr;
  return noErr;
}

}  // namespace glyphmint

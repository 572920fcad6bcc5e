// Icon references: counting, and making icns data of the icon they hold.
#include <atomic>
#include <new>
#include <utility>

#include "platform/iconservices/IconRefRecord.h"

namespace glyphmint {

namespace {

// Shared by every thread that makes icon references.
std::atomic<std::size_t> liveReferences{0};
std::atomic<ThemedIconBuilder> themedIconBuilder{nullptr};

// A failed allocation is not counted, since no ReleaseIconRef will ever take it off again.
IconRef adopt(IconRef ref) {
  if (ref) ++liveReferences;
  return ref;
}

}  // namespace

IconRef NewIcnsIconRef(Handle icns) {
  // A null handle is refused because IconRefToEmblemset reads a null icns as a themed icon.
  if (!icns) return nullptr;
  IconRef ref = new (std::nothrow) IconRefRecord;
  if (ref) ref->icns = std::move(icns);
  return adopt(ref);
}

IconRef NewThemedIconRef(std::vector<ThemeIconFile> files) {
  if (files.empty()) return nullptr;
  IconRef ref = new (std::nothrow) IconRefRecord;
  if (ref) ref->files = std::move(files);
  return adopt(ref);
}

OSErr AcquireIconRef(IconRef iconRef) {
  if (!iconRef) return invalidIconRefErr;
  ++iconRef->count;
  return noErr;
}

OSErr ReleaseIconRef(IconRef iconRef) {
  if (!iconRef) return invalidIconRefErr;
  // A record starts at 1, so after one AcquireIconRef the first release leaves 1 and the second
  // deletes it.
  if (--iconRef->count == 0) {
    --liveReferences;
    delete iconRef;
  }
  return noErr;
}

std::size_t LiveIconRefCount() { return liveReferences; }

void SetThemedIconBuilder(ThemedIconBuilder builder) { themedIconBuilder = builder; }

OSErr IconRefToEmblemset(IconRef iconRef, IconSelectorValue /*whichIcons*/, Handle* icns) {
  if (!iconRef) return invalidIconRefErr;
  if (!icns) return paramErr;
  if (iconRef->icns) {
    // Copied into a local first, so a failed copy leaves the caller's handle alone.
    Handle copy;
    const OSErr err = HandToHand(iconRef->icns, copy);
    if (err != noErr) return err;
    DisposeHandle(*icns);
    *icns = std::move(copy);
    return noErr;
  }
  // Loaded once, so the pointer tested is the one called even if another is installed meanwhile.
  const ThemedIconBuilder builder = themedIconBuilder.load();
  if (!builder) return noIconDataAvailableErr;
  Handle built;
  const OSErr err = builder(iconRef->files, &built);
  if (err != noErr) return err;
  // A builder that reports noErr without giving a handle counts as having no data.
  if (!built) return noIconDataAvailableErr;
  DisposeHandle(*icns);
  *icns = std::move(built);
  return noErr;
}

}  // namespace glyphmint

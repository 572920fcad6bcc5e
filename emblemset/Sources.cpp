// Icon sets from icons that exist already: an icns file, the icon that a
// file or folder shows, a system icon. Each asks icon services for a new
// icns handle; none of them logs, and every failure is null.
#include <new>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "emblemset/FSRefFromPath.h"
#include "emblemset/ThemedIcons.h"
#include "platform/core/LastError.h"
#include "platform/iconservices/IconServices.h"

namespace glyphmint {

namespace {

// Icns data for an icon reference, the reference given up whatever the
// outcome: it never outlives the initialiser that got it.
bool TakeIcnsData(IconRef icon, Handle* icns) {
  InstallThemedIconBuilder();
  const OSErr result = IconRefToEmblemset(icon, kSelectorAllAvailableData, icns);
  ReleaseIconRef(icon);
  return result == noErr && *icns;
}

}  // namespace

bool Emblemset::initWithContentsOfFile(const std::string& path) {
  ClearLastError();
  if (!init()) return false;
  // The zero-byte handle of init makes way for the one read from the file.
  DisposeHandle(hEmblemset);
  FSRef ref;
  if (getFSRef(path, &ref, false) && ReadIconFromFSRef(ref, &hEmblemset) == noErr) return true;
  DisposeHandle(hEmblemset);
  return false;
}

bool Emblemset::initWithIconOfFile(const std::string& path) {
  ClearLastError();
  if (!init()) return false;
  DisposeHandle(hEmblemset);
  FSRef ref;
  IconRef icon = nullptr;
  std::int16_t label = 0;
  if (getFSRef(path, &ref, false) &&
      GetIconRefFromFileInfo(&ref, 0, nullptr, kFSCatInfoNone, nullptr, 0, &icon, &label) ==
          noErr &&
      TakeIcnsData(icon, &hEmblemset))
    return true;
  DisposeHandle(hEmblemset);
  return false;
}

bool Emblemset::initWithSystemIcon(OSType iconType) {
  if (!init()) return false;
  DisposeHandle(hEmblemset);
  IconRef icon = nullptr;
  if (GetIconRef(kOnSystemDisk, kSystemIconsCreator, iconType, &icon) == noErr &&
      TakeIcnsData(icon, &hEmblemset))
    return true;
  DisposeHandle(hEmblemset);
  return false;
}

std::unique_ptr<Emblemset> Emblemset::emblemsetWithContentsOfFile(const std::string& path) {
  return made(&Emblemset::initWithContentsOfFile, path);
}

std::unique_ptr<Emblemset> Emblemset::emblemsetWithIconOfFile(const std::string& path) {
  return made(&Emblemset::initWithIconOfFile, path);
}

std::unique_ptr<Emblemset> Emblemset::emblemsetWithSystemIcon(OSType iconType) {
  return made(&Emblemset::initWithSystemIcon, iconType);
}

}  // namespace glyphmint

// The system's own icons: the Mac's system icon types, each mapped to the
// icon names of the freedesktop Icon Naming rules that show the
// same thing, best first, looked up in the icon theme.
#include <array>
#include <new>
#include <string>
#include <vector>

#include "platform/iconservices/IconRefRecord.h"
#include "platform/iconservices/IconTheme.h"

namespace glyphmint {

namespace {

struct SystemIcon {
  OSType type;
  std::array<const char*, 3> names;  // unused places null
};

// GetIconRef takes the first row whose type matches, so a second row for a type would have no
// effect there. The first name of a row must be set, since KnownSystemIconTypes hands it out
// without a test.
constexpr SystemIcon kSystemIcons[] = {
    {fourCC("fldr"), {"folder"}},
    {fourCC("ofld"), {"folder-open", "folder"}},
    {fourCC("shfl"), {"folder-publicshare", "folder"}},
    {fourCC("docu"), {"text-x-generic", "application-x-generic"}},
    {fourCC("sdoc"), {"text-x-generic-template", "text-x-generic"}},
    {fourCC("APPL"), {"application-x-executable"}},
    {fourCC("trsh"), {"user-trash"}},
    {fourCC("ftrh"), {"user-trash-full", "user-trash"}},
    {fourCC("hdsk"), {"drive-harddisk"}},
    {fourCC("rmov"), {"drive-removable-media", "media-removable"}},
    {fourCC("cddr"), {"media-optical", "drive-optical"}},
    {fourCC("flpy"), {"media-floppy", "drive-removable-media"}},
    {fourCC("srvr"), {"network-server"}},
    {fourCC("root"), {"computer"}},
    {fourCC("thom"), {"user-home"}},
    {fourCC("desk"), {"user-desktop"}},
    {fourCC("tDsk"), {"user-desktop"}},
    {fourCC("tDwn"), {"folder-download"}},
    {fourCC("tDoc"), {"folder-documents"}},
    {fourCC("tMus"), {"folder-music"}},
    {fourCC("tPic"), {"folder-pictures"}},
    {fourCC("tMov"), {"folder-videos"}},
    {fourCC("tPub"), {"folder-publicshare"}},
    {fourCC("caut"), {"dialog-warning"}},
    {fourCC("note"), {"dialog-information"}},
    {fourCC("stop"), {"dialog-error"}},
    {fourCC("help"), {"help-browser", "dialog-question"}},
    {fourCC("ques"), {"dialog-question"}},
    {fourCC("lock"), {"changes-prevent", "system-lock-screen"}},
    {fourCC("ulck"), {"changes-allow"}},
    {fourCC("gnet"), {"network-workgroup", "network-wired"}},
    {fourCC("prnt"), {"printer"}},
};

}  // namespace

// Lists the types in table order with their preferred name alone, whether or not the theme has an
// icon for them.
std::vector<SystemIconType> KnownSystemIconTypes() {
  std::vector<SystemIconType> types;
  for (const SystemIcon& icon : kSystemIcons) types.push_back({icon.type, icon.names[0]});
  return types;
}

// Finds the row for iconType, looks its names up in the user's theme and wraps the files found in
// an IconRef. The try spans the whole body, so running out of memory while names and paths are
// built comes back as memFullErr instead of an exception. *iconRef is written only on success.
OSErr GetIconRef(std::int16_t vRefNum, OSType creator, OSType iconType, IconRef* iconRef) try {
  if (!iconRef) return paramErr;
  if (vRefNum != kOnSystemDisk || creator != kSystemIconsCreator) return noSuchIconErr;
  for (const SystemIcon& icon : kSystemIcons) {
    if (icon.type != iconType) continue;
    std::vector<std::string> names;
    for (const char* name : icon.names)
      if (name) names.emplace_back(name);
    // For 'ofld' the names are "folder-open" and "folder", so a theme without an open folder can
    // still give a closed one.
    std::vector<ThemeIconFile> files = LookUpThemedIcon(names);
    if (files.empty()) return noSuchIconErr;
    IconRef ref = NewThemedIconRef(std::move(files));
    // Files were found by now, so a null ref is reported as lack of memory, not as a missing icon.
    if (!ref) return memFullErr;
    *iconRef = ref;
    return noErr;
  }
  return noSuchIconErr;
} catch (const std::bad_alloc&) {
  return memFullErr;
}

}  // namespace glyphmint

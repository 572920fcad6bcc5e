// The clipboard calls: each reaches the X11 clipboard when a display answers
// and the user's store otherwise, through one snapshot of the clipboard taken
// for the calls that follow GetCurrentScrap.
#include "platform/scrap/Scrap.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/scrap/FlavorTargets.h"
#include "platform/scrap/ScrapFlavor.h"
#include "platform/scrap/ScrapStore.h"
#include "platform/scrap/SelectionOwner.h"
#include "platform/scrap/SelectionReader.h"
#include "platform/scrap/XConnection.h"

namespace glyphmint {

std::size_t gScrapFlavorSizeLimit = kMaxScrapFlavorSize;

}  // namespace glyphmint

// What one GetCurrentScrap sees. The flavour list and each flavour's data are
// fetched when first asked for and kept until the next GetCurrentScrap, so
// that the calls of one operation agree with each other.
struct glyphmint::OpaqueScrapRef {
  struct Listed {
    ScrapFlavorType type;
    std::string target;  // on the X11 clipboard
  };

  std::unique_ptr<XConnection> x;  // null: the user's store
  bool listed = false;
  std::vector<Listed> flavors;
  OSStatus listStatus = noErr;
  // The flavour whose data was fetched last.
  std::optional<ScrapFlavorType> fetchedType;
  OSStatus fetchStatus = noErr;
  std::vector<std::uint8_t> fetched;
  // The store's contents, read with the list.
  std::vector<ScrapFlavor> stored;
};

namespace glyphmint {
namespace {

// Owner processes started here, and the window of the one that holds what
// was put since the last clearing.
std::vector<pid_t> gOwners;
xcb_window_t gOwnerSinceClear = XCB_WINDOW_NONE;

OpaqueScrapRef& Current() {
  static OpaqueScrapRef scrap;
  return scrap;
}

void Reset(OpaqueScrapRef& scrap) {
  scrap.x = XConnection::Open();
  scrap.listed = false;
  scrap.flavors.clear();
  scrap.listStatus = noErr;
  scrap.fetchedType.reset();
  scrap.fetchStatus = noErr;
  scrap.fetched.clear();
  scrap.fetched.shrink_to_fit();
  scrap.stored.clear();
}

bool Valid(ScrapRef scrap) { return scrap == &Current(); }

void List(OpaqueScrapRef& scrap) {
  if (scrap.listed) return;
  scrap.listed = true;
  if (!scrap.x) {
    scrap.listStatus = ReadScrapStore(&scrap.stored);
    for (const ScrapFlavor& flavor : scrap.stored) scrap.flavors.push_back({flavor.type, {}});
    return;
  }
  std::vector<std::string> targets;
  scrap.listStatus = ReadClipboardTargets(*scrap.x, &targets);
  for (std::string& target : targets) {
    std::optional<ScrapFlavorType> type = FlavorForTargetName(target);
    if (!type) continue;
    // Several names of one flavour: the first that the owner lists stands.
    const bool seen = std::any_of(scrap.flavors.begin(), scrap.flavors.end(),
                                  [&](const auto& listed) { return listed.type == *type; });
    if (!seen) scrap.flavors.push_back({*type, std::move(target)});
  }
}

// Fetches the data of `type` into the snapshot, once.
OSStatus Fetch(OpaqueScrapRef& scrap, ScrapFlavorType type) {
  if (scrap.fetchedType == type) return scrap.fetchStatus;
  scrap.fetchedType = type;
  scrap.fetched.clear();
  if (!scrap.x) {
    List(scrap);
    scrap.fetchStatus = scrap.listStatus != noErr ? scrap.listStatus : noTypeErr;
    for (ScrapFlavor& flavor : scrap.stored) {
      if (flavor.type != type) continue;
      scrap.fetched = flavor.bytes;
      scrap.fetchStatus = noErr;
      break;
    }
    return scrap.fetchStatus;
  }
  // Only a flavour that the owner lists in its TARGETS is asked for, under
  // the name it lists: an owner that answers every target with its text
  // offers no icns data.
  List(scrap);
  if (scrap.listStatus != noErr) return scrap.fetchStatus = scrap.listStatus;
  std::string target;
  for (const auto& listed : scrap.flavors)
    if (listed.type == type) target = listed.target;
  if (target.empty()) return scrap.fetchStatus = noTypeErr;
  scrap.fetchStatus = ReadClipboardTarget(*scrap.x, target, ScrapFlavorSizeLimit(), &scrap.fetched);
  if (scrap.fetchStatus != noErr) scrap.fetched.clear();
  return scrap.fetchStatus;
}

// What our own owner process serves now, when it still owns the clipboard;
// flavours put one after another go to one owner with all of them.
std::vector<ScrapFlavor> OwnFlavorsOnClipboard(XConnection& x) {
  std::vector<ScrapFlavor> flavors;
  if (gOwnerSinceClear == XCB_WINDOW_NONE || ClipboardOwner(x) != gOwnerSinceClear) return flavors;
  std::vector<std::string> targets;
  if (ReadClipboardTargets(x, &targets) != noErr) return flavors;
  for (const std::string& target : targets) {
    std::optional<ScrapFlavorType> type = FlavorForTargetName(target);
    if (!type) continue;
    ScrapFlavor flavor{*type, {}};
    if (ReadClipboardTarget(x, target, ScrapFlavorSizeLimit(), &flavor.bytes) != noErr) continue;
    flavors.push_back(std::move(flavor));
  }
  return flavors;
}

void PutInto(std::vector<ScrapFlavor>& flavors, ScrapFlavor flavor) {
  for (ScrapFlavor& existing : flavors) {
    if (existing.type != flavor.type) continue;
    existing.bytes = std::move(flavor.bytes);
    return;
  }
  flavors.push_back(std::move(flavor));
}

}  // namespace

OSStatus GetCurrentScrap(ScrapRef* scrap) {
  if (!scrap) return paramErr;
  Reset(Current());
  *scrap = &Current();
  return noErr;
}

OSStatus GetScrapFlavorCount(ScrapRef scrap, std::uint32_t* infoCount) {
  if (!infoCount) return paramErr;
  if (!Valid(scrap)) return badScrapRefErr;
  List(*scrap);
  *infoCount = std::uint32_t(scrap->flavors.size());
  return scrap->listStatus;
}

OSStatus GetScrapFlavorInfoList(ScrapRef scrap, std::uint32_t* infoCount, ScrapFlavorInfo info[]) {
  if (!infoCount || (*infoCount > 0 && !info)) return paramErr;
  if (!Valid(scrap)) return badScrapRefErr;
  List(*scrap);
  const std::uint32_t filled = std::min(*infoCount, std::uint32_t(scrap->flavors.size()));
  for (std::uint32_t i = 0; i < filled; ++i)
    info[i] = {scrap->flavors[i].type, kScrapFlavorMaskNone};
  *infoCount = filled;
  return scrap->listStatus;
}

OSStatus GetScrapFlavorSize(ScrapRef scrap, ScrapFlavorType flavorType, std::int32_t* byteCount) {
  if (!byteCount) return paramErr;
  if (!Valid(scrap)) return badScrapRefErr;
  if (OSStatus status = Fetch(*scrap, flavorType); status != noErr) return status;
  *byteCount = std::int32_t(scrap->fetched.size());
  return noErr;
}

OSStatus GetScrapFlavorData(ScrapRef scrap, ScrapFlavorType flavorType, std::int32_t* byteCount,
                            void* destination) {
  if (!byteCount || *byteCount < 0 || (*byteCount > 0 && !destination)) return paramErr;
  if (!Valid(scrap)) return badScrapRefErr;
  if (OSStatus status = Fetch(*scrap, flavorType); status != noErr) return status;
  const std::size_t count = std::min(std::size_t(*byteCount), scrap->fetched.size());
  if (count > 0) std::memcpy(destination, scrap->fetched.data(), count);
  *byteCount = std::int32_t(count);
  return noErr;
}

OSStatus ClearCurrentScrap() {
  OpaqueScrapRef& scrap = Current();
  Reset(scrap);
  gOwnerSinceClear = XCB_WINDOW_NONE;
  if (!scrap.x) return WriteScrapStore({});
  return ClearClipboard(*scrap.x);
}

OSStatus PutScrapFlavor(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags flavorFlags,
                        std::int32_t flavorSize, const void* flavorData) {
  if (!Valid(scrap)) return badScrapRefErr;
  if (flavorSize < 0 || std::size_t(flavorSize) > ScrapFlavorSizeLimit())
    return illegalScrapFlavorSizeErr;
  if (flavorSize > 0 && !flavorData) return paramErr;
  ScrapFlavor flavor{flavorType, {}};
  const auto* bytes = static_cast<const std::uint8_t*>(flavorData);
  flavor.bytes.assign(bytes, bytes + flavorSize);

  // What this snapshot read before is no longer the clipboard.
  scrap->listed = false;
  scrap->flavors.clear();
  scrap->fetchedType.reset();
  scrap->fetched.clear();

  if (!scrap->x) {
    std::vector<ScrapFlavor> flavors;
    // A store that cannot be read is replaced whole.
    (void)ReadScrapStore(&flavors);
    PutInto(flavors, std::move(flavor));
    std::size_t total = 0;
    for (const ScrapFlavor& f : flavors) total += f.bytes.size();
    if (total > ScrapFlavorSizeLimit() || flavors.size() > kMaxStoreFlavors)
      return illegalScrapFlavorSizeErr;
    return WriteScrapStore(flavors);
  }

  std::vector<ScrapFlavor> flavors = OwnFlavorsOnClipboard(*scrap->x);
  PutInto(flavors, std::move(flavor));
  SelectionOwnerProcess owner;
  if (StartSelectionOwner(flavors, &owner) != noErr) return internalScrapErr;
  gOwners.push_back(owner.pid);
  gOwnerSinceClear = owner.window;
  return noErr;
}

ScrapBackend ScrapBackendInUse() {
  return XConnection::Open() ? ScrapBackend::kX11Selection : ScrapBackend::kUserStore;
}

std::vector<pid_t> ScrapOwnerProcesses() { return gOwners; }

std::size_t ScrapFlavorSizeLimit() noexcept { return gScrapFlavorSizeLimit; }

ScopedScrapFlavorSizeLimit::ScopedScrapFlavorSizeLimit(std::size_t limit) noexcept
    : previous_(gScrapFlavorSizeLimit) {
  gScrapFlavorSizeLimit = std::min(limit, kMaxScrapFlavorSize);
}

ScopedScrapFlavorSizeLimit::~ScopedScrapFlavorSizeLimit() { gScrapFlavorSizeLimit = previous_; }

}  // namespace glyphmint

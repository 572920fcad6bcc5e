// Exchange through the clipboard: the icns data whole, as the one icns flavour.
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/core/LastError.h"
#include "platform/scrap/Scrap.h"

namespace glyphmint {
namespace {

constexpr ScrapFlavorType kIcnsFlavor = fourCC("icns");

// The clipboard is one for the whole desktop session, and the store behind
// it one for the process: its operations take turns.
std::mutex& ClipboardTurn() {
  static std::mutex turn;
  return turn;
}

}  // namespace

bool Emblemset::canInitWithScrap() {
  const std::lock_guard<std::mutex> turn(ClipboardTurn());
  ScrapRef scrap = nullptr;
  GetCurrentScrap(&scrap);
  std::uint32_t count = 0;
  GetScrapFlavorCount(scrap, &count);
  std::unique_ptr<ScrapFlavorInfo[]> infos(new (std::nothrow) ScrapFlavorInfo[count]);
  if (!infos) return false;
  GetScrapFlavorInfoList(scrap, &count, infos.get());
  bool found = false;
  for (std::uint32_t i = 0; i < count; ++i)
    if (infos[i].flavorType == kIcnsFlavor) found = true;
  return found;
}

std::unique_ptr<Emblemset> Emblemset::emblemsetWithScrap() {
  return made(&Emblemset::initWithScrap);
}

bool Emblemset::initWithScrap() {
  const std::lock_guard<std::mutex> turn(ClipboardTurn());
  ClearLastError();
  ScrapRef scrap = nullptr;
  GetCurrentScrap(&scrap);
  std::int32_t size = 0;
  GetScrapFlavorSize(scrap, kIcnsFlavor, &size);
  if (size < 0) size = 0;
  Handle data = NewHandle(std::size_t(size));
  // The one failure: no memory for a block of the flavour's size.
  if (!data) return false;
  std::int32_t copied = size;
  GetScrapFlavorData(scrap, kIcnsFlavor, &copied, data.data());
  // The handle keeps the size asked for, whatever was copied.
  DisposeHandle(hEmblemset);
  hEmblemset = std::move(data);
  return true;
}

bool Emblemset::putOnScrap() const {
  const std::lock_guard<std::mutex> turn(ClipboardTurn());
  ClearLastError();
  const OSStatus cleared = ClearCurrentScrap();
  ScrapRef scrap = nullptr;
  const OSStatus fetched = GetCurrentScrap(&scrap);
  // Data too large for a flavour's size is passed as -1, which is refused,
  // rather than cut short.
  const std::size_t size = GetHandleSize(hEmblemset);
  const std::int32_t flavorSize =
      size <= std::size_t(std::numeric_limits<std::int32_t>::max()) ? std::int32_t(size) : -1;
  const OSStatus put =
      PutScrapFlavor(scrap, kIcnsFlavor, kScrapFlavorMaskNone, flavorSize, hEmblemset.data());
  return cleared == noErr && fetched == noErr && put == noErr;
}

}  // namespace glyphmint

// Fuzz target: the clipboard's per-user store file and the selection target
// names. Every input is read as a store file under a small and a large limit;
// what reads must write back to a file that reads to the same flavours, and
// to the input itself when its flag words were zero. Every input is also a
// target name: the flavour it stands for must go out under a name that comes
// back as that flavour. Anything else is a broken invariant and aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/scrap/FlavorTargets.h"
#include "platform/scrap/ScrapStore.h"

namespace {

using glyphmint::ScrapFlavor;

constexpr std::size_t kMaxInput = 256 * 1024;

[[noreturn]] void Broken() { std::abort(); }

bool Same(const std::vector<ScrapFlavor>& a, const std::vector<ScrapFlavor>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].type != b[i].type || a[i].bytes != b[i].bytes) return false;
  return true;
}

bool FlagWordsAreZero(std::span<const std::uint8_t> file, const std::vector<ScrapFlavor>& flavors) {
  std::size_t at = 12;
  for (const ScrapFlavor& flavor : flavors) {
    if (file[at + 4] | file[at + 5] | file[at + 6] | file[at + 7]) return false;
    at += 12 + flavor.bytes.size();
  }
  return true;
}

void FuzzStore(std::span<const std::uint8_t> file, std::size_t limit) {
  std::vector<ScrapFlavor> flavors;
  if (!glyphmint::ParseScrapStore(file, limit, &flavors)) {
    if (!flavors.empty()) Broken();
    return;
  }
  std::size_t total = 0;
  for (const ScrapFlavor& flavor : flavors) total += flavor.bytes.size();
  if (total > limit || flavors.size() > glyphmint::kMaxStoreFlavors) Broken();
  const std::vector<std::uint8_t> written = glyphmint::SerializeScrapStore(flavors);
  std::vector<ScrapFlavor> again;
  if (!glyphmint::ParseScrapStore(written, limit, &again) || !Same(flavors, again)) Broken();
  if (FlagWordsAreZero(file, flavors) &&
      (written.size() != file.size() || std::memcmp(written.data(), file.data(), file.size()) != 0))
    Broken();
}

void FuzzTargetName(std::string_view name) {
  const std::optional<glyphmint::ScrapFlavorType> type = glyphmint::FlavorForTargetName(name);
  if (!type) return;
  if (glyphmint::FlavorForTargetName(glyphmint::TargetNameForFlavor(*type)) != type) Broken();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::span<const std::uint8_t> input(data, size);
  FuzzStore(input, 64);
  FuzzStore(input, kMaxInput);
  FuzzTargetName({reinterpret_cast<const char*>(data), size});
  return 0;
}

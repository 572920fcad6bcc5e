// Fuzz target: the info element's property list as text. Every input is read
// as a property list; what reads must be XML property-list text within the
// size bound, a converted binary list whole to its closing tag. Anything else
// is a broken invariant and aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "platform/icons/PropertyListText.h"

namespace {

constexpr std::size_t kMaxInput = 256 * 1024;
constexpr std::size_t kMaxText = (std::size_t(1) << 20) + 1024;

[[noreturn]] void Broken() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  std::string text;
  if (!glyphmint::PropertyListAsText(bytes, &text)) {
    if (!text.empty()) Broken();
    return 0;
  }
  if (text.size() > kMaxText || text.rfind("<?xml", 0) != 0 || text.back() != '\n') Broken();
  const bool binary = size >= 8 && std::memcmp(data, "bplist00", 8) == 0;
  if (binary && text.compare(text.size() - 9, 9, "</plist>\n") != 0) Broken();
  return 0;
}

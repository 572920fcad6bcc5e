#include "platform/scrap/FlavorTargets.h"

#include <array>
#include <cstdio>

namespace glyphmint {
namespace {

struct NamedFlavor {
  ScrapFlavorType type;
  std::string_view target;
};

// The first row of a type is the name it is put under; later rows are other
// names that programs use for the same data, accepted when reading.
constexpr std::array<NamedFlavor, 15> kNamedFlavors = {{
    {fourCC("icns"), "image/x-icns"},
    {fourCC("PNGf"), "image/png"},
    {fourCC("TIFF"), "image/tiff"},
    {fourCC("JPEG"), "image/jpeg"},
    {fourCC("GIFf"), "image/gif"},
    {fourCC("BMP "), "image/bmp"},
    {fourCC("PDF "), "application/pdf"},
    {fourCC("utf8"), "UTF8_STRING"},
    {fourCC("utf8"), "text/plain;charset=utf-8"},
    {fourCC("TEXT"), "STRING"},
    {fourCC("TEXT"), "TEXT"},
    {fourCC("TEXT"), "text/plain"},
    {fourCC("HTML"), "text/html"},
    {fourCC("RTF "), "text/rtf"},
    {fourCC("url "), "text/uri-list"},
}};

// Targets that describe the selection rather than offer data (ICCCM and the
// clipboard managers' conventions).
constexpr std::array<std::string_view, 8> kSelectionTargets = {
    "TARGETS", "TIMESTAMP",        "MULTIPLE",        "SAVE_TARGETS",
    "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "LENGTH"};

constexpr std::string_view kHexPrefix = "application/x-mac-flavor-";

std::optional<ScrapFlavorType> ParseHex8(std::string_view digits) {
  if (digits.size() != 8) return std::nullopt;
  ScrapFlavorType value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = (value << 4) | ScrapFlavorType(digit);
  }
  return value;
}

// 24-bit FNV-1a by xor-folding the 32-bit hash.
ScrapFlavorType HashedFlavor(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return ((hash >> 24) ^ hash) & 0x00FFFFFFu;
}

}  // namespace

std::string TargetNameForFlavor(ScrapFlavorType type) {
  for (const NamedFlavor& entry : kNamedFlavors)
    if (entry.type == type) return std::string(entry.target);
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", unsigned(type));
  return std::string(kHexPrefix) + digits;
}

std::optional<ScrapFlavorType> FlavorForTargetName(std::string_view name) {
  for (std::string_view target : kSelectionTargets)
    if (name == target) return std::nullopt;
  for (const NamedFlavor& entry : kNamedFlavors)
    if (entry.target == name) return entry.type;
  if (name.starts_with(kHexPrefix))
    if (auto type = ParseHex8(name.substr(kHexPrefix.size()))) return type;
  return HashedFlavor(name);
}

}  // namespace glyphmint

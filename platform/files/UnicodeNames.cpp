#include "platform/files/UnicodeNames.h"

#include <cstdint>

namespace glyphmint {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // escape of byte b is kEscapeBase + b, b >= 0x80

// Decodes one well-formed UTF-8 sequence at the start of `bytes`. Returns its
// length (1-4) and the code point, or 0 when the first byte does not start a
// well-formed sequence (stray continuation, overlong form, encoded surrogate,
// beyond U+10FFFF, or cut short).
std::size_t decodeUTF8(std::string_view bytes, char32_t* codePoint) {
  auto byte = [&](std::size_t i) { return std::uint8_t(bytes[i]); };
  std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

void appendUTF8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(char(c));
  } else if (c < 0x800) {
    out->push_back(char(0xC0 | (c >> 6)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(char(0xE0 | (c >> 12)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (c >> 18)));
    out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::u16string UTF16FromFileName(std::string_view name) {
  std::u16string units;
  units.reserve(name.size());
  while (!name.empty()) {
    char32_t c = 0;
    std::size_t length = decodeUTF8(name, &c);
    if (length == 0) {
      // Bytes below 0x80 always decode, so a stray byte is 0x80-0xFF.
      units.push_back(char16_t(kEscapeBase + std::uint8_t(name[0])));
      length = 1;
    } else if (c >= 0x10000) {
      c -= 0x10000;
      units.push_back(char16_t(0xD800 + (c >> 10)));
      units.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(char16_t(c));
    }
    name.remove_prefix(length);
  }
  return units;
}

bool FileNameFromUTF16(std::u16string_view units, std::string* name) {
  std::string bytes;
  bytes.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      char32_t c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
      appendUTF8(c, &bytes);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // Only the escapes of stray bytes 0x80-0xFF stand alone.
      if (unit < kEscapeBase + 0x80 || unit > kEscapeBase + 0xFF) return false;
      bytes.push_back(char(unit - kEscapeBase));
    } else {
      appendUTF8(unit, &bytes);
    }
  }
  *name = std::move(bytes);
  return true;
}

std::size_t UTF16Length(std::string_view name) { return UTF16FromFileName(name).size(); }

}  // namespace glyphmint

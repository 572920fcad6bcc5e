#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/core/BytesAndSizes.h"
#include "platform/imaging/codecs/CodecSupport.h"
#include "platform/imaging/codecs/modulehost/ModuleDecoders.h"

namespace glyphmint::codecs {
namespace {

// How far into a text file the root element is looked for: room for an
// editor's comments and a DOCTYPE with an internal subset.
constexpr std::size_t kSvgSniffBytes = 64 * 1024;
// Prologue items (comments, declarations) stepped over at most.
constexpr int kSvgPrologueItems = 64;

bool IsXmlSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The position after the first `terminator` at or after `from`, or npos.
std::size_t After(std::string_view text, std::size_t from, std::string_view terminator) {
  const std::size_t at = text.find(terminator, from);
  return at == std::string_view::npos ? at : at + terminator.size();
}

// The position after the '>' closing a DOCTYPE that starts at `from`; its
// internal subset in brackets and quoted strings may hold '>' too.
std::size_t AfterDoctype(std::string_view text, std::size_t from) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      depth = std::max(0, depth - 1);
    } else if (c == '>' && depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool SniffSvg(Bytes bytes) {
  const std::size_t length = std::min(bytes.size(), kSvgSniffBytes);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), length);
  std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (int item = 0; item < kSvgPrologueItems; ++item) {
    while (i < text.size() && IsXmlSpace(std::uint8_t(text[i]))) ++i;
    if (i >= text.size() || text[i] != '<') return false;
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<?")) {
      i = After(text, i + 2, "?>");
    } else if (rest.starts_with("<!--")) {
      i = After(text, i + 4, "-->");
    } else if (rest.starts_with("<!DOCTYPE")) {
      i = AfterDoctype(text, i + 9);
    } else {
      // The root element: <svg ...> or <prefix:svg ...>.
      std::size_t end = i + 1;
      while (end < text.size() && !IsXmlSpace(std::uint8_t(text[end])) && text[end] != '>' &&
             text[end] != '/')
        ++end;
      if (end >= text.size()) return false;
      const std::string_view name = text.substr(i + 1, end - i - 1);
      return name == "svg" || (name.size() > 4 && name.ends_with(":svg"));
    }
    if (i == std::string_view::npos) return false;
  }
  return false;
}

// The file type box opens every HEIF file:
//   offset 0  box size (big-endian 32 bits)   offset 4  'ftyp'
//   offset 8  major brand                     offset 12 minor version
//   offset 16 compatible brands, 4 bytes each, to the end of the box
bool SniffHeif(Bytes bytes) {
  if (bytes.size() < 16 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0) return false;
  const std::uint32_t boxSize = LoadBE32(bytes.data());
  if (boxSize < 16) return false;
  const std::size_t end = std::min<std::size_t>({boxSize, bytes.size(), 4096});
  static constexpr std::string_view kBrands[] = {"heic", "heix", "heim", "heis", "hevc",
                                                 "hevx", "mif1", "msf1", "avif", "avis"};
  auto isHeifBrand = [&](std::size_t at) {
    const std::string_view brand(reinterpret_cast<const char*>(bytes.data()) + at, 4);
    return std::find(std::begin(kBrands), std::end(kBrands), brand) != std::end(kBrands);
  };
  if (isHeifBrand(8)) return true;
  for (std::size_t at = 16; at + 4 <= end; at += 4)
    if (isHeifBrand(at)) return true;
  return false;
}

bool SniffJpeg2000(Bytes bytes) {
  static constexpr std::uint8_t kJp2Signature[12] = {0,   0,   0,    12,   'j',  'P',
                                                     ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  static constexpr std::uint8_t kCodestream[4] = {0xFF, 0x4F, 0xFF, 0x51};
  return (bytes.size() >= sizeof kJp2Signature &&
          std::memcmp(bytes.data(), kJp2Signature, sizeof kJp2Signature) == 0) ||
         (bytes.size() >= sizeof kCodestream &&
          std::memcmp(bytes.data(), kCodestream, sizeof kCodestream) == 0);
}

}  // namespace glyphmint::codecs

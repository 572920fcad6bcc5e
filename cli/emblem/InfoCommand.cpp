// emblem info: the elements of an icns file, their sizes and encodings.
#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/emblem/CommandSupport.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/icons/PropertyListText.h"

namespace glyphmint::emblem {

namespace {

// The type as JSON string content: printable ASCII as it is, the rest escaped.
std::string JsonText(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c > 0x7E) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Element types that hold icns data of their own: the selected state and the
// dark-appearance set.
bool IsNestedSetType(OSType type) { return type == fourCC("slct") || type == 0xFDD92FA8u; }

// Text as JSON string content: quotes, backslashes and control characters
// escaped, the rest (UTF-8 included) as it is.
std::string JsonString(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out;
}

// How the element's data is stored, from its type and, for the PNG slots,
// from the data itself (older files hold JPEG 2000 there).
std::string EncodingOf(const IconElement& element, const ElementTypeInfo* info) {
  if (element.type == kTableOfContentsType) return "table of contents";
  if (element.type == kInfoType) return "property list";
  if (IsNestedSetType(element.type)) return "icon set";
  if (!info) return "unknown";
  switch (info->encoding) {
    case ElementEncoding::kPackedRGB:
    case ElementEncoding::kPackedRGBAfterZeroPrefix:
      return "packed RGB";
    case ElementEncoding::kPackedARGB: {
      const auto& d = element.data;
      if (d.size() >= 4 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G') return "PNG";
      return "packed ARGB";
    }
    case ElementEncoding::kPNG: {
      const auto& d = element.data;
      if (d.size() >= 4 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G') return "PNG";
      if (d.size() >= 4 &&
          ((d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0x0C) || (d[0] == 0xFF && d[1] == 0x4F)))
        return "JPEG 2000";
      // icp4 and icp5 from current macOS: packed RGB with the size's mask.
      if (info->maskType != 0) return "packed RGB";
      return "unknown";
    }
    case ElementEncoding::kRaw:
      switch (info->layout) {
        case RawLayout::kMask8:
          return "8-bit mask";
        case RawLayout::kIndexed8:
          return "8-bit indexed";
        case RawLayout::kIndexed4:
          return "4-bit indexed";
        case RawLayout::kOneBitAndMask:
          return "1-bit and mask";
        case RawLayout::kARGB32:
          return "32-bit";
      }
  }
  return "unknown";
}

// The lines of the elements of `bytes`, as text or as the items of a JSON
// array, `depth` levels into nested sets; gives how many there are.
std::size_t ListElements(std::span<const std::uint8_t> bytes, bool json, int depth,
                         std::string* lines) {
  const std::string indent(std::size_t(json ? 4 + 4 * depth : 2 * depth), ' ');
  std::size_t count = 0;
  ForEachIconElement(bytes, [&](const IconElement& e) {
    const ElementTypeInfo* info = FindElementTypeInfo(e.type);
    const std::string type = fourCCString(e.type);
    const std::string encoding = EncodingOf(e, info);
    const int side = info ? info->pixelSize : 0;
    const bool nested = IsNestedSetType(e.type) && depth < 2 && IsWellFormedIcns(e.data);
    std::string plist;
    if (e.type == kInfoType) PropertyListAsText(e.data, &plist);
    char line[200];
    if (json) {
      std::snprintf(line, sizeof line,
                    "%s\n%s{\"type\": \"%s\", \"pixels\": %d, \"scale\": %d, \"encoding\": "
                    "\"%s\", \"bytes\": %zu",
                    count ? "," : "", indent.c_str(), JsonText(type).c_str(), side,
                    info ? info->scale : 0, encoding.c_str(), e.length());
      *lines += line;
      if (!plist.empty()) *lines += ", \"plist\": \"" + JsonString(plist) + "\"";
      if (nested) {
        *lines += ", \"elements\": [";
        ListElements(e.data, json, depth + 1, lines);
        *lines += "\n" + indent + "]";
      }
      *lines += "}";
    } else {
      const std::string size = side ? std::to_string(side) + "x" + std::to_string(side) : "-";
      const std::string shown = JsonText(type);
      std::snprintf(line, sizeof line, "%s%-6s %-10s %-18s %zu bytes\n", indent.c_str(),
                    shown.c_str(), size.c_str(), encoding.c_str(), e.length());
      *lines += line;
      // The property list's text under its line, indented.
      std::size_t at = 0;
      while (at < plist.size()) {
        const std::size_t end = plist.find('\n', at);
        *lines += indent + "    " + plist.substr(at, end - at) + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
      }
      if (nested) ListElements(e.data, json, depth + 1, lines);
    }
    ++count;
    return true;
  });
  return count;
}

// The listing of one input, as text or as one JSON object; kSuccess or the
// failure (reported).
int DescribeOne(const Invocation& in, const std::string& path, bool named, std::string* out) {
  int status = kSuccess;
  std::unique_ptr<Emblemset> set = ReadIcnsInput(path, &status);
  if (!set) return status;
  const std::span<const std::uint8_t> bytes = set->emblemsetData().bytes();
  const bool json = in.has("--json");

  std::string lines;
  const std::size_t count = ListElements(bytes, json, 0, &lines);
  char head[96];
  if (json) {
    *out += "{\n";
    if (named) *out += "  \"file\": \"" + JsonText(path) + "\",\n";
    std::snprintf(head, sizeof head, "  \"bytes\": %zu,\n  \"elements\": [", bytes.size());
    *out += head + lines + "\n  ]\n}";
  } else {
    if (named) *out += path + ":\n";
    std::snprintf(head, sizeof head, "icns data, %zu bytes, %zu elements\n", bytes.size(), count);
    *out += head + lines;
  }
  return kSuccess;
}

int RunInfo(const Invocation& in) {
  const bool json = in.has("--json");
  const bool several = in.operands.size() > 1;
  for (const std::string& input : in.operands)
    if (input == "-" && several) return UsageError(*in.command, "- can only be the one input");
  // Listings are printed as each input is read, in order: text ones apart by
  // a blank line, JSON ones as the items of one array.
  bool first = true, written = true;
  if (json && several) std::fputs("[\n", stdout);
  const int status = RunEach(in, in.operands, [&](const std::string& input) -> int {
    std::string listing;
    const int one = DescribeOne(in, input, several, &listing);
    if (one != kSuccess) return one;
    if (!first) std::fputs(json ? ",\n" : "\n", stdout);
    first = false;
    written = std::fputs(listing.c_str(), stdout) >= 0 && written;
    if (json) std::fputs("\n", stdout);
    return kSuccess;
  });
  if (json && several) std::fputs("]\n", stdout);
  if (std::fflush(stdout) != 0 || !written) return std::max(status, int(kIoError));
  return status;
}

}  // namespace

extern const Command kInfoCommand{
    "info",
    "[--json] ICNS...",
    "list the elements of icns files",
    "Lists each element of ICNS (- for icns data on standard input): its type, pixel\n"
    "size, how it is stored and its length. The elements of nested sets (the selected\n"
    "state slct, the dark-appearance set) follow their set's line, indented; the info\n"
    "property list is shown as XML text. With several files, each listing begins with\n"
    "the file's name; one file that cannot be read does not stop the others.\n"
    "\n"
    "  --json   the same as a JSON object for each file, for scripts (with several\n"
    "           files, an array of them, each with its \"file\")\n",
    {"--json"},
    RunInfo,
    1,
    SIZE_MAX};

}  // namespace glyphmint::emblem

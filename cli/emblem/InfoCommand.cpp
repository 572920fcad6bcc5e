// emblem info: the elements of an icns file, their sizes and encodings.
#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/emblem/CommandSupport.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/icons/IconElementTypes.h"

namespace glyphmint::emblem {

namespace {

// The type as JSON string content: printable ASCII as it is, the rest escaped.
std::string JsonText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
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

// How the element's data is stored, from its type and, for the PNG slots,
// from the data itself (older files hold JPEG 2000 there).
std::string EncodingOf(const IconElement& element, const ElementTypeInfo* info) {
  if (element.type == kTableOfContentsType) return "table of contents";
  if (element.type == kInfoType) return "property list";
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

// The listing of one input, as text or as one JSON object; kOk or the
// failure (reported).
int DescribeOne(const Invocation& in, const std::string& path, bool named, std::string* out) {
  int status = kOk;
  std::unique_ptr<Emblemset> set = ReadIcnsInput(path, &status);
  if (!set) return status;
  const std::span<const std::uint8_t> bytes = set->emblemsetData().bytes();
  const bool json = in.has("--json");

  std::string lines;
  std::size_t count = 0;
  ForEachIconElement(bytes, [&](const IconElement& e) {
    const ElementTypeInfo* info = FindElementTypeInfo(e.type);
    const std::string type = TypeName(e.type);
    const std::string encoding = EncodingOf(e, info);
    const int side = info ? info->pixelSize : 0;
    char line[160];
    if (json) {
      std::snprintf(line, sizeof line,
                    "%s\n    {\"type\": \"%s\", \"pixels\": %d, \"scale\": %d, \"encoding\": "
                    "\"%s\", \"bytes\": %zu}",
                    count ? "," : "", JsonText(type).c_str(), side, info ? info->scale : 0,
                    encoding.c_str(), e.length());
    } else {
      const std::string size = side ? std::to_string(side) + "x" + std::to_string(side) : "-";
      const std::string shown = JsonText(type);
      std::snprintf(line, sizeof line, "%-6s %-10s %-18s %zu bytes\n", shown.c_str(), size.c_str(),
                    encoding.c_str(), e.length());
    }
    lines += line;
    ++count;
    return true;
  });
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
  return kOk;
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
    if (one != kOk) return one;
    if (!first) std::fputs(json ? ",\n" : "\n", stdout);
    first = false;
    written = std::fputs(listing.c_str(), stdout) >= 0 && written;
    if (json) std::fputs("\n", stdout);
    return kOk;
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
    "size, how it is stored and its length. With several files, each listing begins\n"
    "with the file's name; one file that cannot be read does not stop the others.\n"
    "\n"
    "  --json   the same as a JSON object for each file, for scripts (with several\n"
    "           files, an array of them, each with its \"file\")\n",
    {"--json"},
    RunInfo,
    1,
    SIZE_MAX};

}  // namespace glyphmint::emblem

// emblem check: whether icns files are sound, element by element: the
// container's lengths, each element's type, size, data length and whether it
// decodes, and the table of contents against the elements it lists.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/emblem/CommandSupport.h"
#include "platform/core/BytesAndSizes.h"
#include "platform/core/LastError.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/icons/IconElementCodec.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/icons/png/PngElementReader.h"
#include "platform/iconservices/IconFileReading.h"
#include "platform/iconservices/IconServices.h"

namespace glyphmint::emblem {

namespace {

// A type as messages show it: printable characters as they are, others as
// \xNN (the dark-appearance set's type is not ASCII).
std::string Shown(OSType type) {
  std::string shown;
  // Goes from the highest byte to the lowest, the order in which the type stands in the file.
  // 0xFDD92FA8 is shown as '\xFD\xD9/\xA8', since 0x2F is a printable slash.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned c = (type >> shift) & 0xFF;
    if (c >= 0x20 && c < 0x7F) {
      shown += char(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  return "'" + shown + "'";
}

// Problems make the file's status 65. Notes leave the status alone and are printed with -v.
struct Findings {
  std::vector<std::string> problems;
  std::vector<std::string> notes;  // worth knowing, not faults
};

// Element types that hold icns data of their own: the selected state and the
// dark-appearance set.
bool IsNestedSetType(OSType type) { return type == fourCC("slct") || type == 0xFDD92FA8u; }

// Declared ahead because CheckElement and CheckSet call each other for nested sets.
void CheckSet(std::span<const std::uint8_t> bytes, const std::string& where, int depth,
              Findings* found);

// The PNG header's size, when the data is a PNG with a readable header.
bool PngSize(std::span<const std::uint8_t> data, std::uint32_t* width, std::uint32_t* height) {
  // A PNG starts with an 8-byte signature, then the IHDR chunk's length and type in 8 more, so
  // width is at offset 16 and height at 20. Both need 24 bytes in all; with fewer, the outputs are
  // left as they were.
  if (!HasPngSignature(data) || data.size() < 24) return false;
  *width = LoadBE32(data.data() + 16);
  *height = LoadBE32(data.data() + 20);
  return true;
}

// Runs from the cheapest test to the dearest and stops at the first finding, so an element adds at
// most one line of its own. Nested sets add the lines of their elements instead.
void CheckElement(const IconElement& e, const std::string& where, int depth, Findings* found) {
  const std::string name = where + Shown(e.type);
  if (e.type == kTableOfContentsType) return;  // checked against the elements
  if (IsNestedSetType(e.type)) {
    // The outermost set has depth 0, so sets at depth 1 and 2 are examined and one inside depth 2
    // is reported. This bounds the recursion whatever the data holds.
    if (depth >= 2) {
      found->problems.push_back(name + ": sets nested too deeply");
      return;
    }
    // The name becomes the prefix for what lies inside, so a fault in a nested element reads as
    // 'slct' 'ic08': and the message.
    CheckSet(e.data, name + " ", depth + 1, found);
    return;
  }
  // Recognised by its opening bytes, binary or XML; the property list itself is not parsed.
  if (e.type == kInfoType) {
    const bool plist = (e.data.size() >= 6 && std::memcmp(e.data.data(), "bplist", 6) == 0) ||
                       (e.data.size() >= 5 && std::memcmp(e.data.data(), "<?xml", 5) == 0);
    if (!plist) found->problems.push_back(name + ": is not a property list");
    return;
  }
  const ElementTypeInfo* info = FindElementTypeInfo(e.type);
  if (!info) {
    found->notes.push_back(name + ": type not known here, not checked");
    return;
  }
  const int side = info->pixelSize;
  const std::string sideText = std::to_string(side) + "x" + std::to_string(side);
  // Raw data has one right length for its type, so a mismatch is reported with both numbers. Other
  // encodings vary in length and are judged by decoding them below.
  if (info->encoding == ElementEncoding::kRaw && e.data.size() != RawElementSize(*info)) {
    found->problems.push_back(name + ": " + std::to_string(e.data.size()) + " bytes of data, " +
                              std::to_string(RawElementSize(*info)) + " expected");
    return;
  }
  // Has to come before the decode, which would otherwise decide the result for data that is meant
  // to be noted, not faulted.
  if (HasJpeg2000Signature(e.data)) {
    found->notes.push_back(name + ": JPEG 2000, not decoded here");
    return;
  }
  std::uint32_t width = 0, height = 0;
  // Gives the real dimensions of a PNG with the wrong size instead of a general decoding message.
  // Data without a readable PNG header passes on to the decoder.
  if (PngSize(e.data, &width, &height) && (width != std::uint32_t(side) || height != width)) {
    found->problems.push_back(name + ": a PNG of " + std::to_string(width) + "x" +
                              std::to_string(height) + ", not " + sideText);
    return;
  }
  Handle raw;
  // Success alone is not enough: the decoded data must also have the exact raw size for this type.
  if (DecodeIconElement(e.type, e.data, &raw) != noErr || raw.size() != RawElementSize(*info))
    found->problems.push_back(name + ": " + std::to_string(e.data.size()) +
                              " bytes that do not decode to " + sideText + " pixels");
}

// The table of contents lists the type and length of every element after it,
// in order.
void CheckTableOfContents(std::span<const std::uint8_t> bytes, const IconElement& toc,
                          const std::string& where, Findings* found) {
  const std::string name = where + "'TOC '";
  // An entry is a four-byte type and a four-byte length, both big-endian. A partial entry leaves
  // nothing reliable to compare, so the check ends here.
  if (toc.data.size() % 8 != 0) {
    found->problems.push_back(name + ": " + std::to_string(toc.data.size()) +
                              " bytes, not whole entries of 8");
    return;
  }
  std::vector<IconElement> listed;
  bool after = false;
  // The table is found again by its offset, not its type. The flag is set after the push, so the
  // table does not list itself and elements before it are left out.
  ForEachIconElement(bytes, [&](const IconElement& e) {
    if (after) listed.push_back(e);
    if (e.offset == toc.offset) after = true;
    return true;
  });
  const std::size_t entries = toc.data.size() / 8;
  // A wrong count does not stop the comparison. A table of 24 bytes has 3 entries; if 4 elements
  // follow, the count is reported and the first 3 are still compared.
  if (entries != listed.size())
    found->problems.push_back(name + ": lists " + std::to_string(entries) + " elements, " +
                              std::to_string(listed.size()) + " follow it");
  for (std::size_t i = 0; i < entries && i < listed.size(); ++i) {
    const OSType type = LoadBE32(toc.data.data() + i * 8);
    const std::size_t length = LoadBE32(toc.data.data() + i * 8 + 4);
    // Compared by position, so one missing entry in the middle makes the later ones differ as
    // well.
    if (type != listed[i].type || length != listed[i].length())
      found->problems.push_back(name + ": entry " + std::to_string(i + 1) + " says " + Shown(type) +
                                " of " + std::to_string(length) + " bytes, the element there is " +
                                Shown(listed[i].type) + " of " +
                                std::to_string(listed[i].length()));
  }
}

// Walks the container without trusting it, so that a broken length is
// reported where it is rather than as "not icns data".
void CheckLayout(std::span<const std::uint8_t> bytes, const std::string& where, Findings* found) {
  const std::string name = where.empty() ? std::string("icns data") : where;
  // The size is tested first, so the magic and the length are not read from data too short to hold
  // them.
  if (bytes.size() < kIcnsHeaderSize || std::memcmp(bytes.data(), "icns", 4) != 0) {
    found->problems.push_back(name + ": does not begin with 'icns' and its length");
    return;
  }
  const std::size_t total = LoadBE32(bytes.data() + 4);
  // A wrong total is reported without returning. The walk goes by the bytes really held, so faults
  // in the elements are found as well.
  if (total != bytes.size())
    found->problems.push_back(name + ": its header says " + std::to_string(total) +
                              " bytes, it holds " + std::to_string(bytes.size()));
  std::size_t offset = kIcnsHeaderSize;
  // The offset stays at or below the size: a length that passes both tests below is at least a
  // header long and at most what remains. So the subtractions cannot wrap and each turn moves
  // forward.
  while (offset < bytes.size()) {
    if (bytes.size() - offset < kElementHeaderSize) {
      found->problems.push_back(name + ": " + std::to_string(bytes.size() - offset) +
                                " bytes at the end, too few for an element");
      return;
    }
    const OSType type = LoadBE32(bytes.data() + offset);
    const std::size_t length = LoadBE32(bytes.data() + offset + 4);
    const std::string element = where + Shown(type);
    if (length < kElementHeaderSize) {
      found->problems.push_back(element + ": a length of " + std::to_string(length) +
                                ", shorter than its header");
      return;
    }
    // Compared with what remains, not by adding to the offset. In 100 bytes, an element at offset
    // 60 with length 50 has 40 left and is reported as truncated.
    if (length > bytes.size() - offset) {
      found->problems.push_back(element + ": " + std::to_string(length) + " bytes from offset " +
                                std::to_string(offset) + ", past the end (truncated)");
      return;
    }
    offset += length;
  }
}

void CheckSet(std::span<const std::uint8_t> bytes, const std::string& where, int depth,
              Findings* found) {
  // With broken lengths the element boundaries cannot be relied on, so the layout is described and
  // no element is decoded.
  if (!IsWellFormedIcns(bytes)) {
    CheckLayout(bytes, where, found);
    return;
  }
  std::size_t count = 0;
  ForEachIconElement(bytes, [&](const IconElement& e) {
    ++count;
    if (e.type == kTableOfContentsType) CheckTableOfContents(bytes, e, where, found);
    CheckElement(e, where, depth, found);
    return true;
  });
  if (count == 0)
    found->problems.push_back((where.empty() ? "icns data" : where) + ": no elements");
}

// Gathers the findings in *out for the caller to print. Inputs that cannot be read are reported
// through Fail or FailBecause instead and leave *out empty.
int CheckOne(const Invocation& in, const std::string& path, bool several, std::string* out) {
  // The bytes as they are: a file whose layout is broken is what check is for.
  std::vector<std::uint8_t> bytes;
  if (path == "-") {
    if (const int read = ReadStandardInput(kMaxIcnsFileBytes, &bytes); read != kSuccess)
      return read;
  } else {
    if (!Exists(path)) return Fail(kNoInput, "'" + path + "' does not exist");
    if (IsFolder(path)) return Fail(kDataError, "'" + path + "' is a folder");
    Handle contents;
    // Clears any cause left from an earlier file, since the code read after a failure chooses
    // between status 65 for a file that is too large and 74 for the rest.
    ClearLastError();
    if (ReadWholeFile(path, kMaxIcnsFileBytes, &contents) != noErr)
      return FailBecause(GetLastError().code == kFailureTooLarge ? kDataError : kIoError,
                         "File '" + path + "' could not be read");
    bytes.assign(contents.bytes().begin(), contents.bytes().end());
  }
  Findings found;
  if (bytes.empty())
    found.problems.push_back("no bytes at all, not icns data");
  else
    CheckSet(bytes, "", 0, &found);
  // With several inputs every line carries its path; a single input needs none.
  const std::string prefix = several ? (path == "-" ? std::string("-") : path) + ": " : "";
  for (const std::string& problem : found.problems) *out += prefix + problem + "\n";
  if (in.verbose)
    for (const std::string& note : found.notes) *out += prefix + note + " (note)\n";
  // Notes do not prevent the OK, which then follows them in verbose output.
  if (found.problems.empty()) {
    *out += (several ? prefix : std::string()) + "OK\n";
    return kSuccess;
  }
  return kDataError;
}

int RunCheck(const Invocation& in) {
  const bool several = in.operands.size() > 1;
  // Standard input can be read through just once and is refused beside other inputs before any
  // file is checked.
  for (const std::string& input : in.operands)
    if (input == "-" && several) return UsageError(*in.command, "- can only be the one input");
  bool written = true;
  const int status = RunEach(in, in.operands, [&](const std::string& input) -> int {
    std::string report;
    const int one = CheckOne(in, input, several, &report);
    // The report is dropped in quiet mode, but the status still counts. Testing written last makes
    // the fputs run even after an earlier one failed, and keeps that failure.
    if (!in.quiet) written = std::fputs(report.c_str(), stdout) >= 0 && written;
    return one;
  });
  // Buffered output may fail only when flushed. The larger status wins, so an output error, 74,
  // outranks a 65 from the files.
  if (std::fflush(stdout) != 0 || !written) return std::max(status, int(kIoError));
  return status;
}

}  // namespace

// A const object at namespace scope is local to its file by default; extern lets other files refer
// to this one.
extern const Command kCheckCommand{
    "check",
    "ICNS...",
    "tell whether icns files are sound",
    "Checks each ICNS (- for icns data on standard input): the container's lengths,\n"
    "every element's type, pixel size, data length and whether it decodes, nested sets\n"
    "(the selected state, the dark-appearance set) with their own elements, and the\n"
    "table of contents against the elements it lists. Prints each problem, or OK.\n"
    "Exits 0 when every file is sound, 65 when one is not. With -v, also what was not\n"
    "checked (types not known here, JPEG 2000 data).\n",
    {},
    RunCheck,
    1,
    SIZE_MAX};

}  // namespace glyphmint::emblem

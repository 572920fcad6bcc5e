/*
 * Parses the text of a Samba configuration into an ordered list of sections, then picks the share
 * that serves a folder and reads off it which icon file name applies. Parsing and including call
 * one another and append to one shared Configuration, whose byte count holds the main text and its
 * includes to a single budget. Share paths and the folder are resolved on disk before they are
 * compared, and settings missing from the chosen share are looked up in the global section.
 * Running out of memory gives the same empty result as finding no share.
 */
#include "platform/files/SambaShareNaming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "platform/core/FileDescriptor.h"

namespace glyphmint {

namespace {

// All files of one configuration together; a real one is a few KiB.
constexpr std::size_t kMaxConfigurationBytes = std::size_t(1) << 20;
// The main text is parsed at depth 0 and a text at depth 4 can include nothing more, which also
// ends a file that includes itself.
constexpr int kMaxIncludeDepth = 4;

struct Section {
  std::string name;  // lower case
  // Names are stored in the form normalName gives, so lookups must use it too ("vfsobjects", not
  // "vfs objects"). Order and repeats are kept because valueIn lets the last one win.
  std::vector<std::pair<std::string, std::string>> parameters;
};

struct Configuration {
  std::vector<Section> sections;
  // Must not exceed kMaxConfigurationBytes: readConfigurationFile subtracts it from that limit,
  // and the unsigned difference would wrap.
  std::size_t bytesRead = 0;
};

// The result is a view into the caller's storage. Carriage returns count as blanks, so files with
// CRLF line ends parse the same.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// A parameter name as Samba compares it: case and blanks do not count.
std::string normalName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != ' ' && c != '\t') out += lower(c);
  }
  return out;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// The text of the plain file at `path`, when it fits in what is left of
// the budget.
bool readConfigurationFile(const std::string& path, Configuration& configuration,
                           std::string* text) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the fstat below
  // then turns away whatever is not a regular file.
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat status;
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    return false;
  }
  const std::size_t budget = kMaxConfigurationBytes - configuration.bytesRead;
  if (std::uint64_t(status.st_size) > budget) return false;
  // The size is fixed here, so bytes appended later are not read and the budget holds. A file that
  // shrank meanwhile is cut to what was read.
  text->resize(std::size_t(status.st_size));
  std::size_t have = 0;
  while (have < text->size()) {
    const ssize_t got = read(fd.get(), text->data() + have, text->size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += std::size_t(got);
  }
  text->resize(have);
  configuration.bytesRead += have;
  return true;
}

void parse(std::string_view text, int depth, Configuration& configuration);

void include(std::string_view target, int depth, Configuration& configuration) {
  // Only a fixed absolute path: a macro would need the client's session.
  if (depth >= kMaxIncludeDepth || target.empty() || target.front() != '/' ||
      target.find('%') != std::string_view::npos) {
    return;
  }
  std::string text;
  if (readConfigurationFile(std::string(target), configuration, &text)) {
    parse(text, depth + 1, configuration);
  }
}

// Needs at least one section in `configuration`, since parameters go to the last one. Lines are
// gathered in `line`, which each nested call has for itself, so the views taken from it stay valid
// across an include.
void parse(std::string_view text, int depth, Configuration& configuration) {
  std::string line;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view piece = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Trimming comes before the backslash test, so a backslash followed by blanks or a carriage
    // return still continues the line.
    piece = trimmed(piece);
    // A backslash at the end carries the line on.
    if (!piece.empty() && piece.back() == '\\') {
      // Blanks before the backslash stay while those leading the next piece are trimmed: "vfs
      // objects = catia \" and "  fruit" join to "vfs objects = catia fruit". On the last line of
      // the text there is nothing to join, so the line is handled as it stands.
      line.append(piece.substr(0, piece.size() - 1));
      if (!text.empty()) continue;
    } else {
      line.append(piece);
    }
    const std::string_view whole = trimmed(line);
    if (whole.empty() || whole.front() == '#' || whole.front() == ';') {
      line.clear();
      continue;
    }
    if (whole.front() == '[') {
      const std::size_t close = whole.find(']');
      if (close != std::string_view::npos) {
        configuration.sections.push_back({lowered(trimmed(whole.substr(1, close - 1))), {}});
      }
      line.clear();
      continue;
    }
    // The first '=' splits the line, so a value may itself contain '='. A line without one is
    // ignored.
    const std::size_t equals = whole.find('=');
    if (equals != std::string_view::npos) {
      const std::string name = normalName(whole.substr(0, equals));
      const std::string_view value = trimmed(whole.substr(equals + 1));
      if (name == "include") {
        // The included text is parsed on the spot, so its parameters take their place in the order
        // among those around the include line.
        include(value, depth, configuration);
      } else if (!name.empty()) {
        configuration.sections.back().parameters.emplace_back(name, std::string(value));
      }
    }
    line.clear();
  }
}

// The last value of parameter `name` (or its synonym) in `section`.
const std::string* valueIn(const Section& section, std::string_view name,
                           std::string_view synonym = {}) {
  // The pointer leads into `section` and is null when the parameter is absent. A name and its
  // synonym count as one parameter, so whichever stands later wins.
  const std::string* found = nullptr;
  for (const auto& [key, value] : section.parameters) {
    if (key == name || (!synonym.empty() && key == synonym)) found = &value;
  }
  return found;
}

bool isTrue(const std::string& value) {
  const std::string v = lowered(value);
  return v == "yes" || v == "true" || v == "1" || v == "on";
}

// The words of a list parameter, separated by blanks or commas, lower case.
std::vector<std::string> words(const std::string& value) {
  std::vector<std::string> out;
  std::string word;
  // The added blank ends the last word, which would otherwise never be pushed.
  for (char c : value + ' ') {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!word.empty()) out.push_back(lowered(word));
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// Takes one to eight digits, with or without "0x", so the value fits in 32 bits: "0x0d" loses its
// prefix and gives 0 * 16 + 13 = 13. On failure `*value` may hold a partial number and must not be
// used.
bool parseHex(std::string_view text, unsigned long* value) {
  if (text.size() > 2 && text[0] == '0' && lower(text[1]) == 'x') text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return false;
  *value = 0;
  for (char c : text) {
    const char l = lower(c);
    unsigned digit;
    if (l >= '0' && l <= '9') {
      digit = unsigned(l - '0');
    } else if (l >= 'a' && l <= 'f') {
      digit = unsigned(l - 'a' + 10);
    } else {
      return false;
    }
    *value = *value * 16 + digit;
  }
  return true;
}

// True when `mappings` (catia's "unix:windows" pairs) stores U+F00D as a
// carriage return.
bool mapsCarriageReturn(const std::string& mappings) {
  // For "0x0d:0xf00d" the colon splits the word into 0x0D on disk and 0xF00D on the wire, which is
  // a match. Words without a colon or with a bad number are skipped.
  for (const std::string& pair : words(mappings)) {
    const std::size_t colon = pair.find(':');
    if (colon == std::string::npos) continue;
    unsigned long onDisk = 0, onWire = 0;
    if (parseHex(std::string_view(pair).substr(0, colon), &onDisk) &&
        parseHex(std::string_view(pair).substr(colon + 1), &onWire) && onDisk == 0x0D &&
        onWire == 0xF00D) {
      return true;
    }
  }
  return false;
}

// Resolves links, "." and ".." so that paths can be compared as text; empty when the path does not
// exist or cannot be resolved.
std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return "";
  return resolved;
}

// Both paths must be canonical. The '/' test keeps "/srv/art" from holding "/srv/artwork", and the
// root needs its own case because its slash is already the whole prefix.
bool holds(const std::string& sharePath, const std::string& folder) {
  if (sharePath == "/") return true;
  return folder == sharePath ||
         (folder.size() > sharePath.size() && folder.compare(0, sharePath.size(), sharePath) == 0 &&
          folder[sharePath.size()] == '/');
}

std::optional<ShareIconFileName> nameFor(const Configuration& configuration,
                                         const std::string& folderPath) {
  const std::string folder = canonical(folderPath);
  if (folder.empty()) return std::nullopt;
  const Section* global = nullptr;
  for (const Section& section : configuration.sections) {
    if (section.name == "global") global = &section;
  }
  // A share's own value hides the global one. The path below is read with valueIn instead, so a
  // share without a path of its own is passed over.
  auto setting = [&](const Section& share, std::string_view name,
                     std::string_view synonym = {}) -> const std::string* {
    if (const std::string* value = valueIn(share, name, synonym)) return value;
    return global ? valueIn(*global, name, synonym) : nullptr;
  };

  const Section* best = nullptr;
  std::size_t bestLength = 0;
  for (const Section& share : configuration.sections) {
    if (share.name == "global" || share.name == "homes" || share.name == "printers") continue;
    const std::string* path = valueIn(share, "path", "directory");
    if (!path || path->empty() || path->find('%') != std::string::npos) continue;
    // A missing `available` leaves the share in, and a missing `printable` means it is no printer.
    if (const std::string* available = setting(share, "available");
        available && !isTrue(*available)) {
      continue;
    }
    if (const std::string* printable = setting(share, "printable", "printok");
        printable && isTrue(*printable)) {
      continue;
    }
    const std::string sharePath = canonical(*path);
    if (sharePath.empty() || !holds(sharePath, folder)) continue;
    // Strictly longer, so the first of equal paths stays. For "/srv/art/icons", a share at
    // "/srv/art" beats one at "/srv".
    if (!best || sharePath.size() > bestLength) {
      best = &share;
      bestLength = sharePath.size();
    }
  }
  if (!best) return std::nullopt;

  bool catia = false, fruit = false;
  if (const std::string* modules = setting(*best, "vfsobjects", "vfsobject")) {
    for (const std::string& module : words(*modules)) {
      catia = catia || module == "catia";
      fruit = fruit || module == "fruit";
    }
  }
  const std::string* encoding = setting(*best, "fruit:encoding");
  const std::string* mappings = setting(*best, "catia:mappings");
  // Without catia neither setting counts. With it, either native encoding together with fruit or a
  // carriage return mapping is enough.
  const bool native = catia && ((fruit && encoding && lowered(*encoding) == "native") ||
                                (mappings && mapsCarriageReturn(*mappings)));
  return native ? ShareIconFileName::native : ShareIconFileName::mapped;
}

}  // namespace

std::optional<ShareIconFileName> ShareIconFileNameFromConfiguration(
    std::string_view configurationText, const std::string& folderPath) {
  try {
    Configuration configuration;
    // Gives parse the section it relies on, and takes in parameters that stand before the first
    // header.
    configuration.sections.push_back({"global", {}});
    // Checked before the size is recorded, so that the budget left for includes cannot wrap.
    if (configurationText.size() > kMaxConfigurationBytes) return std::nullopt;
    configuration.bytesRead = configurationText.size();
    parse(configurationText, 0, configuration);
    return nameFor(configuration, folderPath);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<ShareIconFileName> ShareIconFileNameFor(const std::string& folderPath,
                                                      const std::string& configurationPath) {
  try {
    // Serves only to bound this one read; the call below counts the text again as the start of its
    // own budget.
    Configuration scratch;
    std::string text;
    if (!readConfigurationFile(configurationPath, scratch, &text)) return std::nullopt;
    return ShareIconFileNameFromConfiguration(text, folderPath);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace glyphmint

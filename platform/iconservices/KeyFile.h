// The key files of the desktop: groups in brackets, then key=value lines
// (index.theme of icon themes, the .directory file of a folder, settings.ini).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphmint {

class KeyFile {
 public:
  // Key files bigger than this are not read: an index.theme of a big theme
  // has some 40 KB.
  static constexpr std::size_t kMaxBytes = std::size_t(1) << 20;

  // The key file at `path`; empty when it cannot be read or is too big.
  static std::optional<KeyFile> read(const std::string& path);
  // Lines that are neither a group, a key nor a comment are skipped; the
  // first of two equal keys in a group counts. Keys with a locale
  // ("Name[de]") are keys of their own.
  static KeyFile parse(std::string_view text);

  // The value of `key` in `group`, spaces around it taken off; null when
  // there is none.
  const std::string* value(std::string_view group, std::string_view key) const;
  // A value as a whole number; `fallback` when it is missing or not a number.
  int integer(std::string_view group, std::string_view key, int fallback) const;
  // A value as a comma-separated list, empty items dropped.
  std::vector<std::string> list(std::string_view group, std::string_view key) const;

 private:
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> groups_;
};

}  // namespace glyphmint

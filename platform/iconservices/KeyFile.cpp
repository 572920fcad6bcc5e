/*
 * Splits key file text into a map of groups, each a map of keys to values, and answers queries
 * from it. parse does the splitting, and read feeds it a file's bytes. integer and list go through
 * value and interpret the stored text on each call. The strings are copies, so the source text may
 * go once parse returns.
 */
#include "platform/iconservices/KeyFile.h"

#include <charconv>

#include "platform/iconservices/IconFileReading.h"

namespace glyphmint {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Taking off '\r' at the end lets files with CRLF line ends read like the others.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<KeyFile> KeyFile::read(const std::string& path) {
  Handle bytes;
  if (ReadWholeFile(path, kMaxBytes, &bytes) != noErr) return std::nullopt;
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

KeyFile KeyFile::parse(std::string_view text) {
  KeyFile file;
  std::map<std::string, std::string, std::less<>>* group = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // An unclosed header sets no group, so the keys below it are dropped instead of joining the
      // group before; a group that appears again is continued.
      group = close == std::string_view::npos
                  ? nullptr
                  : &file.groups_[std::string(line.substr(1, close - 1))];
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!group || equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    if (key.empty()) continue;
    // emplace leaves an existing key alone, which makes the first one count. The split is at the
    // first '=', so "a=b=c" stores "b=c" under "a".
    group->emplace(std::string(key), std::string(trimmed(line.substr(equals + 1))));
  }
  return file;
}

const std::string* KeyFile::value(std::string_view group, std::string_view key) const {
  const auto g = groups_.find(group);
  if (g == groups_.end()) return nullptr;
  const auto k = g->second.find(key);
  return k == g->second.end() ? nullptr : &k->second;
}

int KeyFile::integer(std::string_view group, std::string_view key, int fallback) const {
  const std::string* text = value(group, key);
  if (!text) return fallback;
  int number = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
  // The number must fill the whole text and fit an int: "48px" gives the fallback, not 48.
  if (error != std::errc() || end != text->data() + text->size()) return fallback;
  return number;
}

std::vector<std::string> KeyFile::list(std::string_view group, std::string_view key) const {
  std::vector<std::string> items;
  const std::string* text = value(group, key);
  if (!text) return items;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = trimmed(rest.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
  }
  return items;
}

}  // namespace glyphmint

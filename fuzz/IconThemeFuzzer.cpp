// Fuzz target: the key files of the desktop and the icon theme read from
// them. Every input is parsed as a key file and its values are checked
// (trimmed, lists without empty or comma-holding items, whole numbers that
// read back as they stand); it is then the index.theme of a theme "t" (and,
// through a link, of its parent "p") in a folder that holds icons at a few
// sizes, and the lookup must answer only files of those themes with sizes
// that make sense. Anything else is a broken invariant and aborts.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/iconservices/IconTheme.h"
#include "platform/iconservices/KeyFile.h"

namespace {

using glyphmint::KeyFile;
using glyphmint::ThemeIconFile;

namespace fs = std::filesystem;

constexpr std::size_t kMaxInput = 64 * 1024;

[[noreturn]] void Broken() { std::abort(); }

fs::path base;

void RemoveBase() {
  std::error_code error;
  if (!base.empty()) fs::remove_all(base, error);
}

void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "picture";
}

// Spaces and tabs go from both ends; a carriage return only from the end,
// where a CR LF line end leaves it.
bool Trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return text.empty() || (!blank(text.front()) && !blank(text.back()) && text.back() != '\r');
}

void CheckValues(const KeyFile& file) {
  static const char* const kGroups[] = {"Icon Theme", "Desktop Entry", "Settings",     "Icons",
                                        "16",         "32x32/apps",    "scalable/apps"};
  static const char* const kKeys[] = {
      "Directories", "Inherits", "Size", "Scale",    "MinSize",   "MaxSize",          "Type",
      "Icon",        "Theme",    "Name", "Name[de]", "Threshold", "ScaledDirectories"};
  for (const char* group : kGroups) {
    for (const char* key : kKeys) {
      const std::string* value = file.value(group, key);
      if (!value) {
        if (!file.list(group, key).empty() || file.integer(group, key, -7) != -7) Broken();
        continue;
      }
      if (!Trimmed(*value) || value->find('\n') != std::string::npos) Broken();
      for (const std::string& item : file.list(group, key)) {
        if (item.empty() || !Trimmed(item) || item.find(',') != std::string::npos) Broken();
      }
      // A number is taken only when the whole value is one.
      const int number = file.integer(group, key, -7);
      int again = 0;
      const auto [end, error] =
          std::from_chars(value->data(), value->data() + value->size(), again);
      const bool whole = error == std::errc() && end == value->data() + value->size();
      if (whole ? number != again : number != -7) Broken();
    }
  }
}

void CheckLookUp(std::string_view text) {
  std::ofstream(base / "t" / "index.theme", std::ios::binary | std::ios::trunc)
      .write(text.data(), std::streamsize(text.size()));
  const std::vector<std::string> folders = {base.string()};
  const std::string themes = base.string() + "/";
  for (const char* name : {"x", "y"}) {
    const std::vector<std::string> names = {name};
    for (const ThemeIconFile& file : glyphmint::LookUpThemedIcon(names, "t", folders)) {
      if (file.path.rfind(themes, 0) != 0 || file.path.find("/../") != std::string::npos) Broken();
      // Unthemed icons in the base folder itself have no size.
      const bool unthemed = file.path.find('/', themes.size()) == std::string::npos;
      if (!unthemed && file.pixelSize <= 0) Broken();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string folder = (fs::temp_directory_path() / "glyphmint-fuzz-theme-XXXXXX").string();
  if (!::mkdtemp(folder.data())) std::abort();
  base = folder;
  std::atexit(RemoveBase);
  // Icons at a few sizes in both themes, and one unthemed icon.
  for (const char* theme : {"t", "p"}) {
    for (const char* subdir : {"16", "32x32/apps", "48x48@2/apps", "scalable/apps", "a", "b"}) {
      Touch(base / theme / subdir / "x.png");
      Touch(base / theme / subdir / "x.svg");
    }
  }
  Touch(base / "y.svg");
  fs::remove(base / "p" / "index.theme");
  fs::create_symlink(base / "t" / "index.theme", base / "p" / "index.theme");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckValues(KeyFile::parse(text));
  CheckLookUp(text);
  return 0;
}

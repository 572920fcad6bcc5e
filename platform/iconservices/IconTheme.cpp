/*
 * Turns icon names into the files that show them, each with the sizes known for it. The short
 * LookUpThemedIcon gathers the base folders from the environment and the theme name from the
 * desktop's settings, then calls the long one. That has collectChain load the theme and its
 * ancestors through loadTheme, adds hicolor, and lets filesInTheme test candidate paths on disk.
 * Theme descriptions are read anew on each lookup, as this code keeps no cache.
 */
#include "platform/iconservices/IconTheme.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/iconservices/GioLibrary.h"
#include "platform/iconservices/KeyFile.h"

namespace glyphmint {

namespace {

constexpr char kDefaultTheme[] = "Adwaita";
constexpr char kFallbackTheme[] = "hicolor";
// Inherits chains deeper than this are taken as a loop the visited set missed.
constexpr int kMaxThemeDepth = 16;
constexpr std::string_view kExtensions[] = {".png", ".svg"};

enum class DirectoryType { kFixed, kScalable, kThreshold };

struct ThemeDirectory {
  std::string subdir;
  int size = 0;
  int scale = 1;
  int minSize = 0;
  int maxSize = 0;
  DirectoryType type = DirectoryType::kThreshold;
};

struct Theme {
  std::string name;
  std::vector<std::string> parents;
  std::vector<ThemeDirectory> directories;
  // The base folders that hold a folder of this theme.
  std::vector<std::string> roots;
};

bool isDirectory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A name that stays inside the folder it is looked up in.
bool isSafeName(std::string_view name) {
  // A leading dot rules out "." and ".." along with hidden names; a NUL would cut the path short
  // once it reaches stat as a C string.
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool scaledSizeFits(int size, int scale) {
  // The product is taken in 64 bits, where two ints cannot overflow it: size 1073741824 at scale 2
  // gives 2147483648, one more than a 32-bit int holds, and is refused.
  const std::int64_t scaled = std::int64_t(size) * scale;
  return scaled >= std::numeric_limits<int>::min() && scaled <= std::numeric_limits<int>::max();
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::optional<Theme> loadTheme(const std::string& name, std::span<const std::string> baseFolders) {
  if (!isSafeName(name)) return std::nullopt;
  Theme theme;
  theme.name = name;
  std::optional<KeyFile> index;
  for (const std::string& base : baseFolders) {
    const std::string folder = base + "/" + name;
    if (!isDirectory(folder)) continue;
    // Each root is kept, even one without an index.theme, so icons a user adds under ~/.icons are
    // found through the description installed elsewhere.
    theme.roots.push_back(folder);
    // The description is the first index.theme found.
    if (!index) index = KeyFile::read(folder + "/index.theme");
  }
  // Without a Directories key there is nothing to search; collectChain then drops the theme and
  // does not reach its parents.
  if (!index || !index->value("Icon Theme", "Directories")) return std::nullopt;

  theme.parents = index->list("Icon Theme", "Inherits");
  std::vector<std::string> subdirs = index->list("Icon Theme", "Directories");
  for (std::string& scaled : index->list("Icon Theme", "ScaledDirectories"))
    subdirs.push_back(std::move(scaled));
  for (const std::string& subdir : subdirs) {
    ThemeDirectory directory;
    directory.subdir = subdir;
    directory.size = index->integer(subdir, "Size", 0);
    // A missing group or Size yields 0 and is dropped here, as is a subdir holding "..", which
    // could lead out of the theme's folder.
    if (directory.size <= 0 || subdir.find("..") != std::string::npos) continue;
    directory.scale = std::max(1, index->integer(subdir, "Scale", 1));
    directory.minSize = index->integer(subdir, "MinSize", directory.size);
    directory.maxSize = index->integer(subdir, "MaxSize", directory.size);
    // Files answer their sizes times the scale; a directory whose sizes then
    // overflow is not a directory of any real theme.
    if (!scaledSizeFits(directory.size, directory.scale) ||
        !scaledSizeFits(directory.minSize, directory.scale) ||
        !scaledSizeFits(directory.maxSize, directory.scale)) {
      continue;
    }
    if (const std::string* type = index->value(subdir, "Type")) {
      if (*type == "Fixed") directory.type = DirectoryType::kFixed;
      if (*type == "Scalable") directory.type = DirectoryType::kScalable;
    }
    theme.directories.push_back(std::move(directory));
  }
  return theme;
}

// The theme, then its parents depth first, each once; hicolor last.
void collectChain(const std::string& name, std::span<const std::string> baseFolders, int depth,
                  std::vector<Theme>* chain) {
  if (depth > kMaxThemeDepth || name == kFallbackTheme) return;
  // The chain doubles as the visited set: if two parents both inherit from a third theme, it is
  // loaded and searched once, at its first place.
  for (const Theme& known : *chain)
    if (known.name == name) return;
  std::optional<Theme> theme = loadTheme(name, baseFolders);
  if (!theme) return;
  // Copied before the move empties theme; a reference into chain would not do either, since the
  // recursive calls grow the vector and may move its elements.
  std::vector<std::string> parents = theme->parents;
  chain->push_back(std::move(*theme));
  for (const std::string& parent : parents) collectChain(parent, baseFolders, depth + 1, chain);
}

std::vector<ThemeIconFile> filesInTheme(const Theme& theme, const std::string& name) {
  std::vector<ThemeIconFile> files;
  for (const ThemeDirectory& directory : theme.directories) {
    for (const std::string& root : theme.roots) {
      for (std::string_view extension : kExtensions) {
        std::string path = root + "/" + directory.subdir + "/" + name + std::string(extension);
        if (!isFile(path)) continue;
        ThemeIconFile file;
        file.path = std::move(path);
        // These products fit an int because loadTheme dropped the directories where they would
        // not. A 24-pixel directory at scale 2 answers as 48.
        file.pixelSize = directory.size * directory.scale;
        file.scalable = directory.type == DirectoryType::kScalable;
        file.minSize = directory.minSize * directory.scale;
        file.maxSize = directory.maxSize * directory.scale;
        files.push_back(std::move(file));
      }
    }
  }
  return files;
}

std::optional<std::string> kdeTheme() {
  std::string config = environment("XDG_CONFIG_HOME");
  if (config.empty()) config = environment("HOME") + "/.config";
  std::optional<KeyFile> globals = KeyFile::read(config + "/kdeglobals");
  if (const std::string* theme = globals ? globals->value("Icons", "Theme") : nullptr)
    return *theme;
  return std::nullopt;
}

std::optional<std::string> gtkTheme() {
  std::string config = environment("XDG_CONFIG_HOME");
  if (config.empty()) config = environment("HOME") + "/.config";
  for (const char* version : {"/gtk-4.0/settings.ini", "/gtk-3.0/settings.ini"}) {
    std::optional<KeyFile> settings = KeyFile::read(config + version);
    if (const std::string* theme =
            settings ? settings->value("Settings", "gtk-icon-theme-name") : nullptr)
      return *theme;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> IconThemeBaseFolders() {
  std::vector<std::string> folders;
  const std::string home = environment("HOME");
  if (!home.empty()) folders.push_back(home + "/.icons");
  std::string dataHome = environment("XDG_DATA_HOME");
  if (dataHome.empty() && !home.empty()) dataHome = home + "/.local/share";
  if (!dataHome.empty()) folders.push_back(dataHome + "/icons");
  std::string dataDirs = environment("XDG_DATA_DIRS");
  if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
  std::string_view rest = dataDirs;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) folders.push_back(std::string(folder) + "/icons");
    // Without a colon the rest is used up and the loop ends; "/a::/b" gives "/a/icons" and
    // "/b/icons", the empty entry between being skipped.
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
  }
  folders.push_back("/usr/share/pixmaps");
  return folders;
}

std::string UserIconThemeName() {
  const bool onKde = environment("XDG_CURRENT_DESKTOP").find("KDE") != std::string::npos;
  std::optional<std::string> theme;
  if (onKde) theme = kdeTheme();
  if (!theme) theme = gtkTheme();
  if (!theme) theme = gio::IconThemeSetting();
  // The name becomes part of a path, so one that isSafeName refuses, an empty one included, gives
  // way to the default; the sources after it are not asked.
  if (theme && isSafeName(*theme)) return *theme;
  return kDefaultTheme;
}

std::vector<ThemeIconFile> LookUpThemedIcon(std::span<const std::string> names,
                                            const std::string& themeName,
                                            std::span<const std::string> baseFolders) {
  std::vector<Theme> chain;
  collectChain(themeName, baseFolders, 0, &chain);
  // collectChain stops at hicolor wherever it is named, so adding it here puts it in once and
  // last, and its own Inherits is not followed.
  if (std::optional<Theme> hicolor = loadTheme(kFallbackTheme, baseFolders))
    chain.push_back(std::move(*hicolor));

  // Themes form the outer loop, so for "folder-open" then "folder", a "folder" in the user's theme
  // beats a "folder-open" in hicolor.
  for (const Theme& theme : chain) {
    for (const std::string& name : names) {
      if (!isSafeName(name)) continue;
      std::vector<ThemeIconFile> files = filesInTheme(theme, name);
      if (!files.empty()) return files;
    }
  }
  // Unthemed icons lie in the base folders themselves; their size is not known.
  for (const std::string& name : names) {
    if (!isSafeName(name)) continue;
    for (const std::string& base : baseFolders) {
      for (std::string_view extension : kExtensions) {
        std::string path = base + "/" + name + std::string(extension);
        if (!isFile(path)) continue;
        ThemeIconFile file;
        file.path = std::move(path);
        // No directory type exists here, so the extension decides; the size fields keep their
        // defaults.
        file.scalable = extension == ".svg";
        return {file};
      }
    }
  }
  return {};
}

std::vector<ThemeIconFile> LookUpThemedIcon(std::span<const std::string> names) {
  // Held in a local because the span passed on only borrows the strings.
  const std::vector<std::string> folders = IconThemeBaseFolders();
  return LookUpThemedIcon(names, UserIconThemeName(), folders);
}

}  // namespace glyphmint

// The icon theme lookup: on small themes made in the test, where every rule
// can be seen, and on the Adwaita and hicolor themes that Debian installs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/iconservices/IconTheme.h"
#include "platform/iconservices/KeyFile.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

// A theme folder with an index.theme of the given directory sections.
void makeTheme(const fs::path& base, const std::string& name, const std::string& inherits,
               const std::vector<std::pair<std::string, std::string>>& directories) {
  // Each pair is a directory name and the lines of its section. The name goes into the Directories
  // list and heads a section of its own, as the lookup needs both.
  std::string index = "[Icon Theme]\nName=" + name + "\n";
  if (!inherits.empty()) index += "Inherits=" + inherits + "\n";
  index += "Directories=";
  // The list ends with a comma, which is harmless because KeyFile drops empty items.
  for (const auto& [subdir, section] : directories) index += subdir + ",";
  index += "\n\n";
  for (const auto& [subdir, section] : directories) {
    index += "[" + subdir + "]\n" + section + "\n";
    // Directories are made even if they get no icon, and addIcon can then write straight into
    // them.
    fs::create_directories(base / name / subdir);
  }
  writeFile(base / name / "index.theme", index);
}

void addIcon(const fs::path& base, const std::string& theme, const std::string& subdir,
             const std::string& file) {
  // The content is no real image: these tests depend on file names and index.theme alone, and the
  // pictures are not decoded.
  writeFile(base / theme / subdir / file, std::string("picture"));
}

// Gives paths relative to the base folder, sorted, so that expectations hold whatever the
// temporary folder is called and whatever order the files are found in.
std::vector<std::string> pathsOf(const std::vector<ThemeIconFile>& files, const fs::path& base) {
  std::vector<std::string> paths;
  for (const ThemeIconFile& file : files)
    paths.push_back(fs::path(file.path).lexically_relative(base).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Holds three small themes in one base folder. Child inherits Parent, while neither names hicolor,
// so anything found there shows the fallback that applies without being listed. The tests add
// further themes or folders beside these.
class IconThemeLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each directory stands for one way of giving sizes: fixed, fixed with a scale, scalable with
    // a range, and a section with no Type at all.
    makeTheme(base, "Child", "Parent",
              {{"16x16/apps", "Size=16\nType=Fixed"},
               {"32x32@2/apps", "Size=32\nScale=2\nType=Fixed"},
               {"scalable/apps", "Size=64\nMinSize=8\nMaxSize=512\nType=Scalable"},
               {"48x48/apps", "Size=48"}});
    makeTheme(base, "Parent", "", {{"24/apps", "Size=24\nType=Fixed"}});
    makeTheme(base, "hicolor", "", {{"128x128/apps", "Size=128\nType=Fixed"}});
    addIcon(base, "Child", "16x16/apps", "editor.png");
    addIcon(base, "Child", "32x32@2/apps", "editor.png");
    addIcon(base, "Child", "scalable/apps", "editor.svg");
    addIcon(base, "Child", "48x48/apps", "editor.png");
    addIcon(base, "Parent", "24/apps", "viewer.png");
    // The editor icon is in Parent as well, so a lookup that merged themes instead of stopping at
    // the first match would return a fifth file.
    addIcon(base, "Parent", "24/apps", "editor.png");
    addIcon(base, "hicolor", "128x128/apps", "player.png");
    // Lies directly in the base folder and belongs to no theme.
    writeFile(base / "loose.svg", std::string("<svg/>"));
  }

  std::vector<ThemeIconFile> lookUp(std::vector<std::string> names,
                                    const std::string& theme = "Child") {
    // The first folder is never created, so every lookup made through here also shows that a
    // missing base folder is passed over.
    const std::vector<std::string> folders = {(dir / "empty").string(), base.string()};
    return LookUpThemedIcon(names, theme, folders);
  }

  // Must be declared before base, whose initialiser uses it; members are initialised in the order
  // of declaration.
  testing::TempDir dir;
  fs::path base = dir / "icons";
};

TEST_F(IconThemeLookup, GivesEveryFileOfTheIconInTheFirstThemeThatHasIt) {
  const std::vector<ThemeIconFile> files = lookUp({"editor"});
  EXPECT_EQ(
      pathsOf(files, base),
      (std::vector<std::string>{"Child/16x16/apps/editor.png", "Child/32x32@2/apps/editor.png",
                                "Child/48x48/apps/editor.png", "Child/scalable/apps/editor.svg"}));
  for (const ThemeIconFile& file : files) {
    SCOPED_TRACE(file.path);
    if (file.path.find("16x16") != std::string::npos) {
      EXPECT_EQ(file.pixelSize, 16);
    }
    // Size times Scale: a 32 directory at scale 2 holds 64-pixel pictures.
    if (file.path.find("32x32@2") != std::string::npos) {
      EXPECT_EQ(file.pixelSize, 64);
    }
    // No Type is Threshold: drawn for its size, not scalable.
    if (file.path.find("48x48") != std::string::npos) {
      EXPECT_FALSE(file.scalable);
    }
    if (file.path.find("scalable") != std::string::npos) {
      EXPECT_TRUE(file.scalable);
      EXPECT_EQ(file.minSize, 8);
      EXPECT_EQ(file.maxSize, 512);
    }
  }
}

TEST_F(IconThemeLookup, SearchesParentsThenHicolorThenLooseIcons) {
  // The names viewer and editor are asked for twice to separate the two orders. Child has no
  // viewer, so its editor files win over the viewer in Parent: themes are the outer loop. Parent
  // has both, and there the name given first decides. An empty expected list means that nothing
  // may be found.
  struct Case {
    const char* label;
    std::vector<std::string> names;
    std::string theme;
    std::vector<std::string> expected;
  } cases[] = {
      {"from the parent", {"viewer"}, "Child", {"Parent/24/apps/viewer.png"}},
      {"from hicolor", {"player"}, "Child", {"hicolor/128x128/apps/player.png"}},
      {"a later name in a nearer theme wins",
       {"viewer", "editor"},
       "Child",
       {"Child/16x16/apps/editor.png", "Child/32x32@2/apps/editor.png",
        "Child/48x48/apps/editor.png", "Child/scalable/apps/editor.svg"}},
      {"within a theme the first name wins",
       {"viewer", "editor"},
       "Parent",
       {"Parent/24/apps/viewer.png"}},
      {"an unknown theme still has hicolor",
       {"player"},
       "Missing",
       {"hicolor/128x128/apps/player.png"}},
      {"loose icons in the base folder", {"loose"}, "Child", {"loose.svg"}},
      {"no such icon", {"nothing"}, "Child", {}},
      {"names that leave the folder are not looked up",
       {"../Parent/24/apps/viewer", "/etc/passwd", ".hidden", ""},
       "Child",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(pathsOf(lookUp(c.names, c.theme), base), c.expected);
  }
}

TEST_F(IconThemeLookup, SurvivesThemesThatInheritThemselves) {
  // Loop names itself before Child, so a search that did not remember visited themes would go
  // round without end. The viewer icon is reached only by going on from Loop to Child and then to
  // Parent.
  makeTheme(base, "Loop", "Loop,Child", {{"8/apps", "Size=8\nType=Fixed"}});
  EXPECT_EQ(pathsOf(lookUp({"viewer"}, "Loop"), base),
            (std::vector<std::string>{"Parent/24/apps/viewer.png"}));
}

TEST_F(IconThemeLookup, SkipsDirectoriesWhoseScaledSizesDoNotFit) {
  // Sizes are multiplied by the scale; an index.theme with sizes near the
  // integer limit must not turn them into negative or wrapped pixel sizes.
  makeTheme(base, "Huge", "",
            {{"huge", "Size=1073741824\nScale=2\nType=Fixed"},
             {"wide", "Size=16\nMaxSize=2147483647\nScale=4\nType=Scalable"},
             {"low", "Size=16\nMinSize=-2147483648\nScale=2\nType=Scalable"},
             {"sound", "Size=16\nScale=2\nType=Fixed"}});
  // All four directories hold the picture, so only their sizes can exclude them. In "huge",
  // 1073741824 × 2 is 2147483648, one more than a 32-bit int holds. In "wide" and "low" the size
  // itself fits (16 × 4 and 16 × 2), but a scaled limit does not, and that alone drops the
  // directory. Only "sound" is left, with 16 × 2 = 32.
  for (const char* subdir : {"huge", "wide", "low", "sound"})
    addIcon(base, "Huge", subdir, "big.png");
  const std::vector<ThemeIconFile> files = lookUp({"big"}, "Huge");
  // Stops the test on a mismatch, as the next line reads the first file.
  ASSERT_EQ(pathsOf(files, base), (std::vector<std::string>{"Huge/sound/big.png"}));
  EXPECT_EQ(files[0].pixelSize, 32);
}

TEST_F(IconThemeLookup, ThemeFilesAreLookedUpInEveryBaseFolder) {
  // A user's own icon for a theme installed elsewhere: ~/.local/share/icons
  // holds only the picture, the index.theme comes from the system.
  const fs::path user = dir / "user";
  // The directory has to match one listed in Child's index.theme, which exists only under the base
  // folder.
  fs::create_directories(user / "Child" / "16x16" / "apps");
  writeFile(user / "Child" / "16x16" / "apps" / "mine.png", std::string("picture"));
  const std::vector<std::string> folders = {user.string(), base.string()};
  const std::vector<ThemeIconFile> files = LookUpThemedIcon({{"mine"}}, "Child", folders);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, (user / "Child" / "16x16" / "apps" / "mine.png").string());
  // The user folder holds no index.theme, so this size has to come from the section in the other
  // folder.
  EXPECT_EQ(files[0].pixelSize, 16);
}

TEST(KeyFileParsing, ReadsGroupsKeysAndLists) {
  const KeyFile file = KeyFile::parse(
      "# comment\nstray=before any group\n[Icon Theme]\nName = Test \r\n"
      "Inherits=a, ,b,\nName=second\nName[de]=Prüfung\n[16x16]\nSize=16\nScale=x2\nbroken line\n");
  // A key before the first group belongs to no group and is dropped, even when asked for with an
  // empty group name.
  EXPECT_EQ(file.value("", "stray"), nullptr);
  ASSERT_NE(file.value("Icon Theme", "Name"), nullptr);
  // Spaces around the equals sign and the value go, along with the carriage return, and the first
  // of two equal keys is kept: "second" is ignored.
  EXPECT_EQ(*file.value("Icon Theme", "Name"), "Test");
  // A key with a language tag is a key of its own and does not replace the plain one.
  EXPECT_EQ(*file.value("Icon Theme", "Name[de]"), "Prüfung");
  // List items are trimmed and empty ones left out, so "a, ,b," gives two items.
  EXPECT_EQ(file.list("Icon Theme", "Inherits"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(file.integer("16x16", "Size", 0), 16);
  // A value that is not a number gives the fallback, just as a missing key does; "x2" is not read
  // as 2.
  EXPECT_EQ(file.integer("16x16", "Scale", 1), 1);
  EXPECT_EQ(file.integer("16x16", "Missing", 7), 7);
}

TEST(InstalledIconThemes, AdwaitaHasItsOwnPicturesAtSeveralSizes) {
  const std::vector<std::string> folders = {"/usr/share/icons", "/usr/share/pixmaps"};
  if (!fs::exists("/usr/share/icons/Adwaita/index.theme"))
    GTEST_SKIP() << "adwaita-icon-theme is not installed";
  const std::vector<ThemeIconFile> folder = LookUpThemedIcon({{"folder"}}, "Adwaita", folders);
  std::vector<int> sizes;
  for (const ThemeIconFile& file : folder) {
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix. It shows that no file of another theme is mixed in.
    EXPECT_EQ(file.path.rfind("/usr/share/icons/Adwaita/", 0), 0u) << file.path;
    sizes.push_back(file.pixelSize);
  }
  for (int side : {16, 32, 512})
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), side), sizes.end()) << side;

  // Symbolic icons are scalable pictures for every size Adwaita names.
  const std::vector<ThemeIconFile> symbolic =
      LookUpThemedIcon({{"user-trash-symbolic"}}, "Adwaita", folders);
  ASSERT_FALSE(symbolic.empty());
  EXPECT_TRUE(std::any_of(symbolic.begin(), symbolic.end(),
                          [](const ThemeIconFile& f) { return f.scalable; }));
}

TEST(InstalledIconThemes, HicolorAnswersWhatAdwaitaLacks) {
  if (!fs::exists("/usr/share/icons/hicolor/index.theme"))
    GTEST_SKIP() << "hicolor-icon-theme is not installed";
  // An application icon that only hicolor holds, put there by the test.
  testing::TempDir dir;
  // This folder has no index.theme: the installed hicolor theme supplies the section for
  // 48x48/apps, and the test supplies only the picture. Nothing is written to the system's
  // folders.
  fs::create_directories(dir / "hicolor" / "48x48" / "apps");
  writeFile(dir / "hicolor" / "48x48" / "apps" / "glyphmint-test.png", std::string("picture"));
  const std::vector<std::string> folders = {dir.path().string(), "/usr/share/icons"};
  // Asks for Adwaita, which lacks this name, so the answer has to come by way of hicolor.
  const std::vector<ThemeIconFile> files =
      LookUpThemedIcon({{"glyphmint-test"}}, "Adwaita", folders);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].pixelSize, 48);
}

TEST(UserIconTheme, ComesFromTheDesktopSettings) {
  testing::TempDir dir;
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  // The text is copied because setenv may invalidate the pointer that getenv returned. Afterwards
  // the pointer serves only to tell whether the variable was set.
  const std::string saved = oldConfig ? oldConfig : "";
  const char* oldDesktop = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string savedDesktop = oldDesktop ? oldDesktop : "";
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);

  fs::create_directories(dir / "gtk-3.0");
  writeFile(dir / "gtk-3.0" / "settings.ini",
            std::string("[Settings]\ngtk-icon-theme-name=Papirus\n"));
  writeFile(dir / "kdeglobals", std::string("[Icons]\nTheme=breeze\n"));
  // Both settings files exist by now, so the desktop's name alone decides which is read.
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  EXPECT_EQ(UserIconThemeName(), "Papirus");
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  EXPECT_EQ(UserIconThemeName(), "breeze");
  // A setting that would leave the icon folders is not taken.
  writeFile(dir / "kdeglobals", std::string("[Icons]\nTheme=../../etc\n"));
  // Checks only that the name is refused, not which theme is used in its place.
  EXPECT_NE(UserIconThemeName(), "../../etc");

  // The environment is shared with later tests. A variable that was unset is removed, since an
  // empty one is a different state.
  if (oldConfig)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  if (oldDesktop)
    setenv("XDG_CURRENT_DESKTOP", savedDesktop.c_str(), 1);
  else
    unsetenv("XDG_CURRENT_DESKTOP");
}

}  // namespace
}  // namespace glyphmint

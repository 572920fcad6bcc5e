// Icon sets from icons that exist: icns files, the icon that a file or folder
// shows, the system's icons. Read back against the files themselves, the
// icon theme Debian installs, and two independent icns readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "emblemset/Emblemset.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/files/AppleDouble.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/iconservices/IconServices.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/log/NSLog.h"
#include "tests/emblemset/BitmapFixtures.h"
#include "tests/files/CustomIconTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

// Makes icon sets from icns files, from files and folders, and from system icon types, and
// compares them with where they came from. Icons that exist as icns data must come back byte for
// byte, while icons drawn from theme pictures are compared pixel by pixel within a small
// tolerance. The IconSources fixture gives each test a temporary folder and, when the test ends,
// checks that icon references are balanced and nothing was logged. Tests that need the Adwaita
// theme or other installed programs skip those checks where they are missing.
constexpr OSType kTwelve[] = {fourCC("ic09"), fourCC("ic08"), fourCC("it32"), fourCC("t8mk"),
                              fourCC("il32"), fourCC("l8mk"), fourCC("icl8"), fourCC("ICN#"),
                              fourCC("is32"), fourCC("s8mk"), fourCC("ics8"), fourCC("ics#")};

Bytes bytesOf(const Emblemset& set) {
  return Bytes(set.emblemsetData().bytes().begin(), set.emblemsetData().bytes().end());
}

// A failed lookup gives empty bytes, so callers treat a missing element and an empty one alike.
Bytes element(const Emblemset& set, OSType type) {
  Handle raw = NewHandle(0);
  if (GetEmblemsetData(set.emblemsetData(), type, raw) != noErr) return {};
  return Bytes(raw.bytes().begin(), raw.bytes().end());
}

void expectTwelveElements(const Emblemset& set) {
  for (OSType type : kTwelve) EXPECT_FALSE(element(set, type).empty()) << fourCCString(type);
}

// The set that thumbnail building makes of the picture at `path`.
Bytes thumbnailsOf(const fs::path& path) {
  std::unique_ptr<Image> image = Image::initWithContentsOfFile(path.string());
  // Failure gives empty bytes, which do not equal a set that holds data, so a comparison with the
  // result fails without a check of its own.
  if (!image) return {};
  auto set = Emblemset::emblemsetWithThumbnailsOfImage(*image);
  return set ? bytesOf(*set) : Bytes();
}

// How far a side's 32-bit colour element and its mask are from the picture
// at `png` drawn for that side: the mean difference of colour over the
// clearly visible pixels and of the mask from the picture's alpha, in levels.
struct Difference {
  // The starting values are the worst possible, so each early `return {}` below exceeds the limits
  // that the caller sets.
  double colour = 255;
  double alpha = 255;
};
// Pixels are four bytes, alpha first and then three colours. The alpha byte of `argb` is not
// looked at, because transparency is held by the separate mask element.
Difference differenceFromPicture(const Bytes& argb, const Bytes& mask, const std::string& png,
                                 int side) {
  std::unique_ptr<Image> image = Image::initWithContentsOfFile(png);
  EXPECT_TRUE(image);
  if (!image) return {};
  auto* rep = dynamic_cast<BitmapImageRep*>(image->bestRepresentationForDevice(nullptr));
  EXPECT_TRUE(rep);
  if (!rep) return {};
  Handle picture = get32BitDataFromBitmapImageRep(*rep, side);
  // For side 16 there are 256 pixels: 1024 bytes of colour and 256 of mask.
  EXPECT_EQ(picture.size(), argb.size());
  EXPECT_EQ(mask.size() * 4, argb.size());
  // EXPECT only records a mismatch and goes on, so the sizes are tested again before the loop
  // indexes all three buffers.
  if (picture.size() != argb.size() || mask.size() * 4 != argb.size()) return {};
  double colour = 0, alpha = 0;
  std::size_t visible = 0;
  for (std::size_t i = 0; i < argb.size(); i += 4) {
    // `i` counts bytes and the mask has one byte per pixel, so i = 8 is pixel 2 and mask[2]. This
    // comes before the skip below, so transparent pixels count for alpha.
    alpha += std::abs(mask[i / 4] - picture.data()[i]);
    // Colour that is less than half opaque is hardly seen, and differences in it would distort the
    // mean.
    if (picture.data()[i] < 128) continue;
    ++visible;
    for (std::size_t c = 1; c < 4; ++c) colour += std::abs(argb[i + c] - picture.data()[i + c]);
  }
  // Two visible pixels whose colour differences add up to 12 give 12 / 6 = 2 levels. With no
  // visible pixel the colour is 0 instead of a division by zero, and the mask has to tell the
  // difference.
  return {visible ? colour / double(visible * 3) : 0, alpha / double(mask.size())};
}

bool haveAdwaita() { return fs::exists("/usr/share/icons/Adwaita/index.theme"); }

// Every test leaves no icon reference alive and logs nothing.
class IconSources : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(LiveIconRefCount(), referencesBefore);
    // The message after << is evaluated only if the expectation fails, so front() is not called on
    // an empty log.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  }

  TempDir dir;
  ScopedLogCapture log;
  // Counted when the fixture is built, before the test body runs. A test may take references but
  // must have released them by TearDown.
  std::size_t referencesBefore = LiveIconRefCount();
};

TEST_F(IconSources, IcnsFilesComeBackByteForByte) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(testDataPath("samples/icns")))
    files.push_back(entry.path());
  // And one of our own, with all twelve elements.
  auto square = testing::makeRGBA(16, [](int x, int y, std::uint8_t* p) {
    // With x and y from 0 to 15 the products reach 240 and fit in a byte. The picture is opaque
    // and differs from pixel to pixel.
    p[0] = std::uint8_t(x * 16), p[1] = std::uint8_t(y * 16), p[2] = 90, p[3] = 255;
  });
  std::unique_ptr<Image> image = Image::initWithSize(Size{16, 16});
  image->addRepresentation(square);
  auto made = Emblemset::emblemsetWithThumbnailsOfImage(*image);
  ASSERT_TRUE(made && made->writeToFile((dir / "ours.icns").string()));
  files.push_back(dir / "ours.icns");

  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    auto set = Emblemset::emblemsetWithContentsOfFile(file.string());
    ASSERT_TRUE(set);
    // Every round writes to the same copy.icns, so writing must replace the earlier content
    // completely.
    ASSERT_TRUE(set->writeToFile((dir / "copy.icns").string()));
    EXPECT_EQ(readFile(dir / "copy.icns"), readFile(file));
  }
}

TEST_F(IconSources, NothingAtThePathGivesNullAndCreatesNothing) {
  // A link whose target is missing: following it must not create the target, which the last line
  // of the test checks.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const std::string name : {"missing.icns", "dangling", "no/such/folder.icns", ""}) {
    SCOPED_TRACE(name);
    // The empty name stays an empty path. Joined to `dir` it would name the temporary folder,
    // which exists.
    const std::string path = name.empty() ? "" : (dir / name).string();
    EXPECT_FALSE(Emblemset::emblemsetWithContentsOfFile(path));
    EXPECT_FALSE(Emblemset::emblemsetWithIconOfFile(path));
  }
  EXPECT_EQ(testing::folderListing(dir.path()), std::vector<std::string>{"dangling"});
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST_F(IconSources, FilesThatAreNotIcnsDataGiveNull) {
  // Begins with the icns signature, but the next four bytes, ", bu", read as a length come to more
  // than 700 million.
  writeFile(dir / "notes.txt", std::string("icns, but only in words"));
  writeFile(dir / "empty.icns", std::string());
  Bytes cut = readFile(testDataPath("samples/icns/Resource file.icns"));
  // One byte short: the header is intact, but the length it states no longer matches the file.
  cut.resize(cut.size() - 1);
  writeFile(dir / "cut.icns", cut);
  fs::create_directory(dir / "folder.icns");
  for (const char* name : {"notes.txt", "empty.icns", "cut.icns", "folder.icns"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Emblemset::emblemsetWithContentsOfFile((dir / name).string()));
  }
}

TEST_F(IconSources, RelativePathsAreTakenFromTheCurrentFolder) {
  fs::copy_file(testDataPath("samples/icns/cp2_app.icns"), dir / "app.icns");
  // Declared in the test body, so the old current folder is back before the fixture deletes `dir`.
  testing::ScopedCurrentDirectory here(dir.path());
  auto set = Emblemset::emblemsetWithContentsOfFile("app.icns");
  ASSERT_TRUE(set);
  EXPECT_EQ(bytesOf(*set), readFile(dir / "app.icns"));
}

TEST_F(IconSources, CustomIconsSetHereComeBackExactly) {
  const Bytes icns = testing::makeIcnsData(3, /*withIcl8=*/true);
  writeFile(dir / "report.pdf", std::string("%PDF-1.4"));
  fs::create_directory(dir / "Projects");
  ASSERT_TRUE(emblemsetOf(icns)->setAsCustomIconForFile((dir / "report.pdf").string()));
  ASSERT_TRUE(emblemsetOf(icns)->setAsCustomIconForDirectory((dir / "Projects").string()));
  // A folder icon file under the name that a Samba share serves to Macs.
  fs::create_directory(dir / "Shared");
  ASSERT_TRUE(emblemsetOf(icns)->setAsCustomIconForDirectory((dir / "Shared").string(), false,
                                                             FolderIconFileNaming::mapped));
  // Makes sure that the mapped name was really used, so that the loop below finds the icon through
  // it and not through the usual name.
  ASSERT_TRUE(fs::exists(dir / "Shared" / "Icon\xEF\x80\x8D"));
  for (const char* name : {"report.pdf", "Projects", "Shared"}) {
    SCOPED_TRACE(name);
    auto set = Emblemset::emblemsetWithIconOfFile((dir / name).string());
    ASSERT_TRUE(set);
    EXPECT_EQ(bytesOf(*set), icns);
  }

  // Without the flag a Mac does not show the resource, and neither do we.
  ASSERT_TRUE(Emblemset::removeCustomIconFromFile((dir / "report.pdf").string()));
  writeFile(dir / "notes.txt", std::string("text"));
  ASSERT_TRUE(emblemsetOf(icns)->setAsCustomIconForFile((dir / "notes.txt").string()));
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef((dir / "notes.txt").string(), &ref), noErr);
  FSCatalogInfo info;
  ASSERT_EQ(FSGetCatalogInfo(ref, kFSCatInfoFinderInfo, &info), noErr);
  // Clears this one bit and keeps the others. The icon resource stays in the sidecar, unlike for
  // report.pdf, whose icon was removed through the library.
  info.setFinderFlags(info.finderFlags() & std::uint16_t(~kHasCustomIcon));
  ASSERT_EQ(FSSetCatalogInfo(ref, kFSCatInfoFinderInfo, info), noErr);
  for (const char* name : {"report.pdf", "notes.txt"}) {
    SCOPED_TRACE(name);
    auto set = Emblemset::emblemsetWithIconOfFile((dir / name).string());
    // What is shown instead comes from the installed theme. Without one there is nothing definite
    // to check, though the call above has still been made.
    if (!haveAdwaita()) continue;
    ASSERT_TRUE(set);
    EXPECT_NE(bytesOf(*set), icns);
  }
}

TEST_F(IconSources, AFinderMadeSidecarGivesTheIconResourceItHolds) {
  std::ifstream in(testDataPath("samples/derez/icon.rsrc"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const Bytes finderIcon = testing::derezData(text.str(), "data 'icns' (-16455)");
  // Catches a sample that was not found or only partly decoded, before it serves as the expected
  // value.
  ASSERT_EQ(finderIcon.size(), 27613u);

  // A sidecar that macOS wrote (with its extended attributes), given the
  // Finder's custom icon fork and flag the way the Finder stores them.
  writeFile(dir / "style.scss", std::string("body {}"));
  testing::copySample("samples/ad-kernel/._style.scss", dir / "._style.scss");
  const Bytes fork = testing::makeFork({{"icns", -16455, finderIcon}});
  AppleDoubleFinderInfo finderInfo{};
  // The flags word is big-endian at bytes 8 and 9, and the icon bit lies in its upper byte: 0x0400
  // >> 8 gives 0x04 for byte 8.
  finderInfo[8] = std::uint8_t(kHasCustomIcon >> 8);
  AppleDoubleUpdate update;
  update.finderInfo = finderInfo;
  // The update holds a view of `fork`, not a copy, so `fork` must live until UpdateAppleDouble has
  // returned.
  update.resourceFork = std::span<const std::uint8_t>(fork);
  ASSERT_EQ(UpdateAppleDouble((dir / "._style.scss").string(), update), noErr);

  auto set = Emblemset::emblemsetWithIconOfFile((dir / "style.scss").string());
  ASSERT_TRUE(set);
  EXPECT_EQ(bytesOf(*set), finderIcon);
}

TEST_F(IconSources, FilesWithoutACustomIconShowTheThemedIconOfTheirType) {
  if (!haveAdwaita()) GTEST_SKIP() << "adwaita-icon-theme is not installed";
  writeFile(dir / "notes.txt", std::string("plain text\n"));
  // The content is a picture of a folder, yet the icon expected below is the generic one for
  // images: the type counts, not what the picture shows.
  fs::copy_file("/usr/share/icons/Adwaita/48x48/places/folder.png", dir / "picture.png");
  fs::create_directory(dir / "Folder");
  const struct Case {
    const char* name;
    const char* icon;  // the Adwaita icon its type shows
    const char* subfolder;
  } cases[] = {
      {"notes.txt", "text-x-generic", "mimetypes"},
      {"picture.png", "image-x-generic", "mimetypes"},
      {"Folder", "folder", "places"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = Emblemset::emblemsetWithIconOfFile((dir / c.name).string());
    ASSERT_TRUE(set);
    expectTwelveElements(*set);
    // The small sides are the theme's own pictures for them, not reductions
    // of a big one.
    for (const auto& [type, mask, side] :
         {std::tuple{fourCC("is32"), fourCC("s8mk"), 16}, {fourCC("il32"), fourCC("l8mk"), 32}}) {
      // For notes.txt at side 16 this is
      // /usr/share/icons/Adwaita/16x16/mimetypes/text-x-generic.png.
      const std::string own = "/usr/share/icons/Adwaita/" + std::to_string(side) + "x" +
                              std::to_string(side) + "/" + c.subfolder + "/" + c.icon + ".png";
      ASSERT_TRUE(fs::exists(own)) << own;
      const Difference d =
          differenceFromPicture(element(*set, type), element(*set, mask), own, side);
      // Drawn at its own size a picture stays within a level or so; reduced
      // from the 512 rendition it is off by more than ten.
      EXPECT_LE(d.colour, 3) << own;
      EXPECT_LE(d.alpha, 1) << own;
    }
  }
}

TEST_F(IconSources, AKdeFolderIconIsThePictureItNames) {
  fs::create_directory(dir / "Music");
  const fs::path picture = dir / "cover.png";
  if (!haveAdwaita()) GTEST_SKIP() << "adwaita-icon-theme is not installed";
  fs::copy_file("/usr/share/icons/Adwaita/48x48/places/user-trash.png", picture);
  // The localized key names something that does not exist, so a reader that let it replace the
  // plain Icon key would not get this picture.
  writeFile(dir / "Music" / ".directory",
            "[Desktop Entry]\nIcon=" + picture.string() + "\nIcon[de]=elsewhere\n");
  auto set = Emblemset::emblemsetWithIconOfFile((dir / "Music").string());
  ASSERT_TRUE(set);
  EXPECT_EQ(bytesOf(*set), thumbnailsOf(picture));

  // A picture that is icns data is taken as it is.
  fs::copy_file(testDataPath("samples/icns/ResKnife-old.icns"), dir / "knife.icns");
  // The same folder now names another picture, so an answer remembered from the first reading
  // would fail below.
  writeFile(dir / "Music" / ".directory",
            "[Desktop Entry]\nIcon=" + (dir / "knife.icns").string() + "\n");
  set = Emblemset::emblemsetWithIconOfFile((dir / "Music").string());
  ASSERT_TRUE(set);
  EXPECT_EQ(bytesOf(*set), readFile(dir / "knife.icns"));
}

// Run inside a desktop session of its own (a D-Bus session with the GIO
// metadata service), since that is where the metadata of GNOME Files lives.
TEST_F(IconSources, AFolderPictureSetThroughGioIsShown) {
  // The test runs twice. This branch is the inner run, started by the code below with the variable
  // set; it reports through its exit status and shown.icns, and returns before it could start
  // another session.
  if (const char* child = std::getenv("GLYPHMINT_GIO_SESSION_FOLDER")) {
    const fs::path base = child;
    const auto set =
        testing::runCommand({"gio", "set", (base / "Folder").string(), "metadata::custom-icon",
                             "file://" + (base / "picture.png").string()});
    ASSERT_EQ(set.status, 0) << set.err;
    auto icon = Emblemset::emblemsetWithIconOfFile((base / "Folder").string());
    ASSERT_TRUE(icon);
    ASSERT_TRUE(icon->writeToFile((base / "shown.icns").string()));
    return;
  }
  for (const char* tool : {"dbus-run-session", "gio"})
    if (!testing::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  if (!fs::exists("/usr/libexec/gvfsd-metadata")) GTEST_SKIP() << "gvfs is not installed";
  if (!haveAdwaita()) GTEST_SKIP() << "adwaita-icon-theme is not installed";

  fs::create_directories(dir / "home");
  fs::create_directory(dir / "Folder");
  fs::copy_file("/usr/share/icons/Adwaita/48x48/places/user-trash.png", dir / "picture.png");
  // The path of the running test program, so that the inner run uses the same build.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // HOME and XDG_DATA_HOME point into the temporary folder, which keeps the metadata out of the
  // user's own store. GIO_USE_VFS is removed because it could switch off the gvfs backend that
  // provides that metadata.
  const auto run = testing::runCommand(
      {"dbus-run-session", "--", "env", "-u", "GIO_USE_VFS", "HOME=" + (dir / "home").string(),
       "XDG_DATA_HOME=" + (dir / "home" / "data").string(),
       "GLYPHMINT_GIO_SESSION_FOLDER=" + dir.path().string(), self,
       "--gtest_filter=IconSources.AFolderPictureSetThroughGioIsShown"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(readFile(dir / "shown.icns"), thumbnailsOf(dir / "picture.png"));
}

// The system icon types every program may ask for.
constexpr const char* kSystemIconTypes[] = {"fldr", "docu", "APPL", "trsh", "ftrh", "hdsk", "rmov",
                                            "cddr", "srvr", "thom", "desk", "tDwn", "caut", "note",
                                            "stop", "help", "lock", "gnet", "prnt"};

TEST_F(IconSources, SystemIconsAreFullSetsThatOtherReadersRead) {
  if (!haveAdwaita()) GTEST_SKIP() << "adwaita-icon-theme is not installed";
  std::vector<std::string> written;
  for (const char* type : kSystemIconTypes) {
    SCOPED_TRACE(type);
    // Packs the four characters with the first in the top byte: "fldr" gives 0x666C6472. Going
    // through uint8_t keeps a negative char from spreading its sign into the higher bytes.
    OSType code = (OSType(std::uint8_t(type[0])) << 24) | (OSType(std::uint8_t(type[1])) << 16) |
                  (OSType(std::uint8_t(type[2])) << 8) | OSType(std::uint8_t(type[3]));
    auto set = Emblemset::emblemsetWithSystemIcon(code);
    ASSERT_TRUE(set);
    expectTwelveElements(*set);
    const std::string file = (dir / (std::string(type) + ".icns")).string();
    ASSERT_TRUE(set->writeToFile(file));
    written.push_back(file);
  }

  // Pillow decodes each size that the file offers. getbbox() finds nothing in a wholly blank
  // picture, so the assert also rejects sizes that load but show nothing.
  if (testing::havePillow()) {
    const auto pillow = testing::runPython(
        "import sys\nfrom PIL import Image\n"
        "for path in sys.argv[1:]:\n"
        "    image = Image.open(path)\n"
        "    for size in sorted(image.info['sizes']):\n"
        "        image.size = size\n"
        "        image.load()\n"
        "        assert image.getbbox(), (path, size)\n"
        "    assert (512, 512, 1) in image.info['sizes'], path\n",
        written);
    EXPECT_EQ(pillow.status, 0) << pillow.out << pillow.err;
  }
  // Asks only whether the program can be started: any exit code from 0 up will do, as tools differ
  // in what they return for help.
  if (testing::runCommand({"icns2png", "-h"}).status >= 0) {
    for (const std::string& file : written) {
      const auto listing = testing::runCommand({"icns2png", "-l", file});
      EXPECT_EQ(listing.status, 0) << listing.err;
      for (const char* type : {"ic09", "ic08", "it32", "il32", "is32", "icl8", "ics#"})
        EXPECT_NE(listing.out.find(type), std::string::npos) << file << ": " << type;
    }
  }
}

TEST_F(IconSources, AnUnknownSystemIconTypeGivesNull) {
  // 'icns' is a real four-character type, but of icon data and not of a system icon, so it must be
  // refused like the made-up one.
  for (OSType type : {fourCC("zzzz"), OSType(0), fourCC("icns")}) {
    EXPECT_FALSE(Emblemset::emblemsetWithSystemIcon(type)) << fourCCString(type);
  }
}

// Sets environment variables for the life of the object, then puts them back.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied into a string before the change, since setenv may invalidate the
    // pointer from getenv. No value means the variable was not set, and it is then unset again
    // instead of being left empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A theme whose pictures cannot be read: icon references are found and then
// fail to become icns data, and must still be given up.
TEST_F(IconSources, ReferencesAreGivenUpWhenTheirIconCannotBeMade) {
  const fs::path theme = dir / "data" / "icons" / "Adwaita";
  fs::create_directories(theme / "16x16" / "places");
  writeFile(theme / "index.theme",
            std::string("[Icon Theme]\nDirectories=16x16/places\n[16x16/places]\nSize=16\n"));
  // The name is right and the content is not, so the lookup succeeds and only reading the picture
  // fails.
  writeFile(theme / "16x16" / "places" / "folder.png", std::string("not a picture"));
  fs::create_directory(dir / "Folder");
  ScopedEnvironment environment;
  environment.set("XDG_DATA_HOME", (dir / "data").c_str());
  // This folder does not exist, so an Adwaita theme installed on the system cannot step in for the
  // broken one.
  environment.set("XDG_DATA_DIRS", (dir / "none").c_str());
  environment.set("XDG_CONFIG_HOME", (dir / "config").c_str());
  environment.set("HOME", (dir / "home").c_str());
  environment.set("XDG_CURRENT_DESKTOP", nullptr);

  // The references are there; only their conversion fails.
  IconRef found = nullptr;
  ASSERT_EQ(GetIconRef(kOnSystemDisk, kSystemIconsCreator, fourCC("fldr"), &found), noErr);
  // Given up at once, so that the counts below measure only the references taken by the Emblemset
  // calls.
  ReleaseIconRef(found);
  EXPECT_FALSE(Emblemset::emblemsetWithSystemIcon(fourCC("fldr")));
  // Counted after each call and not just in TearDown, so a leak can be traced to the call that
  // caused it.
  EXPECT_EQ(LiveIconRefCount(), referencesBefore);
  EXPECT_FALSE(Emblemset::emblemsetWithIconOfFile((dir / "Folder").string()));
  EXPECT_EQ(LiveIconRefCount(), referencesBefore);
}

}  // namespace
}  // namespace glyphmint::testing

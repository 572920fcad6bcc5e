// The heavy decoding libraries are modules: no program links them, a run
// that reads only a PNG never maps them, and each is found and opened when
// its format arrives.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/bitmap/BitmapImageRep.h"
#include "platform/imaging/codecs/ImageLoader.h"
#include "platform/imaging/codecs/modulehost/ModuleLoader.h"
#include "tests/codecs/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

// Names of the libraries behind the modules, as they appear in file names.
constexpr std::array<const char*, 5> kHeavyLibraries = {"librsvg", "libheif", "libopenjp2",
                                                        "libcairo", "libgdk_pixbuf"};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool MapsAnyHeavyLibrary() {
  const std::string maps = ReadText("/proc/self/maps");
  for (const char* library : kHeavyLibraries)
    if (maps.find(std::string("/") + library) != std::string::npos) return true;
  return false;
}

// The NEEDED entries of an ELF file's dynamic section, one per line.
std::string NeededLibraries(const std::filesystem::path& file) {
  const testing::CommandResult result = testing::runCommand({"readelf", "-d", file.string()});
  if (result.status != 0) return "";
  std::string needed;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("(NEEDED)") != std::string::npos) needed += line + "\n";
  return needed;
}

TEST(DecoderModules, AreFoundAndOpenedOnce) {
  struct Expected {
    DecoderModule module;
    const char* name;
    bool raster;
  };
  for (const Expected& e :
       {Expected{DecoderModule::kSvg, "svg", false}, Expected{DecoderModule::kHeif, "heif", true},
        Expected{DecoderModule::kJpeg2000, "jpeg2000", true}}) {
    SCOPED_TRACE(e.name);
    const gm_module_v1* table = OpenDecoderModule(e.module);
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table->name, e.name);
    EXPECT_EQ(table->abi_version, GLYPHMINT_MODULE_ABI_VERSION);
    EXPECT_EQ(table->decode != nullptr, e.raster);
    EXPECT_EQ(table->vector_render != nullptr, !e.raster);
    EXPECT_EQ(OpenDecoderModule(e.module), table);
  }
}

TEST(DecoderModules, AreLookedForBesideTheProgramFirst) {
  const std::vector<std::filesystem::path> folders = DecoderModuleFolders();
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], exe.parent_path());
  EXPECT_EQ(folders[1], exe.parent_path().parent_path() / "lib" / "glyphmint");
  EXPECT_EQ(folders[2], std::filesystem::path(GLYPHMINT_BINARY_DIR) / "modules");
}

TEST(DecoderModules, NoProgramLinksTheirLibraries) {
  if (!testing::haveProgram("readelf")) GTEST_SKIP() << "readelf is not installed";
  // The check itself sees what a module needs.
  const std::filesystem::path svgModule = std::filesystem::path(GLYPHMINT_BINARY_DIR) / "modules" /
                                          DecoderModuleFileName(DecoderModule::kSvg);
  ASSERT_NE(NeededLibraries(svgModule).find("librsvg"), std::string::npos);

  std::vector<std::filesystem::path> programs = {std::filesystem::read_symlink("/proc/self/exe")};
  const std::filesystem::path tool =
      std::filesystem::path(GLYPHMINT_BINARY_DIR) / "cli" / "glyphmint";
  if (std::filesystem::exists(tool)) programs.push_back(tool);
  for (const auto& program : programs) {
    SCOPED_TRACE(program.string());
    const std::string needed = NeededLibraries(program);
    ASSERT_FALSE(needed.empty());
    for (const char* library : kHeavyLibraries)
      EXPECT_EQ(needed.find(library), std::string::npos) << needed;
  }
}

// The tool copied out of the build tree finds no modules (the format is then
// simply not supported), until they are installed in its ../lib/glyphmint.
TEST(DecoderModules, InstalledToolLooksInItsLibFolder) {
  const std::filesystem::path tool =
      std::filesystem::path(GLYPHMINT_BINARY_DIR) / "cli" / "glyphmint";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "the tool is not built";
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::copy_file(tool, dir / "bin" / "glyphmint");
  testing::writeFile(dir / "logo.svg",
                     std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)"
                                 R"(<rect width="8" height="8" fill="#08f"/></svg>)"));
  const std::vector<std::string> run = {(dir / "bin" / "glyphmint").string(), "logo.svg"};

  const testing::CommandResult without = testing::runCommand(run, dir.path());
  EXPECT_EQ(without.status, 65);
  EXPECT_EQ(without.err, "glyphmint: Image 'logo.svg' is not in a supported format\n");

  std::filesystem::create_directories(dir / "lib" / "glyphmint");
  for (DecoderModule module : {DecoderModule::kSvg, DecoderModule::kHeif, DecoderModule::kJpeg2000})
    std::filesystem::copy_file(
        std::filesystem::path(GLYPHMINT_BINARY_DIR) / "modules" / DecoderModuleFileName(module),
        dir / "lib" / "glyphmint" / DecoderModuleFileName(module));
  const testing::CommandResult with = testing::runCommand(run, dir.path());
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "logo.icns"));
}

// A 1 × 1 RGBA PNG.
constexpr std::uint8_t kTinyPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9C, 0x63, 0xE0, 0x12, 0x91, 0xFB, 0x0F, 0x00, 0x01, 0xA4, 0x01, 0x3C, 0x93, 0x8B,
    0x0E, 0xB7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

enum ProbeResult { kAsExpected = 0, kPngNotLoaded, kMappedForPng, kSvgNotLoaded, kMappedForSvg };

ProbeResult LoadPngThenSvg() {
  if (!LoadImageFromData(kTinyPng)) return kPngNotLoaded;
  if (MapsAnyHeavyLibrary()) return kMappedForPng;
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";
  if (!LoadImageFromData({reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()}))
    return kSvgNotLoaded;
  // The module works in a child process: even an SVG maps none of it here.
  if (MapsAnyHeavyLibrary()) return kMappedForSvg;
  return kAsExpected;
}

TEST(DecoderModules, NoRunMapsTheirLibrariesIntoTheTool) {
  // A fresh process (the test program started again for this test alone), so
  // that modules opened by other tests do not count.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(LoadPngThenSvg()), ::testing::ExitedWithCode(kAsExpected), "")
      << "1: PNG not loaded, 2: a heavy library mapped for a PNG, 3: SVG not loaded, "
         "4: a heavy library mapped for an SVG";
  GTEST_FLAG_SET(death_test_style, style);
}

// A file of a module's format is handed to the child, which reads it
// through its own descriptor: the decode is the one its bytes give in
// memory, and a cut file gets the verdict of its cut bytes.
TEST(DecoderModules, ChildrenReadTheFileThemselvesAndDecodeItAsItsBytes) {
  GLYPHMINT_REQUIRE_PILLOW();
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" height=\"20\">"
      "<rect width=\"15\" height=\"20\" fill=\"#c03020\"/></svg>";
  const std::vector<std::pair<std::string, codecs_test::Bytes>> inputs = {
      {"quadrants.jp2", codecs_test::PillowFixture("quadrants.jp2")},
      {"drawing.svg", codecs_test::Bytes(svg.begin(), svg.end())}};
  testing::TempDir dir;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    for (const std::size_t length : {bytes.size(), bytes.size() / 2}) {
      const codecs_test::Bytes cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
      const std::filesystem::path file = dir / name;
      testing::writeFile(file, cut);
      SCOPED_TRACE(length);
      codecs_test::ExpectSameDecoding(LoadImageFromFile(file.string()), LoadImageFromData(cut));
    }
  }
}

}  // namespace
}  // namespace glyphmint

// The real glyphmint program, run in a temporary folder: statuses, messages
// and their streams, output naming, and what a run leaves on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/memory/Handle.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::cli_test {
namespace {

// Starts the built program through runTool in a new temporary folder and compares its status, both
// output streams and the files it leaves with exact expectations. makePng supplies valid pictures,
// and hasElement looks inside the icon files that come out. The statuses follow sysexits.h: 64 for
// wrong usage, 65 for unusable input, 73 for output that cannot be created. The progress lines
// appear one stage at a time, so the point where a failed run's output stops shows how far it got.
const std::string kSuccessOut =
    "Loading image...\nConverting to icons file...\nWriting out the result...\nSuccess!\n";

// An icon-like RGBA PNG made by Pillow: a soft-edged disc over transparency.
void makePng(const fs::path& path, int width = 96, int height = 64) {
  // An ASSERT in a helper returns from the helper only; the calling test continues and fails later
  // for want of its input.
  ASSERT_TRUE(testing::havePillow());
  auto r = testing::runPython(
      "import sys\n"
      "from PIL import Image, ImageDraw, ImageFilter\n"
      "w, h = int(sys.argv[2]), int(sys.argv[3])\n"
      "im = Image.new('RGBA', (w, h), (0, 0, 0, 0))\n"
      "d = ImageDraw.Draw(im)\n"
      "d.ellipse((w // 8, h // 8, w - w // 8, h - h // 8), fill=(200, 60, 30, 255))\n"
      "im = im.filter(ImageFilter.GaussianBlur(1))\n"
      "im.save(sys.argv[1], 'PNG')\n",
      {path.string(), std::to_string(width), std::to_string(height)});
  ASSERT_EQ(r.status, 0) << r.err;
}

// Counts an element as present only when it can be fetched and has content; an empty one gives
// false.
bool hasElement(const std::vector<std::uint8_t>& icns, const std::string& type) {
  const OSType code = fourCC(type);
  Handle data = NewHandleWithBytes(icns);
  Handle raw = NewHandle(0);
  return GetEmblemsetData(data, code, raw) == noErr && raw.size() > 0;
}

TEST(CommandLine, NoArgumentsPrintsBannerAndUsage) {
  TempDir dir;
  auto r = runTool({}, dir.path());
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(r.out, "glyphmint version 0.1 by Corvander\nUsage: glyphmint inputfile [outputfile]\n");
  EXPECT_EQ(r.err, "");
}

// --help and --version answer only as the sole argument; with anything beside
// them the words are file names again, as they always were.
TEST(CommandLine, HelpAndVersionAloneAnswerAndOtherwiseAreNames) {
  TempDir dir;
  auto version = runTool({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "glyphmint 0.1\n");
  EXPECT_EQ(version.err, "");

  auto help = runTool({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  // Compares the beginning only, so more help text may follow the usage line.
  EXPECT_EQ(help.out.rfind("Usage: glyphmint inputfile [outputfile]\n", 0), 0u);
  EXPECT_EQ(help.err, "");

  auto named = runTool({"--help", "out"}, dir.path());
  EXPECT_EQ(named.status, 65);
  EXPECT_EQ(named.err, "glyphmint: Image '--help' is not in a supported format\n");
  EXPECT_FALSE(fs::exists(dir.path() / "out.icns"));
}

TEST(CommandLine, ConvertsAndGivesTheFileItsOwnIcon) {
  TempDir dir;
  makePng(dir / "logo.png", 640, 480);
  auto r = runTool({"logo.png"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kSuccessOut);
  EXPECT_EQ(r.err, "");

  auto icns = readFile(dir / "logo.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  for (const ElementTypeInfo& info : ElementTypes()) {
    // Types outside the full set are not required, so their absence is no failure.
    if (!info.inFullSet) continue;
    EXPECT_TRUE(hasElement(icns, fourCCString(info.type))) << fourCCString(info.type);
  }
  // The custom icon lives in the AppleDouble sidecar beside the file.
  auto sidecar = readFile(dir / "._logo.icns");
  ASSERT_GT(sidecar.size(), icns.size());
  // These four bytes are the AppleDouble magic number 0x00051607, stored big-endian.
  EXPECT_EQ(sidecar[0], 0x00);
  EXPECT_EQ(sidecar[1], 0x05);
  EXPECT_EQ(sidecar[2], 0x16);
  EXPECT_EQ(sidecar[3], 0x07);
  // With two entries the AppleDouble header takes 26 + 2 * 12 = 50 bytes, and the Finder flags sit
  // 8 bytes into the Finder info: 58, or 0x3A. The flag 0x0400 is bit 0x04 of the high byte, which
  // comes first.
  EXPECT_EQ(sidecar[0x3A] & 0x04, 0x04) << "has-custom-icon flag";
  EXPECT_NE(std::search(sidecar.begin(), sidecar.end(), icns.begin(), icns.end()), sidecar.end())
      << "the fork holds the icns data";
}

TEST(CommandLine, UnreadableInputsGiveStatus65AndNoOutput) {
  TempDir dir;
  testing::writeFile(dir / "notes.png", std::string("this is not an image"));
  // A text file with a picture's name, a missing file and a folder all get the same message.
  for (const std::string input : {"notes.png", "missing.jpg", "."}) {
    auto r = runTool({input, "out"}, dir.path());
    EXPECT_EQ(r.status, 65) << input;
    EXPECT_EQ(r.out, "Loading image...\n");
    EXPECT_EQ(r.err, "glyphmint: Image '" + input + "' is not in a supported format\n");
    EXPECT_FALSE(fs::exists(dir / "out.icns"));
  }
}

struct NamingCase {
  std::vector<std::string> args;  // the input is made at args[0]
  std::string expectedPath;
};

TEST(CommandLine, OutputNaming) {
  // Only the last extension of the final path component is dropped, so a dot in a folder's name
  // does not count and .hidden leaves nothing before .icns. A given output name keeps an .icns
  // ending, compared case-sensitively.
  const NamingCase cases[] = {
      {{"some/dir/photo.png"}, "photo.icns"},
      {{"archive.tar.gz"}, "archive.tar.icns"},
      {{"a.b/c"}, "c.icns"},
      {{".hidden"}, ".icns"},
      {{"photo."}, "photo.icns"},
      {{"in.png", "out"}, "out.icns"},
      {{"in.png", "out.icns"}, "out.icns"},
      {{"in.png", "out.ICNS"}, "out.ICNS.icns"},
      {{"in.png", ""}, ".icns"},
      {{"in.png", "sub/named"}, "sub/named.icns"},
      {{"in.png", "out", "ignored", "also ignored"}, "out.icns"},
      {{"caf\xc3\xa9 \xff.png"}, "caf\xc3\xa9 \xff.icns"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " -> " + c.expectedPath);
    // A new folder for each case, so an earlier case's file cannot satisfy a later one.
    TempDir dir;
    fs::create_directories((dir / c.args[0]).parent_path());
    fs::create_directories(dir / "sub");
    makePng(dir / c.args[0]);
    auto r = runTool(c.args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSuccessOut);
    EXPECT_TRUE(fs::is_regular_file(dir / c.expectedPath));
  }
}

TEST(CommandLine, AFolderInTheWayIsReportedWithTheNameWithoutSuffix) {
  TempDir dir;
  makePng(dir / "in.png");
  fs::create_directory(dir / "out.icns");
  auto r = runTool({"in.png", "out"}, dir.path());
  EXPECT_EQ(r.status, 73);
  EXPECT_EQ(r.out, "Loading image...\nConverting to icons file...\nWriting out the result...\n");
  EXPECT_EQ(r.err, "glyphmint: File 'out' could not be created\n");
  EXPECT_TRUE(fs::is_directory(dir / "out.icns"));
}

TEST(CommandLine, AFailedWriteLeavesTheOlderFileAndReportsFailure) {
  TempDir dir;
  makePng(dir / "in.png", 256, 256);
  testing::writeFile(dir / "in.icns", std::string("an older icon file"));
  // Files may grow to 4 KiB only: the new icon set cannot be written.
  auto r = runCommand(
      {"/bin/sh", "-c", "ulimit -f 8; trap '' XFSZ; exec \"$0\" \"$@\"", GLYPHMINT_TOOL, "in.png"},
      dir.path());
  EXPECT_EQ(r.status, 73) << r.err;
  EXPECT_EQ(r.err, "glyphmint: File 'in' could not be created\n");
  EXPECT_EQ(readFile(dir / "in.icns").size(), 18u) << "the older file is untouched";
  EXPECT_FALSE(fs::exists(dir / "._in.icns")) << "no custom icon goes onto the older file";
  // A failed write must not leave a temporary file behind either.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace glyphmint::cli_test

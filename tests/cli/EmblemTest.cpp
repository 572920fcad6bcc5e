// The real emblem program in temporary folders: every subcommand's main path
// and its errors, read back with readers that are not ours (Pillow, icns2png).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::cli_test {
namespace {

// A square RGBA PNG of one colour with a transparent border, made by Pillow.
void makeSolidPng(const fs::path& path, int side, const std::string& rgb) {
  // The coloured square is inset by an eighth on each side: at side 64 it covers pixels 8 to 55,
  // at side 16 pixels 2 to 13. The centre is therefore opaque in the given colour, which is what
  // the tests that read back centre pixels rely on.
  auto r = runPython(
      "import sys\n"
      "from PIL import Image, ImageDraw\n"
      "side = int(sys.argv[2]); rgb = tuple(int(c) for c in sys.argv[3].split(','))\n"
      "im = Image.new('RGBA', (side, side), (0, 0, 0, 0))\n"
      "ImageDraw.Draw(im).rectangle((side // 8, side // 8, side - side // 8 - 1,\n"
      "                              side - side // 8 - 1), fill=rgb + (255,))\n"
      "im.save(sys.argv[1])\n",
      {path.string(), std::to_string(side), rgb});
  // A failed ASSERT leaves this helper but not the test that called it, so the test runs on
  // without its picture; the first message in the log is then the one that counts.
  ASSERT_EQ(r.status, 0) << r.err;
}

// Pillow's view of an icns file: "W,H,SCALE=R,G,B,A" of each size's centre
// pixel, one a line, sorted. Its reader is asked for each size exactly, so
// that 32 pixels at scale 1 and 16 at scale 2 stay apart.
std::string centresByPillow(const fs::path& icns) {
  // Pillow's size is a tuple of width, height and scale, and adding the pixel tuple gives the
  // seven numbers of one line. A 32 pixel picture for double density reads "16,16,2=...", one for
  // single density "32,32,1=...".
  auto r = runPython(
      "import sys\n"
      "from PIL import IcnsImagePlugin\n"
      "icns = IcnsImagePlugin.IcnsFile(open(sys.argv[1], 'rb'))\n"
      "out = []\n"
      "for size in sorted(icns.itersizes()):\n"
      "    im = icns.getimage(size).convert('RGBA')\n"
      "    px = im.getpixel((im.width // 2, im.height // 2))\n"
      "    out.append('%d,%d,%d=%d,%d,%d,%d' % (size + px))\n"
      "print('\\n'.join(out))\n",
      {icns.string()});
  // EXPECT, since ASSERT cannot be used in a function that returns a value. The script prints once
  // at its end, so when it raises an error the text is empty and the callers' searches for a size
  // fail too.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// gtest builds a new fixture object for each test, so each starts in its own empty folder and can
// use names such as art.png without meeting another test's files.
class Emblem : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so the bodies may use Pillow
    // without asking again.
    if (!testing::havePillow()) GTEST_SKIP() << "Pillow is not installed";
  }
  TempDir dir;
};

TEST_F(Emblem, HelpVersionAndUsageErrors) {
  // Both texts are compared as beginnings, so an empty one matches whatever was written and leaves
  // that stream unchecked. With no arguments at all the usage goes to standard output, yet the
  // status is 64, not the 0 of --help.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string outStart;
    std::string errStart;
  } cases[] = {
      {{"--version"}, 0, "emblem 0.1\n", ""},
      {{"--help"}, 0, "Usage: emblem [-q|-v] COMMAND", ""},
      {{"make", "--help"}, 0, "Usage: emblem make [--retina] [-f] [-o OUT] INPUT...", ""},
      {{}, 64, "Usage: emblem", ""},
      {{"frobnicate"}, 64, "", "emblem: unknown command 'frobnicate'"},
      {{"make", "--bogus", "a", "b"}, 64, "", "emblem make: unknown option '--bogus'"},
      {{"make"}, 64, "", "emblem make: too few arguments"},
      {{"set", "--names", "weird", "x", "y"}, 66, "", "emblem: 'x' does not exist"},
      {{"set", "--compat=yes", "x"}, 64, "", "emblem set: --compat takes no value"},
  };
  for (const Case& c : cases) {
    // The row without arguments has no first word to show, and reading args[0] of an empty vector
    // would be undefined.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    auto r = emblem(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "begins with".
    EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
  }
}

TEST_F(Emblem, MakeWritesWhatGlyphmintWritesAndRetinaAddsTheModernElements) {
  // 300 pixels is less than the 512 and 1024 of the largest elements, so those have to be scaled
  // up, and the centre must still keep its colour.
  makeSolidPng(dir.path() / "art.png", 300, "10,120,200");
  auto plain = emblem({"make", "art.png", "plain.icns"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out + plain.err, "");  // quiet by default
  // The glyphmint program is given the bare name "tool" and the result is read from tool.icns,
  // whereas emblem was given its output name in full.
  auto tool = runCommand({GLYPHMINT_TOOL, "art.png", "tool"}, dir.path());
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(readFile(dir.path() / "plain.icns"), readFile(dir.path() / "tool.icns"));
  EXPECT_FALSE(fs::exists(dir.path() / "._plain.icns"));  // make writes the icns only

  // Here -v stands before the command. Its messages are looked for on standard error, where they
  // cannot mix with an icns file sent to standard output.
  auto retina = emblem({"-v", "make", "--retina", "art.png", "retina.icns"}, dir.path());
  ASSERT_EQ(retina.status, 0) << retina.err;
  EXPECT_NE(retina.err.find("Writing 'retina.icns'"), std::string::npos);
  auto info = emblem({"info", "retina.icns"}, dir.path());
  ASSERT_EQ(info.status, 0) << info.err;
  // The table of contents first; every high-resolution element at its size.
  EXPECT_NE(info.out.find("\nTOC  "), std::string::npos) << info.out;
  // The first line break of the listing is the one just before TOC, so the table is the first
  // element line after the heading. The check above is needed as well: with neither text found,
  // both searches would give npos and compare equal.
  EXPECT_EQ(info.out.find("\nTOC  "), info.out.find('\n'));
  // The texts include the padding between the columns, so a change to the listing's column widths
  // fails here even if the elements are right.
  for (const char* line :
       {"ic10   1024x1024  PNG", "ic14   512x512    PNG", "ic13   256x256    PNG",
        "ic12   64x64      PNG", "ic11   32x32      PNG", "it32   128x128"})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;

  // Pillow sees every size, the double-density ones included, with the colour.
  const std::string centres = centresByPillow(dir.path() / "retina.icns");
  // Size and colour are searched for as one text, such as "16,16,2=10,120,200,255", so the right
  // colour at some other size cannot satisfy the check.
  for (const char* size : {"16,16,1=", "16,16,2=", "32,32,1=", "32,32,2=", "128,128,2=",
                           "256,256,2=", "512,512,1=", "512,512,2="})
    EXPECT_NE(centres.find(std::string(size) + "10,120,200,255"), std::string::npos) << size << "\n"
                                                                                     << centres;
  auto listed = runCommand({"icns2png", "-l", (dir.path() / "retina.icns").string()});
  EXPECT_NE(listed.out.find("'ic10' 1024x1024"), std::string::npos) << listed.out;
}

// A user who may start no more threads (RLIMIT_NPROC reached) still gets
// every element: the run makes them on its own thread, to the same bytes.
TEST_F(Emblem, MakeWithoutThreadsWritesTheSameSet) {
  // Only root may switch to another user, and the switch is needed because Linux does not hold
  // root itself to the process limit.
  if (::geteuid() != 0 || !testing::haveProgram("setpriv") || !testing::haveProgram("prlimit"))
    GTEST_SKIP() << "needs root, setpriv and prlimit to run as another user under a process limit";
  // The program is started after the change of user, so that user needs access to the whole path
  // that leads to it.
  if (!testing::OthersCanRun(GLYPHMINT_EMBLEM))
    GTEST_SKIP() << "the build lies in a folder that other users may not enter";
  // The other user has to create alone.icns in this folder, which belongs to root.
  fs::permissions(dir.path(), fs::perms::all);
  makeSolidPng(dir.path() / "art.png", 700, "200,90,20");
  // The set to compare with is made first, by the test's own user and without the limit.
  ASSERT_EQ(emblem({"make", "--retina", "art.png", "-o", "pooled.icns"}, dir.path()).status, 0);
  // The leak checker of sanitizer builds needs a thread of its own at exit.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already set are kept and the new one goes after a colon: "a=1" becomes
  // "ASAN_OPTIONS=a=1:detect_leaks=0". The null test comes first because a string must not be
  // built from a null pointer.
  const std::string options =
      std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
  // env, setpriv and prlimit each replace themselves with the next program, so a single process
  // reaches emblem. The limit counts the threads of the user, and that process already uses up the
  // one allowed, so starting another thread fails.
  auto r = runCommand(
      {"env", options, "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "prlimit",
       "--nproc=1", GLYPHMINT_EMBLEM, "make", "--retina", "art.png", "-o", "alone.icns"},
      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Falling back to one thread is not a failure for the user, so nothing is said about it.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(dir.path() / "alone.icns"), readFile(dir.path() / "pooled.icns"));
}

TEST_F(Emblem, MakeFromAnIconsetTakesEachSizeFromItsOwnFile) {
  const fs::path set = dir.path() / "App.iconset";
  fs::create_directory(set);
  // The designer drew 16 and 32 by hand (red, green); the largest picture
  // (blue, 512@2x) serves every other size.
  makeSolidPng(set / "icon_16x16.png", 16, "250,0,0");
  makeSolidPng(set / "icon_32x32.png", 32, "0,250,0");
  makeSolidPng(set / "icon_512x512@2x.png", 1024, "0,0,250");
  auto r = emblem({"make", "--retina", "App.iconset", "App.icns"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The files are matched by the size and scale in their names, not by pixel count: "16,16,2" is
  // 32 pixels wide, yet it must be blue from the largest picture and not green from
  // icon_32x32.png.
  const std::string centres = centresByPillow(dir.path() / "App.icns");
  EXPECT_NE(centres.find("16,16,1=250,0,0,255"), std::string::npos) << centres;
  EXPECT_NE(centres.find("32,32,1=0,250,0,255"), std::string::npos) << centres;
  EXPECT_NE(centres.find("16,16,2=0,0,250,255"), std::string::npos) << centres;
  EXPECT_NE(centres.find("128,128,1=0,0,250,255"), std::string::npos) << centres;
  EXPECT_NE(centres.find("512,512,2=0,0,250,255"), std::string::npos) << centres;

  // A folder that holds no icon files, and one whose file is not a PNG.
  fs::create_directory(dir.path() / "Empty.iconset");
  EXPECT_EQ(emblem({"make", "Empty.iconset", "e.icns"}, dir.path()).status, 65);
  // This spoils the set used above, so it has to come after the good run. The 1024 pixel picture
  // could serve this size, but a file that is present and unreadable fails the whole set instead
  // of being passed over.
  testing::writeFile(set / "icon_128x128.png", std::string("not a picture"));
  EXPECT_EQ(emblem({"make", "App.iconset", "bad.icns"}, dir.path()).status, 65);
  EXPECT_FALSE(fs::exists(dir.path() / "e.icns"));
  EXPECT_FALSE(fs::exists(dir.path() / "bad.icns"));
}

TEST_F(Emblem, MakeFailuresLeaveNothingAndKeepAnOlderFile) {
  testing::writeFile(dir.path() / "notes.txt", std::string("plain words"));
  auto bad = emblem({"make", "notes.txt", "out.icns"}, dir.path());
  EXPECT_EQ(bad.status, 65);
  EXPECT_EQ(bad.err, "emblem: Image 'notes.txt' is not in a supported format\n");
  EXPECT_FALSE(fs::exists(dir.path() / "out.icns"));
  // A missing input gives 66, while one that is there but is no picture gives 65, as just above.
  EXPECT_EQ(emblem({"make", "missing.png", "out.icns"}, dir.path()).status, 66);

  makeSolidPng(dir.path() / "art.png", 64, "1,2,3");
  fs::create_directory(dir.path() / "taken.icns");  // a folder in the way
  // The folder is not filled with an art.icns: the second name is taken as the output file itself,
  // and a folder there is an error that leaves the folder in place.
  auto blocked = emblem({"make", "art.png", "taken.icns"}, dir.path());
  EXPECT_EQ(blocked.status, 73);
  EXPECT_EQ(blocked.err, "emblem: File 'taken.icns' could not be created: Is a directory\n");
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken.icns"));

  // As the output name, "-" means standard output. The first four bytes are the mark that an icns
  // file begins with.
  auto piped = emblem({"make", "art.png", "-"}, dir.path());
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.substr(0, 4), "icns");
}

TEST_F(Emblem, SetTestAndRemoveOnFilesAndFolders) {
  makeSolidPng(dir.path() / "art.png", 64, "200,100,0");
  testing::writeFile(dir.path() / "doc.txt", std::string("words"));
  fs::create_directory(dir.path() / "Folder");

  // test answers by its status: 0 for a custom icon, 1 for none. Asking before set shows that the
  // 0 further down comes from set.
  EXPECT_EQ(emblem({"test", "doc.txt"}, dir.path()).status, 1);
  ASSERT_EQ(emblem({"set", "doc.txt", "art.png"}, dir.path()).status, 0);
  EXPECT_EQ(emblem({"test", "doc.txt"}, dir.path()).status, 0);
  // The icon is kept beside the file, so the file's own five bytes must come through unchanged.
  EXPECT_EQ(readFile(dir.path() / "doc.txt"), std::vector<std::uint8_t>({'w', 'o', 'r', 'd', 's'}));

  // An icns file is used as it is: its bytes are in the folder icon's fork.
  ASSERT_EQ(emblem({"make", "art.png", "art.icns"}, dir.path()).status, 0);
  ASSERT_EQ(emblem({"set", "--names", "native", "Folder", "art.icns"}, dir.path()).status, 0);
  EXPECT_EQ(emblem({"test", "Folder"}, dir.path()).status, 0);
  const auto icns = readFile(dir.path() / "art.icns");
  // A folder's icon belongs to a file inside it whose name is "Icon" followed by a carriage
  // return; the "._" file next to that one holds its resource fork.
  const auto sidecar = readFile(dir.path() / "Folder" / "._Icon\r");
  // The whole icns file must appear as one unbroken run of bytes, which a set that was decoded and
  // packed again would be unlikely to give. search returns the end when it finds nothing.
  EXPECT_NE(std::search(sidecar.begin(), sidecar.end(), icns.begin(), icns.end()), sidecar.end());

  // An image file becomes its own icon; --compat adds the classic elements.
  ASSERT_EQ(emblem({"set", "--compat", "art.png"}, dir.path()).status, 0);
  EXPECT_EQ(emblem({"test", "art.png"}, dir.path()).status, 0);
  const auto own = readFile(dir.path() / "._art.png");
  // type + 4 ends the search text after the four letters, leaving out the literal's closing null
  // byte.
  for (const char* type : {"icl8", "ICN#", "ics8", "ics#"})
    EXPECT_NE(std::search(own.begin(), own.end(), type, type + 4), own.end()) << type;

  ASSERT_EQ(emblem({"rm", "Folder"}, dir.path()).status, 0);
  EXPECT_EQ(emblem({"test", "Folder"}, dir.path()).status, 1);
  // Removal has to take away the icon file as well as the folder's mark, or a stray file would
  // stay in the folder.
  EXPECT_FALSE(fs::exists(dir.path() / "Folder" / "Icon\r"));
  ASSERT_EQ(emblem({"rm", "doc.txt"}, dir.path()).status, 0);
  EXPECT_EQ(emblem({"test", "doc.txt"}, dir.path()).status, 1);

  // Errors: nothing to set from, a folder without a picture, a missing item.
  testing::writeFile(dir.path() / "plain.txt", std::string("x"));
  // With one argument the item is its own picture, so a text file is bad input (65) and no sidecar
  // may stay behind. A folder cannot be a picture at all, which makes the same call a usage error
  // (64).
  EXPECT_EQ(emblem({"set", "plain.txt"}, dir.path()).status, 65);
  EXPECT_FALSE(fs::exists(dir.path() / "._plain.txt"));
  EXPECT_EQ(emblem({"set", "Folder"}, dir.path()).status, 64);
  // A missing item is an error of its own and must not be mixed up with the answer "no", which is
  // 1.
  EXPECT_EQ(emblem({"test", "nowhere"}, dir.path()).status, 66);
  EXPECT_EQ(emblem({"rm", "nowhere"}, dir.path()).status, 66);
}

TEST_F(Emblem, InfoListsElementsAsTextAndJson) {
  makeSolidPng(dir.path() / "art.png", 64, "5,6,7");
  ASSERT_EQ(emblem({"make", "art.png", "art.icns"}, dir.path()).status, 0);
  auto text = emblem({"info", "art.icns"}, dir.path());
  ASSERT_EQ(text.status, 0);
  EXPECT_EQ(text.out.rfind("icns data, ", 0), 0u);
  EXPECT_NE(text.out.find(", 12 elements\n"), std::string::npos);
  auto json = emblem({"info", "--json", "art.icns"}, dir.path());
  ASSERT_EQ(json.status, 0);
  testing::writeFile(dir.path() / "info.json", json.out);
  // Each element's byte count includes its 8 byte header, and the file adds 8 of its own: elements
  // of 100 and 200 bytes would make a file of 308. The first element is 512 pixels although the
  // picture had 64, so "pixels" tells the element's size, not the source's.
  auto check = runPython(
      "import json, sys, os\n"
      "d = json.load(open(sys.argv[1]))\n"
      "assert d['bytes'] == os.path.getsize(sys.argv[2]), d['bytes']\n"
      "types = [e['type'] for e in d['elements']]\n"
      "assert types[:2] == ['ic09', 'ic08'] and len(types) == 12, types\n"
      "assert sum(e['bytes'] for e in d['elements']) + 8 == d['bytes']\n"
      "assert d['elements'][0]['encoding'] == 'PNG' and d['elements'][0]['pixels'] == 512\n",
      {(dir.path() / "info.json").string(), (dir.path() / "art.icns").string()});
  EXPECT_EQ(check.status, 0) << check.err;

  // The header claims 0x40, that is 64 bytes, in a file of 8. The length is passed to the string
  // because the literal holds null bytes, at which it would otherwise end.
  testing::writeFile(dir.path() / "fake.icns", std::string("icns\0\0\0\x40", 8));
  EXPECT_EQ(emblem({"info", "fake.icns"}, dir.path()).status, 65);
}

TEST_F(Emblem, GetGivesTheIconAnItemShowsAndSystemTheThemeIcons) {
  makeSolidPng(dir.path() / "art.png", 64, "9,99,199");
  ASSERT_EQ(emblem({"make", "art.png", "art.icns"}, dir.path()).status, 0);
  testing::writeFile(dir.path() / "doc.txt", std::string("words"));
  ASSERT_EQ(emblem({"set", "doc.txt", "art.icns"}, dir.path()).status, 0);
  // A custom icon comes back byte for byte; without a name it is the item's.
  ASSERT_EQ(emblem({"get", "doc.txt"}, dir.path()).status, 0);
  // The default name adds to the full file name, so doc.txt gives doc.txt.icns and not doc.icns.
  EXPECT_EQ(readFile(dir.path() / "doc.txt.icns"), readFile(dir.path() / "art.icns"));
  auto piped = emblem({"get", "doc.txt", "-"}, dir.path());
  ASSERT_EQ(piped.status, 0);
  // Captured output is a string while readFile gives bytes, so it is turned into the same type
  // before comparing.
  EXPECT_EQ(std::vector<std::uint8_t>(piped.out.begin(), piped.out.end()),
            readFile(dir.path() / "art.icns"));

  // An item without one shows its type's icon from the theme: a full set.
  testing::writeFile(dir.path() / "plain.txt", std::string("x"));
  ASSERT_EQ(emblem({"get", "plain.txt", "plain.icns"}, dir.path()).status, 0);
  // What the picture looks like depends on the installed theme, so the check asks that the 512
  // pixel size is there and leaves its colour open.
  EXPECT_NE(centresByPillow(dir.path() / "plain.icns").find("512,512,1="), std::string::npos);
  EXPECT_EQ(emblem({"get", "nowhere"}, dir.path()).status, 66);

  auto list = emblem({"system", "--list"}, dir.path());
  ASSERT_EQ(list.status, 0);
  // A line is the four letter type, two spaces and the theme's icon name. For APPL the name is
  // left open.
  for (const char* type : {"fldr  folder\n", "trsh  user-trash\n", "APPL  "})
    EXPECT_NE(list.out.find(type), std::string::npos) << type;
  ASSERT_EQ(emblem({"system", "trsh", "trash.icns"}, dir.path()).status, 0);
  const std::string centres = centresByPillow(dir.path() / "trash.icns");
  for (const char* size : {"16,16,1=", "32,32,1=", "128,128,1=", "256,256,1=", "512,512,1="})
    EXPECT_NE(centres.find(size), std::string::npos) << size;
  // "zzzz" has the right length but no icon belongs to it, which gives 69; "toolong" cannot be a
  // type at all and is a usage error. Neither may leave z.icns behind.
  EXPECT_EQ(emblem({"system", "zzzz", "z.icns"}, dir.path()).status, 69);
  EXPECT_EQ(emblem({"system", "toolong", "z.icns"}, dir.path()).status, 64);
  EXPECT_FALSE(fs::exists(dir.path() / "z.icns"));
}

// Extracted PNGs are the elements' pixels as Pillow reads them from the icns
// file (colour where opaque, alpha everywhere), and make takes them back.
TEST_F(Emblem, ExtractWritesAnIconsetThatPillowAgreesWith) {
  // One file comes from the samples and one from emblem itself. The second is just a name at this
  // point: the loop makes it when its turn comes, and the checks after the loop use it and its
  // iconset again.
  for (const fs::path& icns :
       {testing::testDataPath("samples/icns/ResKnife-old.icns"), dir.path() / "made.icns"}) {
    SCOPED_TRACE(icns.string());
    if (icns.filename() == "made.icns") {
      makeSolidPng(dir.path() / "art.png", 200, "30,60,90");
      ASSERT_EQ(emblem({"make", "--retina", "art.png", "made.icns"}, dir.path()).status, 0);
    }
    // ResKnife-old.icns goes to ResKnife-old.iconset in the temporary folder, so nothing is
    // written among the samples.
    const fs::path out = dir.path() / (icns.stem().string() + ".iconset");
    auto r = emblem({"extract", icns.string(), out.string()}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The table turns Pillow's size into the expected file name, and a size it lacks stops the
    // script with an error. Sizes are compared before pixels because zip would quietly end at the
    // shorter picture. The count at the end catches files that match no size Pillow knows.
    auto check = runPython(
        "import sys, os\n"
        "from PIL import IcnsImagePlugin, Image\n"
        "icns = IcnsImagePlugin.IcnsFile(open(sys.argv[1], 'rb'))\n"
        "names = {(16,16,1): 'icon_16x16.png', (16,16,2): 'icon_16x16@2x.png',\n"
        "         (32,32,1): 'icon_32x32.png', (32,32,2): 'icon_32x32@2x.png',\n"
        "         (48,48,1): 'icon_48x48.png', (128,128,1): 'icon_128x128.png',\n"
        "         (128,128,2): 'icon_128x128@2x.png', (256,256,1): 'icon_256x256.png',\n"
        "         (256,256,2): 'icon_256x256@2x.png', (512,512,1): 'icon_512x512.png',\n"
        "         (512,512,2): 'icon_512x512@2x.png'}\n"
        "checked = 0\n"
        "for size in icns.itersizes():\n"
        "    theirs = icns.getimage(size).convert('RGBA')\n"
        "    ours = Image.open(os.path.join(sys.argv[2], names[size]))\n"
        "    assert ours.mode == 'RGBA' and ours.size == theirs.size, (size, ours.mode, "
        "ours.size)\n"
        "    for (r, g, b, a), (R, G, B, A) in zip(ours.getdata(), theirs.getdata()):\n"
        "        assert a == A, (size, a, A)\n"
        "        if a == 255: assert (r, g, b) == (R, G, B), (size, (r, g, b), (R, G, B))\n"
        "    checked += 1\n"
        "assert checked == len(os.listdir(sys.argv[2])), (checked, os.listdir(sys.argv[2]))\n",
        {icns.string(), out.string()});
    EXPECT_EQ(check.status, 0) << check.err;
  }
  // The folder makes an icns file again; a file in the folder's place does not.
  EXPECT_EQ(emblem({"make", "made.iconset", "again.icns"}, dir.path()).status, 0);
  // A plain file stands where the folder should go, so the output cannot be created (73), although
  // the icns file is sound.
  testing::writeFile(dir.path() / "blocked", std::string("x"));
  EXPECT_EQ(emblem({"extract", "made.icns", "blocked"}, dir.path()).status, 73);
  testing::writeFile(dir.path() / "junk.icns", std::string("junk"));
  EXPECT_EQ(emblem({"extract", "junk.icns", "junk.iconset"}, dir.path()).status, 65);
  // Bad input must not leave an empty folder that looks like a result.
  EXPECT_FALSE(fs::exists(dir.path() / "junk.iconset"));
}

// A PNG element of the kind extract writes goes out as it is stored, once it
// decodes; one with other chunks is written anew with the same pixels, and
// one whose image data is cut short is not written at all.
TEST_F(Emblem, ExtractWritesPlainPngElementsAsStoredAndChecksThem) {
  // The odd pixel at (1, 2) would show up swapped axes or channels. cut keeps the first half of
  // the IDAT data but writes a fitting length and checksum: 200 bytes become 100, and the copy
  // goes on 12 + 200 bytes after the chunk's start. The chunks thus look sound, and the fault
  // appears only when the image data is unpacked.
  auto made = runPython(
      "import sys, io, struct, zlib\n"
      "from PIL import Image, PngImagePlugin\n"
      "def png(side, info=None):\n"
      "    im = Image.new('RGBA', (side, side), (10, 200, 30, 128))\n"
      "    im.putpixel((1, 2), (250, 0, 0, 255))\n"
      "    out = io.BytesIO(); im.save(out, 'PNG', pnginfo=info); return out.getvalue()\n"
      "def cut(data):\n"
      "    at = data.index(b'IDAT') - 4; n = struct.unpack('>I', data[at:at + 4])[0]\n"
      "    body = data[at + 8:at + 8 + n // 2]\n"
      "    chunk = struct.pack('>I', len(body)) + b'IDAT' + body + "
      "struct.pack('>I', zlib.crc32(b'IDAT' + body))\n"
      "    return data[:at] + chunk + data[at + 12 + n:]\n"
      "text = PngImagePlugin.PngInfo(); text.add_text('Comment', 'x')\n"
      "plain = png(256)\n"
      "elements = [(b'ic13', plain), (b'ic14', png(512, text)), (b'ic12', cut(png(64)))]\n"
      "body = b''.join(t + struct.pack('>I', 8 + len(d)) + d for t, d in elements)\n"
      "open(sys.argv[1], 'wb').write(b'icns' + struct.pack('>I', 8 + len(body)) + body)\n"
      "open(sys.argv[2], 'wb').write(plain)\n",
      {(dir.path() / "foreign.icns").string(), (dir.path() / "plain.png").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  auto r = emblem({"extract", "foreign.icns", "out"}, dir.path());
  // The damaged element does not fail the run: the two good ones are still written and the status
  // stays 0.
  ASSERT_EQ(r.status, 0) << r.err;
  // ic13 is 256 pixels wide and stands for 128 at double density, hence the name. Equal bytes show
  // that the PNG was copied and not encoded again.
  EXPECT_EQ(readFile(dir.path() / "out/icon_128x128@2x.png"), readFile(dir.path() / "plain.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "out/icon_32x32@2x.png"));
  // A missing Comment proves that this PNG was written anew. The pixel of alpha 128 must keep its
  // exact colour, which multiplying by alpha and dividing again could shift.
  auto check = runPython(
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "assert im.mode == 'RGBA' and im.size == (512, 512) and 'Comment' not in im.info\n"
      "assert im.getpixel((1, 2)) == (250, 0, 0, 255) and im.getpixel((0, 0)) == (10, 200, 30, "
      "128)\n",
      {(dir.path() / "out/icon_256x256@2x.png").string()});
  EXPECT_EQ(check.status, 0) << check.err;
}

// Without a display the clipboard is the user's private store: what copy puts
// there, paste gives back byte for byte, in another process.
TEST_F(Emblem, CopyAndPasteThroughTheClipboard) {
  const fs::path runtime = dir.path() / "runtime";
  fs::create_directory(runtime);
  // Access for the owner alone is what the XDG rules ask of a runtime folder. Placing it inside
  // the test's folder keeps the clipboard store of whoever runs the tests out of it.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  // env takes both display variables away for the one call, so the test's own environment stays as
  // it is. Each call is a new process, so what paste finds must have outlived the copy.
  auto headless = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"env",
                                     "-u",
                                     "DISPLAY",
                                     "-u",
                                     "WAYLAND_DISPLAY",
                                     "XDG_RUNTIME_DIR=" + runtime.string(),
                                     GLYPHMINT_EMBLEM};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, dir.path());
  };
  // This has to run before the first copy, while the store is still empty; an empty clipboard
  // gives 69 and no file.
  EXPECT_EQ(headless({"paste", "none.icns"}).status, 69);
  EXPECT_FALSE(fs::exists(dir.path() / "none.icns"));

  makeSolidPng(dir.path() / "art.png", 64, "40,50,60");
  ASSERT_EQ(emblem({"make", "art.png", "art.icns"}, dir.path()).status, 0);
  ASSERT_EQ(headless({"copy", "art.icns"}).status, 0);
  ASSERT_EQ(headless({"paste", "pasted.icns"}).status, 0);
  EXPECT_EQ(readFile(dir.path() / "pasted.icns"), readFile(dir.path() / "art.icns"));

  testing::writeFile(dir.path() / "junk.icns", std::string("junk"));
  // copy looks at the data before taking it: a file that is not icns data is refused with 65, a
  // missing one with 66.
  EXPECT_EQ(headless({"copy", "junk.icns"}).status, 65);
  EXPECT_EQ(headless({"copy", "missing.icns"}).status, 66);
}

}  // namespace
}  // namespace glyphmint::cli_test

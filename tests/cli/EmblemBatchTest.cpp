// The emblem program as people use the peer tools: many inputs in one call,
// output names made beside the input, standard input, refusing to replace
// what it did not make, checking and editing icns files, and the picture of
// a set. Read back with Pillow and icns2png where the result is a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::cli_test {
namespace {

// A shell line in `cwd` with "$E" standing for the emblem program.
CommandResult shell(const std::string& line, const fs::path& cwd) {
  return runCommand({"sh", "-c", "E=\"$0\"; " + line, GLYPHMINT_EMBLEM}, cwd);
}

// A square RGBA PNG: a filled circle of one colour on transparency, with a
// half-transparent band so that alpha is more than on and off.
void makePicture(const fs::path& path, int side, const std::string& rgb) {
  auto r = runPython(
      "import sys\n"
      "from PIL import Image, ImageDraw\n"
      "side = int(sys.argv[2]); rgb = tuple(int(c) for c in sys.argv[3].split(','))\n"
      "im = Image.new('RGBA', (side, side), (0, 0, 0, 0))\n"
      "d = ImageDraw.Draw(im)\n"
      "d.ellipse((side // 10, side // 10, side - side // 10, side - side // 10), fill=rgb + "
      "(255,))\n"
      "d.rectangle((0, side // 2 - side // 16, side - 1, side // 2 + side // 16), fill=rgb + "
      "(128,))\n"
      "im.save(sys.argv[1])\n",
      {path.string(), std::to_string(side), rgb});
  ASSERT_EQ(r.status, 0) << r.err;
}

class EmblemBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::havePillow()) GTEST_SKIP() << "Pillow is not installed";
    makePicture(dir / "a.png", 300, "200,20,20");
    fs::create_directory(dir / "sub");
    makePicture(dir / "sub" / "b.png", 200, "20,200,20");
    testing::writeFile(dir / "bad.png", std::string("not a picture"));
  }
  bool exists(const std::string& name) const { return fs::exists(dir / name); }
  TempDir dir;
};

// One bad input among good ones: the others are done, the status is the
// failure's, and off a terminal standard error holds the failure alone.
TEST_F(EmblemBatch, ManyInputsOneBadAmongThemAndNamesBesideTheInput) {
  auto made = emblem({"make", "a.png", "bad.png", "sub/b.png", "missing.png"}, dir.path());
  EXPECT_EQ(made.status, 66);  // the largest of 65 and 66
  EXPECT_EQ(made.err,
            "emblem: Image 'bad.png' is not in a supported format\n"
            "emblem: 'missing.png' does not exist\n");
  EXPECT_TRUE(exists("a.icns"));
  EXPECT_TRUE(exists("sub/b.icns"));
  EXPECT_FALSE(exists("bad.icns"));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> made;
  } cases[] = {
      {{"make", "-o", "out", "a.png", "sub/b.png"}, 0, {"out/a.icns", "out/b.icns"}},
      {{"make", "a.png", "-o", "named.icns"}, 0, {"named.icns"}},
      {{"make", "a.png", "-o", "out"}, 0, {"out/a.icns"}},  // a folder that is there
      {{"make", "a.png", "old-form.icns"}, 0, {"old-form.icns"}},
      {{"extract", "a.icns", "sub/b.icns"},
       0,
       {"a.iconset/icon_512x512.png", "sub/b.iconset/icon_16x16.png"}},
      {{"extract", "-o", "sets", "a.icns", "bad.png", "sub/b.icns"},
       65,
       {"sets/a.iconset/icon_32x32.png", "sets/b.iconset/icon_256x256.png"}},
      {{"extract", "a.icns", "-o", "one.iconset"}, 0, {"one.iconset/icon_128x128.png"}},
      {{"make", "one.iconset"}, 0, {"one.icns"}},
      {{"make", "sets/b.iconset/"}, 0, {"sets/b.icns"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& word : c.args) line += word + " ";
    SCOPED_TRACE(line);
    auto r = emblem(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& name : c.made) EXPECT_TRUE(exists(name)) << name;
  }
  EXPECT_FALSE(exists("sets/bad.iconset"));
  EXPECT_EQ(readFile(dir / "named.icns"), readFile(dir / "a.icns"));

  // Listings name their file; one unreadable file fails the run, not the rest.
  auto info = emblem({"info", "a.icns", "bad.png", "sub/b.icns"}, dir.path());
  EXPECT_EQ(info.status, 65);
  EXPECT_EQ(info.out.rfind("a.icns:\nicns data, ", 0), 0u) << info.out;
  EXPECT_NE(info.out.find("\n\nsub/b.icns:\nicns data, "), std::string::npos) << info.out;
  auto json = emblem({"info", "--json", "a.icns", "sub/b.icns"}, dir.path());
  ASSERT_EQ(json.status, 0);
  testing::writeFile(dir / "info.json", json.out);
  auto parsed = runPython(
      "import json, sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "assert [f['file'] for f in d] == ['a.icns', 'sub/b.icns'], d\n"
      "assert all(len(f['elements']) == 12 for f in d)\n",
      {(dir / "info.json").string()});
  EXPECT_EQ(parsed.status, 0) << parsed.err;

  // test: "no" for one item, an error for another: the error wins.
  ASSERT_EQ(emblem({"set", "sub/b.png", "a.icns"}, dir.path()).status, 0);
  EXPECT_EQ(emblem({"test", "sub/b.png", "sub/b.png"}, dir.path()).status, 0);
  EXPECT_EQ(emblem({"test", "sub/b.png", "a.png"}, dir.path()).status, 1);
  EXPECT_EQ(emblem({"test", "a.png", "nowhere", "sub/b.png"}, dir.path()).status, 66);
}

// Many inputs are made at once, yet the result is that of one run after the
// other: each file's bytes, the messages in input order, and of two inputs
// named alike the later one's icns file.
TEST_F(EmblemBatch, ManyInputsAtOnceAsOneByOne) {
  std::vector<std::string> args = {"make", "--retina", "-v", "-o", "all"};
  std::vector<std::string> stems;
  std::string expectedErr;
  auto expectMade = [&expectedErr](const std::string& input, const std::string& stem) {
    expectedErr.append("Loading '").append(input).append("'...\n");
    expectedErr.append("Writing 'all/").append(stem).append(".icns'...\n");
  };
  for (int i = 0; i < 12; ++i) {
    const std::string stem = std::string(1, 'p').append(std::to_string(i));
    makePicture(dir / (stem + ".png"), 150 + 70 * i, std::to_string(20 * i) + ",90,200");
    args.push_back(stem + ".png");
    stems.push_back(stem);
    expectMade(stem + ".png", stem);
    if (i == 5) {
      args.push_back("missing.png");
      expectedErr.append("emblem: 'missing.png' does not exist\n");
    }
  }
  args.push_back("sub/p3.png");  // the same name as p3.png's icns file
  fs::copy_file(dir / "sub/b.png", dir / "sub/p3.png");
  expectMade("sub/p3.png", "p3");
  auto r = emblem(args, dir.path());
  EXPECT_EQ(r.status, 66);
  EXPECT_EQ(r.err, expectedErr);
  for (const std::string& stem : stems) {
    const std::string from = stem == "p3" ? "sub/p3.png" : stem + ".png";
    ASSERT_EQ(emblem({"make", "--retina", from, stem + "-alone.icns"}, dir.path()).status, 0);
    EXPECT_EQ(readFile(dir / "all" / (stem + ".icns")), readFile(dir / (stem + "-alone.icns")))
        << stem;
  }
}

// On a terminal a batch shows its count and the file at hand, cleared before
// a failure is said and at the end; -q shows nothing.
TEST_F(EmblemBatch, ProgressOnlyOnATerminal) {
  auto run = [&](const std::string& quiet) {
    return runPython(
        "import os, pty, subprocess, sys\n"
        "master, slave = pty.openpty()\n"
        "args = [sys.argv[1]] + ([sys.argv[2]] if sys.argv[2] else [])\n"
        "args += ['make', 'a.png', 'bad.png', 'sub/b.png']\n"
        "p = subprocess.run(args, stderr=slave, stdout=subprocess.DEVNULL)\n"
        "os.close(slave)\n"
        "seen = b''\n"
        "while True:\n"
        "    try: chunk = os.read(master, 4096)\n"
        "    except OSError: break\n"
        "    if not chunk: break\n"
        "    seen += chunk\n"
        "sys.stdout.write(repr(seen) + ' ' + str(p.returncode))\n",
        {GLYPHMINT_EMBLEM, quiet}, dir.path());
  };
  auto shown = run("");
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "b\"[1/3] a.png\\r\\x1b[K[2/3] bad.png\\r\\x1b[Kemblem: Image 'bad.png' is not in a "
            "supported format\\r\\n[3/3] sub/b.png\\r\\x1b[K\" 65");
  auto quiet = run("-q");
  EXPECT_EQ(quiet.out, "b'' 65");
}

TEST_F(EmblemBatch, StandardInputWithTheLimitsOfAFile) {
  ASSERT_EQ(emblem({"make", "a.png"}, dir.path()).status, 0);
  const auto icns = readFile(dir / "a.icns");
  struct Case {
    std::string line;
    int status;
    std::string outStart;
  } cases[] = {
      {"$E make - < a.png > piped.icns && cmp piped.icns a.icns && echo same", 0, "same"},
      {"$E make - -o named.icns < a.png && cmp named.icns a.icns && echo same", 0, "same"},
      {"$E info - < a.icns", 0, "icns data, "},
      {"$E check - < a.icns", 0, "OK\n"},
      {"$E check - < a.png", 65, "icns data: does not begin with 'icns'"},
      {"$E make - < bad.png", 65, ""},
      {"$E info - < a.png", 65, ""},
      {"$E info a.icns - < a.icns", 64, ""},
      // More icns data than an icns file may hold is refused as a file is.
      {"head -c 70000000 /dev/zero | $E info -", 65, ""},
      {"printf 'sub/b.png\\na.png\\n' | $E test -", 1, ""},
      {"$E set a.png - < a.icns && $E test a.png && echo has", 0, "has"},
      {"$E element set a.icns ic08 - < sub/b.png && echo set", 0, "set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = shell(c.line, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << r.out;
  }
  // icns data from standard input is the custom icon as it is.
  auto sidecar = readFile(dir / "._a.png");
  EXPECT_NE(std::search(sidecar.begin(), sidecar.end(), icns.begin(), icns.end()), sidecar.end());
}

// Nothing that emblem did not make is replaced without -f; what it makes
// again (an icns file from make) is.
TEST_F(EmblemBatch, ReplacingAFileItDidNotMakeNeedsForce) {
  ASSERT_EQ(emblem({"make", "a.png"}, dir.path()).status, 0);
  ASSERT_EQ(emblem({"make", "a.png"}, dir.path()).status, 0);
  ASSERT_EQ(emblem({"extract", "a.icns"}, dir.path()).status, 0);
  ASSERT_EQ(emblem({"show", "a.icns"}, dir.path()).status, 0);
  const auto sheet = readFile(dir / "a-sheet.png");

  struct Case {
    std::vector<std::string> args;
    std::string kept;
  } cases[] = {
      {{"make", "a.png", "-o", "notes.txt"}, "notes.txt"},
      {{"get", "a.png", "notes.txt"}, "notes.txt"},
      {{"system", "trsh", "notes.txt"}, "notes.txt"},
      {{"element", "rm", "a.icns", "il32", "-o", "notes.txt"}, "notes.txt"},
      {{"extract", "sub/../a.icns"}, "a.iconset/icon_16x16.png"},
      {{"show", "a.icns", "-o", "a-sheet.png"}, "a-sheet.png"},
      {{"get", "a.png", "a.icns"}, "a.icns"},  // get replaces nothing at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    if (c.kept == "notes.txt") testing::writeFile(dir / "notes.txt", std::string("keep me"));
    const auto before = readFile(dir / c.kept);
    auto refused = emblem(c.args, dir.path());
    EXPECT_EQ(refused.status, 73);
    EXPECT_NE(refused.err.find("exists; -f replaces it"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(dir / c.kept), before);
    std::vector<std::string> forced = c.args;
    forced.insert(forced.begin() + 1, "-f");
    auto done = emblem(forced, dir.path());
    EXPECT_EQ(done.status, 0) << done.err;
  }
  EXPECT_EQ(readFile(dir / "a-sheet.png"), sheet);  // made again the same
  const auto replaced = readFile(dir / "notes.txt");
  EXPECT_EQ(std::string(replaced.begin(), replaced.begin() + 4), "icns");
  // -q leaves the status alone and says nothing.
  auto quiet = emblem({"-q", "make", "missing.png"}, dir.path());
  EXPECT_EQ(quiet.status, 66);
  EXPECT_EQ(quiet.err, "");
  auto quietAfter = emblem({"get", "--quiet", "a.png", "a.icns"}, dir.path());
  EXPECT_EQ(quietAfter.status, 73);
  EXPECT_EQ(quietAfter.err, "");
}

// Damaged sets made from a sound one: every fault is found and said where it
// is; a sound set, also one with a table of contents, passes.
TEST_F(EmblemBatch, CheckFindsWhatIsWrongWithASet) {
  ASSERT_EQ(emblem({"make", "a.png"}, dir.path()).status, 0);
  ASSERT_EQ(emblem({"make", "--retina", "a.png", "-o", "retina.icns"}, dir.path()).status, 0);
  auto damage = runPython(
      "import struct, sys, io\n"
      "from PIL import Image\n"
      "data = open('retina.icns', 'rb').read()\n"
      "def elements(d):\n"
      "    out, at = [], 8\n"
      "    while at < len(d):\n"
      "        t, n = struct.unpack('>4sI', d[at:at + 8]); out.append((t, d[at + 8:at + n])); at "
      "+= n\n"
      "    return out\n"
      "def pack(els):\n"
      "    body = b''.join(t + struct.pack('>I', len(p) + 8) + p for t, p in els)\n"
      "    return b'icns' + struct.pack('>I', len(body) + 8) + body\n"
      "els = elements(data)\n"
      "open('truncated.icns', 'wb').write(data[:-100])\n"
      "toc = dict(els)[b'TOC ']\n"
      "lying = [(t, toc[:12] + struct.pack('>I', 999) + toc[16:]) if t == b'TOC ' else (t, p)\n"
      "         for t, p in els]\n"
      "open('lying.icns', 'wb').write(pack(lying))\n"
      "small = io.BytesIO(); Image.new('RGBA', (128, 128)).save(small, 'PNG')\n"
      "plain = [(t, p) for t, p in els if t != b'TOC ']\n"
      "open('wrong-size.icns', 'wb').write(pack([(t, small.getvalue() if t == b'ic08' else p)\n"
      "                                            for t, p in plain]))\n"
      "open('short-mask.icns', 'wb').write(pack([(t, p[:100] if t == b's8mk' else p)\n"
      "                                            for t, p in plain]))\n"
      "open('bad-packing.icns', 'wb').write(pack([(t, p[:len(p) // 2] if t == b'il32' else p)\n"
      "                                            for t, p in plain]))\n",
      {}, dir.path());
  ASSERT_EQ(damage.status, 0) << damage.err;

  struct Case {
    std::string file;
    int status;
    std::string says;
  } cases[] = {
      {"a.icns", 0, "OK\n"},
      {"retina.icns", 0, "OK\n"},
      {"truncated.icns", 65, "past the end (truncated)"},
      {"lying.icns", 65, "'TOC ': entry 2 says 'ic08' of 999 bytes, the element there is 'ic08'"},
      {"wrong-size.icns", 65, "'ic08': a PNG of 128x128, not 256x256"},
      {"short-mask.icns", 65, "'s8mk': 100 bytes of data, 256 expected"},
      {"bad-packing.icns", 65, "'il32': "},
      {"a.png", 65, "does not begin with 'icns'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = emblem({"check", c.file}, dir.path());
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  for (const auto& sample : fs::directory_iterator(testing::testDataPath("samples/icns"))) {
    auto r = emblem({"check", sample.path().string()}, dir.path());
    EXPECT_EQ(r.status, 0) << sample.path() << "\n" << r.out;
  }
  auto several = emblem({"check", "a.icns", "truncated.icns", "nowhere.icns"}, dir.path());
  EXPECT_EQ(several.status, 66);
  EXPECT_EQ(several.out.rfind("a.icns: OK\ntruncated.icns: icns data: its header says ", 0), 0u)
      << several.out;
}

// Set and removed elements as another reader sees them: Pillow decodes the
// new picture at its size, icns2png no longer lists the removed element, and
// the table of contents stays true.
TEST_F(EmblemBatch, ElementSetAndRemoveReadBackByOtherReaders) {
  ASSERT_EQ(emblem({"make", "--retina", "a.png", "-o", "a.icns"}, dir.path()).status, 0);
  makePicture(dir / "blue.png", 256, "10,20,230");
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"element", "set", "a.icns", "ic08", "blue.png"}, 0},
      {{"element", "set", "a.icns", "ic11", "blue.png"}, 0},
      {{"element", "rm", "a.icns", "il32"}, 0},
      {{"element", "rm", "a.icns", "il32"}, 65},  // no longer there
      {{"element", "set", "a.icns", "icp4", "blue.png"}, 64},
      {{"element", "set", "a.icns", "toolong", "blue.png"}, 64},
      {{"element", "set", "a.icns", "ic08", "bad.png"}, 65},
      {{"element", "frob", "a.icns", "ic08"}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2] + " " + c.args[3]);
    EXPECT_EQ(emblem(c.args, dir.path()).status, c.status);
  }
  auto pillow = runPython(
      "import sys\n"
      "from PIL import IcnsImagePlugin\n"
      "icns = IcnsImagePlugin.IcnsFile(open(sys.argv[1], 'rb'))\n"
      "for size in [(256, 256, 1), (16, 16, 2)]:\n"
      "    im = icns.getimage(size).convert('RGBA')\n"
      "    print(size[0] * size[2], im.getpixel((im.width // 2, im.height // 3)))\n",
      {(dir / "a.icns").string()});
  ASSERT_EQ(pillow.status, 0) << pillow.err;
  EXPECT_EQ(pillow.out, "256 (10, 20, 230, 255)\n32 (10, 20, 230, 255)\n");
  auto listed = runCommand({"icns2png", "-l", (dir / "a.icns").string()});
  EXPECT_EQ(listed.out.find("'il32'"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("'l8mk'"), std::string::npos) << listed.out;
  auto checked = emblem({"check", "a.icns"}, dir.path());
  EXPECT_EQ(checked.status, 0) << checked.out;
  // Elsewhere with -o: the icns file itself is left as it is.
  const auto before = readFile(dir / "a.icns");
  ASSERT_EQ(emblem({"element", "rm", "a.icns", "TOC ", "-o", "no-toc.icns"}, dir.path()).status, 0);
  EXPECT_EQ(readFile(dir / "a.icns"), before);
  EXPECT_EQ(readFile(dir / "no-toc.icns").size(), before.size() - 8 - 8 * 16);
}

// The sheet: each picture of the set, in the order of the file, at its own
// size, over a checkerboard that starts at its corner; compared pixel for
// pixel with the elements' own bitmaps (the PNGs that extract writes).
TEST_F(EmblemBatch, ShowDrawsEveryElementAtItsOwnSize) {
  ASSERT_EQ(emblem({"make", "a.png"}, dir.path()).status, 0);
  ASSERT_EQ(emblem({"extract", "a.icns"}, dir.path()).status, 0);
  ASSERT_EQ(emblem({"show", "a.icns", "-o", "sheet.png"}, dir.path()).status, 0);
  auto compare = runPython(
      "import sys\n"
      "from PIL import Image\n"
      "sheet = Image.open('sheet.png').convert('RGBA')\n"
      "# ic09 ic08 it32 il32 icl8 ICN# is32 ics8 ics#, 8 pixels apart\n"
      "sides = [512, 256, 128, 32, 32, 32, 16, 16, 16]\n"
      "assert sheet.size == (8 + sum(s + 8 for s in sides), 512 + 16), sheet.size\n"
      "lefts, x = [], 8\n"
      "for s in sides: lefts.append(x); x += s + 8\n"
      "def back(x, y): return 0xCC if (x // 8 + y // 8) % 2 else 0xFF\n"
      "for index, name in [(0, '512x512'), (1, '256x256'), (2, '128x128'), (3, '32x32'),\n"
      "                    (6, '16x16')]:\n"
      "    own = Image.open('a.iconset/icon_%s.png' % name).convert('RGBA')\n"
      "    for y in range(own.height):\n"
      "        for x in range(own.width):\n"
      "            r, g, b, a = own.getpixel((x, y))\n"
      "            X, Y = lefts[index] + x, 8 + y\n"
      "            want = tuple((c * a + back(x, y) * (255 - a) + 127) // 255 for c in (r, g, b))\n"
      "            got = sheet.getpixel((X, Y))[:3]\n"
      "            assert got == want, (name, x, y, got, want)\n"
      "# between the pictures, the checkerboard alone\n"
      "assert sheet.getpixel((4, 4))[:3] == (255, 255, 255)\n"
      "assert sheet.getpixel((4, 524))[:3] == (0xCC,) * 3\n",
      {}, dir.path());
  EXPECT_EQ(compare.status, 0) << compare.err;
  auto piped = shell("$E show - -o - < a.icns | cmp - sheet.png && echo same", dir.path());
  EXPECT_EQ(piped.out, "same\n") << piped.err;
  testing::writeFile(dir / "empty.icns", std::string("icns\0\0\0\x08", 8));
  EXPECT_EQ(emblem({"show", "empty.icns"}, dir.path()).status, 65);
}

// The kinds that Apple's current tools write: icp4 and icp5 as packed RGB
// with the masks of their sizes, the sidebar sizes, nested sets and the info
// property list. The fixture takes its packed data from a set of ours.
TEST_F(EmblemBatch, EveryElementKindOfCurrentFilesIsUnderstood) {
  ASSERT_EQ(emblem({"make", "a.png"}, dir.path()).status, 0);
  ASSERT_EQ(emblem({"make", "sub/b.png", "-o", "b.icns"}, dir.path()).status, 0);
  auto made = runPython(
      "import struct, io, plistlib\n"
      "from PIL import Image\n"
      "def elements(d):\n"
      "    out, at = [], 8\n"
      "    while at < len(d):\n"
      "        t, n = struct.unpack('>4sI', d[at:at + 8]); out.append((t, d[at + 8:at + n])); at "
      "+= n\n"
      "    return dict(out)\n"
      "def pack(els):\n"
      "    body = b''.join(t + struct.pack('>I', len(p) + 8) + p for t, p in els)\n"
      "    return b'icns' + struct.pack('>I', len(body) + 8) + body\n"
      "def png(side, rgba):\n"
      "    b = io.BytesIO(); Image.new('RGBA', (side, side), rgba).save(b, 'PNG'); return "
      "b.getvalue()\n"
      "a = elements(open('a.icns', 'rb').read())\n"
      "b = open('b.icns', 'rb').read()\n"
      "packed = [(b'icp4', a[b'is32']), (b's8mk', a[b's8mk']), (b'icp5', a[b'il32']),\n"
      "          (b'l8mk', a[b'l8mk'])]\n"
      "open('packed-only.icns', 'wb').write(pack(packed))\n"
      "info = plistlib.dumps({'name': 'N\\u00e9v\\u00e9', 'size': 3}, fmt=plistlib.FMT_BINARY)\n"
      "open('current.icns', 'wb').write(pack(packed + [\n"
      "    (b'icsb', png(18, (1, 2, 3, 255))), (b'sb24', png(24, (4, 5, 6, 255))),\n"
      "    (b'icsB', png(36, (7, 8, 9, 255))), (b'SB24', png(48, (10, 11, 12, 255))),\n"
      "    (b'info', info), (b'slct', b), (b'\\xfd\\xd9\\x2f\\xa8', b)]))\n",
      {}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;

  auto info = emblem({"info", "current.icns"}, dir.path());
  ASSERT_EQ(info.status, 0) << info.err;
  for (const char* line :
       {"icp4   16x16      packed RGB", "icp5   32x32      packed RGB", "icsb   18x18      PNG",
        "sb24   24x24      PNG", "icsB   36x36      PNG", "SB24   48x48      PNG",
        "slct   -          icon set", "\n  ic09   512x512    PNG",
        "\\u00fd\\u00d9/\\u00a8 -          icon set", "<key>name</key>",
        "<string>N\u00e9v\u00e9</string>", "<integer>3</integer>"})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
  auto json = emblem({"info", "--json", "current.icns"}, dir.path());
  testing::writeFile(dir / "current.json", json.out);
  auto parsed = runPython(
      "import json, sys, plistlib\n"
      "d = json.load(open(sys.argv[1]))\n"
      "byType = {e['type']: e for e in d['elements']}\n"
      "assert len(byType['slct']['elements']) == 12\n"
      "assert plistlib.loads(byType['info']['plist'].encode())['name'] == 'N\\u00e9v\\u00e9'\n",
      {(dir / "current.json").string()});
  EXPECT_EQ(parsed.status, 0) << parsed.err << json.out;

  auto check = emblem({"check", "current.icns"}, dir.path());
  EXPECT_EQ(check.status, 0) << check.out;

  // The packed icp4 and icp5 with their masks are the pixels is32 and il32
  // gave with theirs.
  ASSERT_EQ(emblem({"extract", "a.icns"}, dir.path()).status, 0);
  ASSERT_EQ(emblem({"extract", "packed-only.icns"}, dir.path()).status, 0);
  for (const char* name : {"icon_16x16.png", "icon_32x32.png"})
    EXPECT_EQ(readFile(dir / "packed-only.iconset" / name), readFile(dir / "a.iconset" / name))
        << name;

  // A file of nothing else is a picture for glyphmint and make.
  auto tool = runCommand({GLYPHMINT_TOOL, "packed-only.icns", "from-packed"}, dir.path());
  EXPECT_EQ(tool.status, 0) << tool.err;
  auto again = emblem({"make", "packed-only.icns", "-o", "again.icns"}, dir.path());
  EXPECT_EQ(again.status, 0) << again.err;
  // The sheet has a row for the set and one for each nested set, each of
  // those the same pictures as a set of its own gives.
  auto sheet = emblem({"show", "current.icns", "-o", "current.png"}, dir.path());
  ASSERT_EQ(sheet.status, 0) << sheet.err;
  ASSERT_EQ(emblem({"show", "b.icns", "-o", "b-sheet.png"}, dir.path()).status, 0);
  auto rows = runPython(
      "from PIL import Image\n"
      "whole = Image.open('current.png').convert('RGB')\n"
      "one = Image.open('b-sheet.png').convert('RGB')\n"
      "# icp4 16, icp5 32, icsb 18, sb24 24, icsB 36, SB24 48 in the first row\n"
      "first = 8 + 48 + 8\n"
      "assert whole.height == first + 2 * (one.height - 8), (whole.size, one.size)\n"
      "for top in (first - 8, first - 8 + one.height - 8):\n"
      "    region = whole.crop((0, top, one.width, top + one.height))\n"
      "    x = 8\n"
      "    for side in [512, 256, 128, 32, 32, 32, 16, 16, 16]:\n"
      "        box = (x, 8, x + side, 8 + side)\n"
      "        assert region.crop(box).tobytes() == one.crop(box).tobytes(), (top, x)\n"
      "        x += side + 8\n",
      {}, dir.path());
  EXPECT_EQ(rows.status, 0) << rows.err;
}

}  // namespace
}  // namespace glyphmint::cli_test

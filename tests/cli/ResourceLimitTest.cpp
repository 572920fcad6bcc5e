// The real programs under resource limits: a limit never turns into a
// picture. Under a file-size limit every input format gives the icon of the
// run without a limit, or fails to write it (73); never another picture,
// never "not in a supported format", never death by SIGXFSZ. A drawing that
// runs the SVG renderer out of its CPU time fails the run with the reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::cli_test {
namespace {

// Runs both command-line programs on generated images and judges them by exit status, standard
// error and the files they leave. In the size-limit test, MakeInputs writes the pictures,
// RunLimited makes an unlimited reference for each program and input, and Element cuts one element
// out of that reference and out of each limited output for comparison. The reference has to come
// first, since each limited run is measured against it. The CPU-time test shares none of these
// helpers: it writes one heavy SVG and runs both programs on it directly.
std::uint32_t LoadBE32(const Bytes& b, std::size_t at) {
  // Each byte is widened before its shift, because a byte of 0x80 or more promoted to int and
  // shifted by 24 would not fit. There is no bounds check: the caller must have at + 3 inside the
  // buffer.
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
         std::uint32_t(b[at + 2]) << 8 | std::uint32_t(b[at + 3]);
}

// The bytes of element `type` of an icns file, or nothing.
std::optional<Bytes> Element(const Bytes& icns, const char (&type)[5]) {
  // The first 8 bytes are the file's own header, so the walk over the elements starts at 8.
  if (icns.size() < 8) return std::nullopt;
  // The parameter's size of 5 admits a four-character literal with its terminator, which type + 4
  // leaves out.
  const std::uint32_t wanted = LoadBE32(Bytes(type, type + 4), 0);
  for (std::size_t at = 8; at + 8 <= icns.size();) {
    const std::uint32_t length = LoadBE32(icns, at + 4);
    // An element's length includes its own 8-byte header. A length of 0 would keep the loop in
    // place for ever, and one past the end would read outside the buffer. Comparing with the bytes
    // left avoids adding to an untrusted length: at 8 in a 100-byte file, 92 passes and 93 does
    // not.
    if (length < 8 || length > icns.size() - at) return std::nullopt;
    if (LoadBE32(icns, at) == wanted)
      return Bytes(icns.begin() + std::ptrdiff_t(at + 8),
                   icns.begin() + std::ptrdiff_t(at + length));
    at += length;
  }
  return std::nullopt;
}

CommandResult RunLimited(const std::vector<std::string>& command, const fs::path& cwd,
                         long fileSizeKiB) {
  RunLimits limits;
  // Zero leaves the default limits; 20 KiB becomes 20480 bytes.
  if (fileSizeKiB > 0) limits.fileSizeLimit = std::uintmax_t(fileSizeKiB) * 1024;
  return runCommand(Limited(command, limits), cwd);
}

// One picture (gradients, hard edges, a fading half) in every format the
// tools read that can be made here.
std::vector<std::string> MakeInputs(const fs::path& dir) {
  // Alpha is 255 in the left half and climbs from 40 in the top row to 255 in the bottom row (40 +
  // 299 * 215 / 299) in the right half. JPEG and BMP are saved from an RGB copy without it.
  static const char* const kScript = R"(
import sys, os
from PIL import Image
out = sys.argv[1]
w = h = 300
im = Image.new('RGBA', (w, h))
px = im.load()
for y in range(h):
    for x in range(w):
        edge = 230 if (x // 10 + y // 10) % 2 else 30
        alpha = 255 if x < w // 2 else 40 + (y * 215) // (h - 1)
        px[x, y] = ((x * 255) // (w - 1), (y * 255) // (h - 1), edge, alpha)
im.save(os.path.join(out, 'in.png'))
im.convert('RGB').save(os.path.join(out, 'in.jpg'), quality=90)
im.save(os.path.join(out, 'in.gif'))
im.save(os.path.join(out, 'in.webp'), lossless=True)
im.save(os.path.join(out, 'in.tiff'))
im.convert('RGB').save(os.path.join(out, 'in.bmp'))
im.save(os.path.join(out, 'in.ico'), sizes=[(256, 256)])
im.resize((512, 512)).save(os.path.join(out, 'in.icns'))
circles = ''.join('<circle cx="%d" cy="%d" r="%d" fill="#%02x%02x%02x" opacity="0.7"/>'
                  % (40 + (i * 37) % 220, 40 + (i * 53) % 220, 10 + i % 30, i * 9 % 256,
                     i * 17 % 256, i * 29 % 256) for i in range(40))
open(os.path.join(out, 'in.svg'), 'w').write(
    '<svg xmlns="http://www.w3.org/2000/svg" width="300" height="300">'
    '<rect x="10" y="10" width="280" height="280" rx="40" fill="#2a6"/>' + circles + '</svg>')
)";
  // An ASSERT cannot be used in a function that returns a value, so a failed script still yields
  // the list, and the caller's unlimited run reports the missing input.
  const CommandResult made = runPython(kScript, {dir.string()});
  EXPECT_EQ(made.status, 0) << made.err;
  std::vector<std::string> inputs = {"in.png", "in.jpg", "in.gif",  "in.webp", "in.tiff",
                                     "in.bmp", "in.ico", "in.icns", "in.svg"};
  const std::string png = (dir / "in.png").string();
  // Formats that need an outside encoder join the list only when it is installed and succeeds, so
  // a machine without it tests fewer formats instead of failing.
  if (testing::haveProgram("heif-enc")) {
    if (runCommand({"heif-enc", "-q", "60", png, "-o", (dir / "in.heic").string()}).status == 0)
      inputs.push_back("in.heic");
    if (runCommand({"heif-enc", "-A", "-q", "60", png, "-o", (dir / "in.avif").string()}).status ==
        0)
      inputs.push_back("in.avif");
  }
  if (testing::haveProgram("opj_compress") &&
      runCommand({"opj_compress", "-i", png, "-o", (dir / "in.jp2").string()}).status == 0)
    inputs.push_back("in.jp2");
  return inputs;
}

TEST(ResourceLimits, AFileSizeLimitNeverGivesAnotherPicture) {
  if (!testing::havePillow()) GTEST_SKIP() << "Pillow is not installed";
  TempDir dir;
  const std::vector<std::string> inputs = MakeInputs(dir.path());
  ASSERT_GE(inputs.size(), 9u);
  const long limitsKiB[] = {20, 200, 1000, 5000};
  for (const std::string& tool : {std::string(GLYPHMINT_TOOL), std::string(GLYPHMINT_EMBLEM)}) {
    const bool emblem = tool == GLYPHMINT_EMBLEM;
    for (const std::string& input : inputs) {
      SCOPED_TRACE((emblem ? "emblem make " : "glyphmint ") + input);
      auto command = [&](const std::string& output) {
        return emblem ? std::vector<std::string>{tool, "make", input, output}
                      : std::vector<std::string>{tool, input, output};
      };
      // Program and limit are both part of the output name, as in in.png.e.icns and
      // in.png.20.g.icns, so no run can be judged by a file another run left.
      const std::string reference = input + (emblem ? ".e" : ".g") + ".icns";
      const CommandResult free = RunLimited(command(reference), dir.path(), 0);
      ASSERT_EQ(free.status, 0) << free.err;
      const std::optional<Bytes> expected = Element(testing::readFile(dir / reference), "ic09");
      ASSERT_TRUE(expected.has_value());
      for (const long limit : limitsKiB) {
        SCOPED_TRACE("ulimit -f " + std::to_string(limit));
        const std::string output =
            input + "." + std::to_string(limit) + (emblem ? ".e" : ".g") + ".icns";
        const CommandResult r = RunLimited(command(output), dir.path(), limit);
        ASSERT_TRUE(r.status == 0 || r.status == 73) << r.status << " " << r.err;
        if (r.status == 0) {
          const std::optional<Bytes> got = Element(testing::readFile(dir / output), "ic09");
          ASSERT_TRUE(got.has_value());
          EXPECT_TRUE(*got == *expected) << "another 512 element";
        } else {
          EXPECT_NE(r.err.find("could not be"), std::string::npos) << r.err;
        }
      }
    }
  }
}

// 10000 blurred circles: an ordinary-looking drawing that takes the renderer
// longer than its CPU time allows. Never a blank icon.
TEST(ResourceLimits, AnSvgBeyondTheRenderersCpuTimeFailsWithTheReason) {
  TempDir dir;
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" height=\"512\">"
      "<defs><filter id=\"b\"><feGaussianBlur stdDeviation=\"40\"/></filter></defs>";
  // Centres stay within 0 to 511 and radii within 20 to 79. The colour number runs from 100000 to
  // 999998, always six digits and so a valid hex colour: circle 1 gets #107919.
  for (int i = 0; i < 10000; ++i)
    svg += "<circle cx=\"" + std::to_string((i * 37) % 512) + "\" cy=\"" +
           std::to_string((i * 53) % 512) + "\" r=\"" + std::to_string(20 + i % 60) +
           "\" fill=\"#" + std::to_string(100000 + (i * 7919) % 899999) + "\" filter=\"url(#b)\"/>";
  svg += "</svg>";
  testing::writeFile(dir / "heavy.svg", svg);

  const CommandResult made =
      runCommand({GLYPHMINT_EMBLEM, "make", "heavy.svg", "e.icns"}, dir.path());
  EXPECT_EQ(made.status, 65) << made.err;
  // On a busy machine the wait for an answer may end before the CPU time.
  const std::string why =
      "emblem: Image 'heavy.svg' could not be read: the SVG decoder gave no picture: it ";
  // rfind from position 0 tests for a prefix. The newline in the pattern means the reason must end
  // its line, while further output may follow.
  EXPECT_TRUE(made.err.rfind(why + "ran out of its CPU time (5 s)\n", 0) == 0 ||
              made.err.rfind(why + "did not answer within 8 s\n", 0) == 0)
      << made.err;
  EXPECT_FALSE(fs::exists(dir / "e.icns"));

  // This program fails with the same status but gives only its general message, without the
  // renderer's reason, and here the whole of standard error must match.
  const CommandResult converted = runCommand({GLYPHMINT_TOOL, "heavy.svg", "g.icns"}, dir.path());
  EXPECT_EQ(converted.status, 65) << converted.err;
  EXPECT_EQ(converted.err, "glyphmint: Image 'heavy.svg' is not in a supported format\n");
  EXPECT_FALSE(fs::exists(dir / "g.icns"));
}

}  // namespace
}  // namespace glyphmint::cli_test

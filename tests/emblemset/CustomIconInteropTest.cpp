// What we write is read by a reader that is not ours: unar's lsar and unar
// take the `__MACOSX/._name` sidecars of a zip archive (as macOS's Archive
// Utility makes them) for the Finder information and resource fork of
// `name`, just as a Mac does with the same files on a FAT stick or an SMB
// share.
#include <gtest/gtest.h>

#include <sstream>

#include "emblemset/Emblemset.h"
#include "tests/files/CustomIconTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

// Zips the members given as "archive name=file path", lists the archive with
// `lsar -j`, and prints one line per resource fork that lsar found:
// name, type, creator, Finder flags, fork length.
constexpr char kZipAndList[] = R"(
import json, subprocess, sys, zipfile
archive = sys.argv[1]
with zipfile.ZipFile(archive, 'w') as z:
    for member in sys.argv[2:]:
        name, path = member.split('=', 1)
        z.write(path, name)
listing = json.loads(subprocess.run(['lsar', '-j', archive], check=True,
                                    capture_output=True).stdout)
for entry in listing['lsarContents']:
    if entry.get('XADIsResourceFork'):
        print(repr(entry['XADFileName']), entry.get('XADFileType', 0),
              entry.get('XADFileCreator', 0), entry.get('XADFinderFlags', 0),
              entry.get('MacDataLength', -1))
)";

struct ForkSeen {
  std::string name;
  std::uint64_t type = 0, creator = 0, flags = 0;
  long long forkLength = -1;
};

std::vector<ForkSeen> listForks(const fs::path& archive, const std::vector<std::string>& members) {
  std::vector<std::string> args = {archive.string()};
  args.insert(args.end(), members.begin(), members.end());
  const auto result = runPython(kZipAndList, args);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<ForkSeen> seen;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    // The name comes quoted by Python's repr: '...'.
    std::size_t close = line.rfind('\'');
    ForkSeen fork;
    fork.name = line.substr(1, close - 1);
    std::istringstream rest(line.substr(close + 1));
    rest >> fork.type >> fork.creator >> fork.flags >> fork.forkLength;
    seen.push_back(fork);
  }
  return seen;
}

bool haveUnar() {
  return runCommand({"lsar", "--version"}).status >= 0 &&
         runCommand({"unar", "--version"}).status >= 0 && runPython("import zipfile").status == 0;
}

TEST(CustomIconInterop, UnarSeesTheFinderFlagsTypeCreatorAndForkOfAFile) {
  if (!haveUnar()) GTEST_SKIP() << "lsar/unar (package unar) or python3 not available";
  TempDir dir;
  const Bytes icns = makeIcnsData(4, true);
  const fs::path file = dir / "Logo.icns";
  writeFile(file, icns);
  // A type and creator, as an icns file made on a Mac would have.
  writeFile(dir / "._Logo.icns",
            testing::makeSidecar({{9, testing::finderInfoBytes("icns", "icnC", 0x0100)}, {2, {}}}));
  ASSERT_TRUE(emblemsetOf(icns)->setAsCustomIconForFile(file.string(), true));
  const auto ours = sidecarOf(file);
  ASSERT_TRUE(ours);

  const fs::path archive = dir / "logo.zip";
  const auto forks = listForks(archive, {"Logo.icns=" + file.string(),
                                         "__MACOSX/._Logo.icns=" + (dir / "._Logo.icns").string()});
  ASSERT_EQ(forks.size(), 1u);
  EXPECT_EQ(forks[0].name, "Logo.icns");
  EXPECT_EQ(forks[0].type, fourCC("icns"));
  EXPECT_EQ(forks[0].creator, fourCC("icnC"));
  EXPECT_EQ(forks[0].flags, kHasCustomIcon);
  EXPECT_EQ(forks[0].forkLength, (long long)ours->resourceFork().size());

  // unar writes what it read as an AppleDouble file of its own; the fork and
  // the Finder information in it are ours, byte for byte.
  const fs::path out = dir / "out";
  const auto unpacked =
      runCommand({"unar", "-q", "-k", "hidden", "-o", out.string(), archive.string()});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_EQ(readFile(out / "Logo.icns"), icns);
  const auto theirs = sidecarOf(out / "Logo.icns");
  ASSERT_TRUE(theirs) << "unar wrote no ._Logo.icns";
  EXPECT_TRUE(std::ranges::equal(theirs->resourceFork(), ours->resourceFork()));
  EXPECT_EQ(theirs->finderInfo(), ours->finderInfo());
}

TEST(CustomIconInterop, UnarSeesTheInvisibleIconFileOfAFolder) {
  if (!haveUnar()) GTEST_SKIP() << "lsar/unar (package unar) or python3 not available";
  TempDir dir;
  const fs::path folder = dir / "Pictures";
  fs::create_directory(folder);
  ASSERT_TRUE(emblemsetOf(makeIcnsData(8))->setAsCustomIconForDirectory(folder.string()));
  const auto iconSidecar = sidecarOf(folder / "Icon\r");
  ASSERT_TRUE(iconSidecar);

  const auto forks = listForks(
      dir / "pictures.zip",
      {"Pictures/Icon\r=" + (folder / "Icon\r").string(),
       "__MACOSX/Pictures/._Icon\r=" + (folder / "._Icon\r").string(),
       "Pictures/=" + folder.string(), "__MACOSX/._Pictures=" + (dir / "._Pictures").string()});
  ASSERT_EQ(forks.size(), 2u);
  const ForkSeen* icon = nullptr;
  const ForkSeen* dirEntry = nullptr;
  for (const auto& f : forks) (f.name == "Pictures/Icon\\r" ? icon : dirEntry) = &f;
  ASSERT_TRUE(icon) << forks[0].name << " / " << forks[1].name;
  ASSERT_TRUE(dirEntry);
  EXPECT_EQ(icon->type, fourCC("icon"));
  EXPECT_EQ(icon->creator, fourCC("MACS"));
  EXPECT_EQ(icon->flags, kIsInvisible);
  EXPECT_EQ(icon->forkLength, (long long)iconSidecar->resourceFork().size());
  EXPECT_EQ(dirEntry->flags, kHasCustomIcon);
}

}  // namespace
}  // namespace glyphmint::testing

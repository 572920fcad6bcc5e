// A folder with its icon copied onto a FAT volume and back with mtools, as
// onto a stick that a Mac then reads: the folder icon file under the name a
// Mac uses there, its sidecar and the folder's own sidecar come back byte
// for byte. A carriage return cannot stand in a FAT name, so the native name
// does not make the trip.
#include <gtest/gtest.h>

#include <map>

#include "emblemset/Emblemset.h"
#include "platform/files/FolderIconFile.h"
#include "tests/files/CustomIconTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

// Every file under `root`, by its path from there, with its bytes.
std::map<std::string, Bytes> treeOf(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
    }
  }
  return files;
}

// mtools with a UTF-8 locale: in the C locale it writes every byte beyond
// ASCII as "_".
testing::CommandResult mtools(std::vector<std::string> args) {
  args.insert(args.begin(), {"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1"});
  return runCommand(args);
}

TEST(FatImageInterop, TheMappedIconFileAndBothSidecarsSurviveACopyOntoFatAndBack) {
  if (runCommand({"mformat", "--version"}).status < 0 ||
      runCommand({"mcopy", "--version"}).status < 0) {
    GTEST_SKIP() << "mtools not available";
  }
  const struct {
    FolderIconFileNaming naming;
    bool survives;
  } cases[] = {{FolderIconFileNaming::mapped, true}, {FolderIconFileNaming::native, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.survives ? "mapped name" : "native name");
    TempDir dir;
    const fs::path tree = dir / "tree";
    const fs::path folder = tree / "Pictures";
    fs::create_directories(folder);
    writeFile(folder / "photo.jpg", std::string("jpeg"));
    ASSERT_TRUE(emblemsetOf(makeIcnsData(4, true))
                    ->setAsCustomIconForDirectory(folder.string(), true, c.naming));
    const auto before = treeOf(tree);
    ASSERT_EQ(before.size(), 4u);  // photo, icon file, its sidecar, the folder's sidecar

    const std::string image = (dir / "fat.img").string();
    auto made = mtools({"mformat", "-C", "-i", image, "-f", "1440", "::"});
    ASSERT_EQ(made.status, 0) << made.err;
    // The folder and its sidecar, as the Finder copies them.
    mtools({"mcopy", "-s", "-i", image, folder.string(), (tree / "._Pictures").string(), "::/"});
    const fs::path back = dir / "back";
    fs::create_directory(back);
    auto fetched =
        mtools({"mcopy", "-s", "-n", "-i", image, "::/Pictures", "::/._Pictures", back.string()});
    ASSERT_EQ(fetched.status, 0) << fetched.err;

    const auto after = treeOf(back);
    if (c.survives) {
      EXPECT_EQ(after, before);
      EXPECT_EQ(FindFolderIconFile((back / "Pictures").string()),
                (back / "Pictures" / std::string(kMappedFolderIconFileName)).string());
    } else {
      EXPECT_EQ(FindFolderIconFile((back / "Pictures").string()), "");
    }
  }
}

}  // namespace
}  // namespace glyphmint::testing

// A folder's custom icon set or taken away either completely or not at all:
// whatever fails (an icon too big for a fork, a full disk, a folder that may
// not be written, a damaged sidecar, a run killed, any step of the change),
// the folder, its icon files and every sidecar are byte for byte as before.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <tuple>

#include "emblemset/Emblemset.h"
#include "platform/files/AtomicWriteFailure.h"
#include "platform/files/FolderIconFile.h"
#include "tests/files/CustomIconTestHelpers.h"
#include "tests/files/ServerCopyFixtures.h"
#include "tests/files/TmpfsVolume.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

// Everything under `root`: each entry's kind, a file's bytes, and every
// extended attribute.
using Tree = std::map<std::string, std::tuple<char, Bytes, std::map<std::string, Bytes>>>;

Tree treeOf(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      tree[name] = {'l', {}, attributesOf(entry.path())};
    } else if (entry.is_directory()) {
      tree[name] = {'d', {}, attributesOf(entry.path())};
    } else {
      tree[name] = {'f', readFile(entry.path()), attributesOf(entry.path())};
    }
  }
  return tree;
}

enum class OldIcon { none, sameName, otherName };

const char* nameOf(OldIcon old) {
  switch (old) {
    case OldIcon::none:
      return "no old icon";
    case OldIcon::sameName:
      return "old icon under the same name";
    case OldIcon::otherName:
      return "old icon under the other name";
  }
  return "";
}

// A volume holding the folder `d` (with its own file system for the rows
// that need one writable inside a read-only parent).
struct Scene {
  TempDir dir;
  fs::path volume = dir / "volume";
  fs::path folder = volume / "d";
  std::unique_ptr<TmpfsMount> volumeMount, folderMount;

  Scene(OldIcon old, bool mountVolume, bool mountFolder) {
    fs::create_directory(volume);
    if (mountVolume) volumeMount = std::make_unique<TmpfsMount>(volume, "2m");
    fs::create_directory(folder);
    if (mountFolder) folderMount = std::make_unique<TmpfsMount>(folder, "2m");
    writeFile(folder / "photo.jpg", std::string("jpeg"));
    if (old != OldIcon::none) {
      const auto naming =
          old == OldIcon::sameName ? FolderIconFileNaming::native : FolderIconFileNaming::mapped;
      EXPECT_TRUE(emblemsetOf(makeIcnsData(3, true))
                      ->setAsCustomIconForDirectory(folder.string(), true, naming));
      // The Finder has seen the folder since ("has been inited"), so that
      // a new icon changes the folder's own sidecar too.
      Bytes sidecar = readFile(volume / "._d");
      StoreBE16(sidecar.data() + 0x3A, std::uint16_t(testing::be16(sidecar, 0x3A) | 0x0100));
      writeFile(volume / "._d", sidecar);
    }
  }
  bool mounted() const {
    return (!volumeMount || volumeMount->mounted()) && (!folderMount || folderMount->mounted());
  }
};

struct Failure {
  const char* what;
  bool mountVolume = false, mountFolder = false;
  // Makes the scene fail; false when this machine cannot.
  std::function<bool(Scene&)> arrange = [](Scene&) { return true; };
  // Runs the operation the way this row needs; its result.
  std::function<bool(const std::function<bool()>&)> run = [](const std::function<bool()>& op) {
    return op();
  };
  bool killsTheRun = false;
};

bool killedInTheWindow(const std::function<bool()>& op) {
  const pid_t child = fork();
  if (child == 0) {
    ScopedFileGroupInterruption interrupted(0, true);
    _exit(op() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return false;
}

// The failures that both operations meet; `steps` is the number of changes
// the operation makes once its files are written.
std::vector<Failure> commonFailures(int steps) {
  std::vector<Failure> rows;
  rows.push_back({"full disk", true, false, [](Scene& s) {
                    FillUp(s.volume);
                    return true;
                  }});
  rows.push_back(
      {"read-only folder", true, false, [](Scene& s) { return s.volumeMount->makeReadOnly(); }});
  rows.push_back({"parent's sidecar cannot be written", true, true,
                  [](Scene& s) { return s.volumeMount->makeReadOnly(); }});
  rows.push_back({"unparsable folder sidecar", false, false, [](Scene& s) {
                    writeFile(s.volume / "._d", Bytes(40, 0));
                    return true;
                  }});
  Failure killed{"killed in the window"};
  killed.run = killedInTheWindow;
  killed.killsTheRun = true;
  rows.push_back(killed);
  for (int step = 1; step <= steps; ++step) {
    Failure failing{"a step of the change fails"};
    failing.run = [step](const std::function<bool()>& op) {
      ScopedFileGroupInterruption interrupted(step, false);
      return op();
    };
    rows.push_back(failing);
  }
  return rows;
}

void expectUnchanged(const Failure& row, OldIcon old, const std::function<bool(Scene&)>& op) {
  SCOPED_TRACE(::testing::Message() << row.what << ", " << nameOf(old));
  Scene scene(old, row.mountVolume, row.mountFolder);
  if (!scene.mounted()) {
    std::cout << "[ skipped  ] " << row.what << ": no small file system can be mounted here\n";
    return;
  }
  const Tree volumeBefore = treeOf(scene.volume);
  const bool hadIcon = Emblemset::hasCustomIcon(scene.folder.string());
  if (!row.arrange(scene)) {
    std::cout << "[ skipped  ] " << row.what << ": cannot be arranged here\n";
    return;
  }
  Tree before = treeOf(scene.volume);
  before.erase("filler");
  EXPECT_FALSE(row.run([&] { return op(scene); }));
  if (!row.killsTheRun) {
    EXPECT_FALSE(Emblemset::lastError().empty()) << "a failure says why";
  }
  Tree after = treeOf(scene.volume);
  after.erase("filler");
  EXPECT_EQ(after, before);
  if (before.count("._d") && volumeBefore.count("._d") &&
      before.at("._d") == volumeBefore.at("._d")) {
    EXPECT_EQ(Emblemset::hasCustomIcon(scene.folder.string()), hadIcon);
  }
}

TEST(CustomIconFolderFailures, AFailedSetLeavesTheFolderAsItWas) {
  const auto set = [](Scene& s) {
    return emblemsetOf(makeIcnsData(9))
        ->setAsCustomIconForDirectory(s.folder.string(), false, FolderIconFileNaming::native);
  };
  // The icon file's sidecar and the icon file are replaced, the other name's
  // file and sidecar go, the folder's flags change.
  std::vector<Failure> rows = commonFailures(5);
  rows.push_back({"icon over the fork limit"});
  for (const OldIcon old : {OldIcon::none, OldIcon::sameName, OldIcon::otherName}) {
    for (const Failure& row : rows) {
      if (std::string(row.what) == "icon over the fork limit") {
        expectUnchanged(row, old, [](Scene& s) {
          const Bytes big((std::size_t(17) << 20), 0x5A);
          return emblemsetOf(big)->setAsCustomIconForDirectory(s.folder.string());
        });
      } else {
        expectUnchanged(row, old, set);
      }
    }
  }
}

TEST(CustomIconFolderFailures, AFailedRemovalLeavesTheFolderAsItWas) {
  const auto remove = [](Scene& s) {
    return Emblemset::removeCustomIconFromDirectory(s.folder.string());
  };
  for (const OldIcon old : {OldIcon::sameName, OldIcon::otherName}) {
    // Both names' files and sidecars go, the folder's flags change.
    for (const Failure& row : commonFailures(5)) expectUnchanged(row, old, remove);
  }
}

// The icon a Mac would show for `folder`, or none.
std::optional<Bytes> shownIcon(const fs::path& folder) {
  if (!Emblemset::hasCustomIcon(folder.string())) return std::nullopt;
  return testing::resourceBytes(FindFolderIconFile(folder.string()), testing::kIcns,
                                testing::kCustomIcon);
}

// A run killed between two renames of the change can leave old files under
// hidden names, but the folder shows its old icon or its new one, never a
// claim of an icon that is not there.
TEST(CustomIconFolderFailures, ARunKilledAmongTheRenamesShowsTheOldIconOrTheNew) {
  const Bytes newIcon = makeIcnsData(9);
  struct Operation {
    const char* what;
    int steps;
    std::function<bool(Scene&)> run;
    bool sets;
  };
  const Operation operations[] = {
      {"set", 5,
       [&](Scene& s) {
         return emblemsetOf(newIcon)->setAsCustomIconForDirectory(s.folder.string(), false,
                                                                  FolderIconFileNaming::native);
       },
       true},
      {"remove", 5,
       [](Scene& s) { return Emblemset::removeCustomIconFromDirectory(s.folder.string()); }, false},
  };
  for (const Operation& operation : operations) {
    for (const OldIcon old : {OldIcon::none, OldIcon::sameName, OldIcon::otherName}) {
      for (int step = 1; step <= operation.steps; ++step) {
        SCOPED_TRACE(::testing::Message()
                     << operation.what << ", " << nameOf(old) << ", killed before change " << step);
        Scene scene(old, false, false);
        const std::optional<Bytes> before = shownIcon(scene.folder);
        const std::optional<Bytes> after =
            operation.sets ? std::optional<Bytes>(newIcon) : std::nullopt;
        EXPECT_FALSE(killedInTheWindow([&] { return operation.run(scene); }));
        const std::optional<Bytes> shown = shownIcon(scene.folder);
        EXPECT_TRUE(shown == before || shown == after);
      }
    }
  }
}

}  // namespace
}  // namespace glyphmint::testing

// The copies a file server keeps of an item's Finder information change
// with the item's sidecars or not at all. Whatever stops a set or a removal
// on a file or a folder (a step of the change failing, a full disk, a
// read-only folder, a run killed or terminated before the change), every
// file and every extended attribute is byte for byte as before; a
// termination signal that arrives during the change waits for its end, which
// then leaves what a run without the signal leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "emblemset/Emblemset.h"
#include "platform/files/AtomicWriteFailure.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/FolderIconFile.h"
#include "platform/files/ServerFinderInfo.h"
#include "tests/files/CustomIconTestHelpers.h"
#include "tests/files/ServerCopyFixtures.h"
#include "tests/files/TmpfsVolume.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

// One entry under a volume: its kind, a file's bytes and every extended
// attribute by name.
struct Entry {
  char kind = 'f';
  Bytes bytes;
  std::map<std::string, Bytes> attributes;
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

Tree treeOf(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (name == "filler") continue;
    Entry& e = tree[name];
    if (entry.is_symlink()) {
      e.kind = 'l';
    } else if (entry.is_directory()) {
      e.kind = 'd';
    } else {
      e.bytes = readFile(entry.path());
    }
    e.attributes = attributesOf(entry.path());
  }
  return tree;
}

struct Operation {
  const char* what;
  bool folder;
  bool sets;  // a set on an item without an icon, or a removal of one
  // The changes its file group makes: the sidecar, or a folder's four icon
  // files and its own sidecar, and the item's two server copies.
  int steps;
};

const Operation kOperations[] = {
    {"set on a file", false, true, 3},
    {"remove from a file", false, false, 3},
    {"set on a folder", true, true, 7},
    {"remove from a folder", true, false, 7},
};

bool run(const Operation& operation, const fs::path& item) {
  if (operation.folder) {
    return operation.sets ? emblemsetOf(makeIcnsData(9))
                                ->setAsCustomIconForDirectory(item.string(), false,
                                                              FolderIconFileNaming::native)
                          : Emblemset::removeCustomIconFromDirectory(item.string());
  }
  return operation.sets ? emblemsetOf(makeIcnsData(9))->setAsCustomIconForFile(item.string())
                        : Emblemset::removeCustomIconFromFile(item.string());
}

// A volume with one item that a server has seen: both kinds of server copy
// on it, holding what its sidecar holds (an item the Finder has placed in
// its window, so that no emptied sidecar is tidied away after a removal).
struct Scene {
  TempDir dir;
  fs::path volume = dir / "volume";
  fs::path item;
  std::unique_ptr<TmpfsMount> volumeMount;

  // `servedByServer`: the sidecar is one the server has rewritten, so that
  // a Mac is served the server's copy rather than the sidecar's Finder
  // information.
  Scene(const Operation& operation, bool mountVolume, bool servedByServer = false) {
    fs::create_directory(volume);
    if (mountVolume) volumeMount = std::make_unique<TmpfsMount>(volume);
    item = volume / (operation.folder ? "d" : "f.txt");
    if (operation.folder) {
      fs::create_directory(item);
      writeFile(item / "photo.jpg", std::string("jpeg"));
    } else {
      writeFile(item, std::string("text"));
    }
    Bytes served = operation.folder ? finderInfoBytes("\0\0\0\0", "\0\0\0\0", kHasBeenInited)
                                    : finderInfoBytes("TEXT", "ttxt", kHasBeenInited);
    if (!operation.sets) {
      const bool set = operation.folder
                           ? emblemsetOf(makeIcnsData(3))
                                 ->setAsCustomIconForDirectory(item.string(), false,
                                                               FolderIconFileNaming::native)
                           : emblemsetOf(makeIcnsData(3))->setAsCustomIconForFile(item.string());
      EXPECT_TRUE(set);
      const fs::path sidecar = AppleDoublePathFor(item.string());
      Bytes bytes = readFile(sidecar);
      StoreBE16(bytes.data() + 0x3A, std::uint16_t(be16(bytes, 0x3A) | kHasBeenInited));
      StoreBE32(bytes.data() + 0x3C, 0x00100020);  // its place in the window
      writeFile(sidecar, bytes);
      std::copy_n(bytes.begin() + 0x32, served.size(), served.begin());
    }
    setAttribute(item, kNetatalkMetadataAttribute, netatalkMetadata(served));
    setAttribute(item, kAfpInfoStreamAttribute, afpInfoStream(served));
    if (servedByServer) {
      const fs::path sidecar = AppleDoublePathFor(item.string());
      if (fs::exists(sidecar)) {
        Bytes bytes = readFile(sidecar);
        std::memcpy(bytes.data() + 8, "Netatalk        ", 16);
        writeFile(sidecar, bytes);
      } else {
        writeFile(sidecar, sambaRewrittenSidecar(served, {}));
      }
    }
  }
  bool mounted() const { return !volumeMount || volumeMount->mounted(); }
};

// How the run ended in a child process: its signal, or 0 when it exited.
int inAChild(const std::function<void()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

struct Failure {
  std::string what;
  bool mountVolume = false;
  std::function<bool(Scene&)> arrange = [](Scene&) { return true; };
  // Runs the operation as the row needs: false when it is seen to fail.
  std::function<bool(const std::function<bool()>&)> run;
};

std::vector<Failure> failures(int steps) {
  std::vector<Failure> rows;
  rows.push_back({"full disk", true,
                  [](Scene& s) {
                    FillUp(s.volume);
                    return true;
                  },
                  [](const std::function<bool()>& op) { return op(); }});
  rows.push_back({"read-only folder", true, [](Scene& s) { return s.volumeMount->makeReadOnly(); },
                  [](const std::function<bool()>& op) { return op(); }});
  for (int signalNumber : {SIGKILL, SIGTERM}) {
    rows.push_back({std::string(strsignal(signalNumber)) + " before the change", false,
                    [](Scene&) { return true; },
                    [signalNumber](const std::function<bool()>& op) {
                      const int ended = inAChild([&] {
                        if (signalNumber == SIGKILL) {
                          ScopedFileGroupInterruption killed(0, true);
                          (void)op();
                        } else {
                          ScopedFileGroupSignal terminated(0, SIGTERM);
                          (void)op();
                        }
                      });
                      EXPECT_EQ(ended, signalNumber);
                      return false;
                    }});
  }
  for (int step = 1; step <= steps; ++step) {
    rows.push_back({"change " + std::to_string(step) + " fails", false, [](Scene&) { return true; },
                    [step](const std::function<bool()>& op) {
                      ScopedFileGroupInterruption failing(step, false);
                      return op();
                    }});
  }
  return rows;
}

TEST(ServerCopyFailures, AFailedChangeLeavesEveryFileAndServerCopyAsItWas) {
  {
    TempDir probe;
    if (!userAttributesWork(probe.path())) GTEST_SKIP() << "no user extended attributes here";
  }
  for (const Operation& operation : kOperations) {
    for (const Failure& row : failures(operation.steps)) {
      SCOPED_TRACE(::testing::Message() << operation.what << ", " << row.what);
      Scene scene(operation, row.mountVolume);
      if (!scene.mounted()) {
        std::cout << "[ skipped  ] " << row.what << ": no small file system can be mounted here\n";
        continue;
      }
      if (!userAttributesWork(scene.volume)) {
        std::cout << "[ skipped  ] " << row.what << ": no user extended attributes there\n";
        continue;
      }
      if (!row.arrange(scene)) {
        std::cout << "[ skipped  ] " << row.what << ": cannot be arranged here\n";
        continue;
      }
      const Tree before = treeOf(scene.volume);
      ASSERT_EQ(before.at(scene.item.filename()).attributes.size(), 2u);
      EXPECT_FALSE(row.run([&] { return run(operation, scene.item); }));
      EXPECT_EQ(treeOf(scene.volume), before);
    }
  }
}

// A termination signal sent at any step of the change is held until the
// change is whole: the run then leaves what one without the signal leaves,
// sidecars and server copies in step. An unheld signal in the middle would
// leave a server claiming an icon the sidecar does not have, or the reverse.
TEST(ServerCopyFailures, ATerminationDuringTheChangeWaitsForItsEnd) {
  {
    TempDir probe;
    if (!userAttributesWork(probe.path())) GTEST_SKIP() << "no user extended attributes here";
  }
  for (const Operation& operation : kOperations) {
    Scene clean(operation, false);
    {
      // It makes no more changes than are tried here.
      ScopedFileGroupInterruption past(operation.steps + 1, false);
      ASSERT_TRUE(run(operation, clean.item)) << operation.what;
    }
    const Tree done = treeOf(clean.volume);
    // In step: both copies say what the sidecar says.
    const Entry& item = done.at(clean.item.filename());
    const AppleDoubleFinderInfo info = sidecarOf(clean.item)->finderInfo();
    const Bytes sidecarInfo(info.begin(), info.end());
    EXPECT_EQ(
        Bytes(item.attributes.at(kNetatalkMetadataAttribute).begin() + kNetatalkFinderInfoAt,
              item.attributes.at(kNetatalkMetadataAttribute).begin() + kNetatalkFinderInfoAt + 32),
        sidecarInfo);
    EXPECT_EQ(Bytes(item.attributes.at(kAfpInfoStreamAttribute).begin() + kStreamFinderInfoAt,
                    item.attributes.at(kAfpInfoStreamAttribute).begin() + kStreamFinderInfoAt + 32),
              sidecarInfo);
    EXPECT_EQ((be16(sidecarInfo, kFlagsInFinderInfo) & kHasCustomIcon) != 0, operation.sets);

    for (int step = 1; step <= operation.steps; ++step) {
      SCOPED_TRACE(::testing::Message() << operation.what << ", SIGTERM at change " << step);
      Scene scene(operation, false);
      const int ended = inAChild([&] {
        ScopedFileGroupSignal terminated(step, SIGTERM);
        (void)run(operation, scene.item);
      });
      EXPECT_EQ(ended, SIGTERM);
      EXPECT_EQ(treeOf(scene.volume), done);
    }
  }
}

// True when what a Mac is served for `item` says it has a custom icon.
bool claimsAnIcon(const fs::path& item) {
  const AppleDoubleFinderInfo served = ServedFinderInfo(item.string(), sidecarOf(item));
  return (LoadBE16(served.data() + kFlagsInFinderInfo) & kHasCustomIcon) != 0;
}

bool holdsAnIcon(const Operation& operation, const fs::path& item) {
  if (!operation.folder) return resourceBytes(item, kIcns, kCustomIcon).has_value();
  const std::string iconFile = FindFolderIconFile(item.string());
  return !iconFile.empty() && resourceBytes(iconFile, kIcns, kCustomIcon).has_value();
}

// A run killed between two changes of the group may leave a part of it, but
// the server's copy and the sidecar are changed in an order that never has
// a Mac served a custom-icon flag without the icon it stands for.
TEST(ServerCopyFailures, ARunKilledAtAnyChangeNeverClaimsAnIconThatIsNotThere) {
  {
    TempDir probe;
    if (!userAttributesWork(probe.path())) GTEST_SKIP() << "no user extended attributes here";
  }
  for (const Operation& operation : kOperations) {
    for (int step = 1; step <= operation.steps; ++step) {
      SCOPED_TRACE(::testing::Message() << operation.what << ", killed before change " << step);
      Scene scene(operation, false, true);
      EXPECT_EQ(claimsAnIcon(scene.item), !operation.sets);
      const int ended = inAChild([&] {
        ScopedFileGroupInterruption killed(step, true);
        (void)run(operation, scene.item);
      });
      EXPECT_EQ(ended, SIGKILL);
      if (claimsAnIcon(scene.item)) {
        EXPECT_TRUE(holdsAnIcon(operation, scene.item));
      }
    }
  }
}

// What the server writes to its copy in the middle of a change, from a
// signal handler that the change's seam raises before its first step.
std::string gServerItem;
Bytes gServerValue;
void serverWritesItsCopy(int) {
  lsetxattr(gServerItem.c_str(), kNetatalkMetadataAttribute, gServerValue.data(),
            gServerValue.size(), 0);
}

// A server that changes its copy after the change was planned keeps what it
// wrote: the change fails rather than write a value made from the old one.
TEST(ServerCopyFailures, ACopyTheServerChangedMeanwhileIsNotOverwritten) {
  {
    TempDir probe;
    if (!userAttributesWork(probe.path())) GTEST_SKIP() << "no user extended attributes here";
  }
  struct sigaction writes {};
  writes.sa_handler = serverWritesItsCopy;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &writes, &previous), 0);
  for (const Operation& operation : kOperations) {
    SCOPED_TRACE(operation.what);
    Scene scene(operation, false);
    gServerItem = scene.item.string();
    gServerValue = *attribute(scene.item, kNetatalkMetadataAttribute);
    gServerValue.back() ^= 0xFF;  // one of the server's own bytes
    Tree expected = treeOf(scene.volume);
    expected.at(scene.item.filename()).attributes.at(kNetatalkMetadataAttribute) = gServerValue;
    {
      ScopedFileGroupSignal serverWrites(0, SIGUSR1);
      EXPECT_FALSE(run(operation, scene.item));
    }
    EXPECT_NE(Emblemset::lastError().text.find("server's copy"), std::string::npos)
        << Emblemset::lastError().text;
    EXPECT_EQ(treeOf(scene.volume), expected);
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace glyphmint::testing

// An icon file and its sidecar as a pair: how often the custom-icon steps
// open and write the sidecar, a replaced file's old custom icon taken off
// (and nothing else of its sidecar), and sidecars too big for a fork left
// alone.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "emblemset/Emblemset.h"
#include "platform/files/FileManager.h"
#include "platform/files/ResourceManager.h"
#include "tests/files/CustomIconTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

// Counts, for one name in a folder, how often it is opened and how often a
// new file takes it (created, linked or renamed in: one whole write).
class NameWatch {
 public:
  NameWatch(const fs::path& folder, std::string name) : name_(std::move(name)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CREATE | IN_MOVED_TO);
  }
  ~NameWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool watching() const { return fd_ >= 0; }
  // Reads the events so far.
  void drain() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len && name_ == event->name) {
          if (event->mask & IN_OPEN) ++opens;
          if (event->mask & (IN_CREATE | IN_MOVED_TO)) ++writes;
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
  }
  int opens = 0;
  int writes = 0;

 private:
  std::string name_;
  int fd_ = -1;
};

class IconFilePair : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(CurResFile(), kResFileNotOpened); }
};

TEST_F(IconFilePair, SettingAnIconReadsAndWritesTheSidecarOnce) {
  struct Case {
    const char* what;
    bool olderIcon;
    bool sameIcon;
    int opens, writes;
  };
  const Case cases[] = {
      {"no sidecar yet", false, false, 0, 1},
      {"a sidecar with another icon", true, false, 1, 1},
      {"a sidecar with this very icon", true, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir / "out.icns";
    writeFile(file, "data");
    if (c.olderIcon) {
      ASSERT_TRUE(emblemsetOf(makeIcnsData(c.sameIcon ? 1 : 2))->setAsCustomIconForFile(file));
    }
    NameWatch watch(dir.path(), "._out.icns");
    ASSERT_TRUE(watch.watching());
    ASSERT_TRUE(emblemsetOf(makeIcnsData(1))->setAsCustomIconForFile(file));
    watch.drain();
    EXPECT_EQ(watch.opens, c.opens);
    EXPECT_EQ(watch.writes, c.writes);
    EXPECT_EQ(resourceBytes(file, kIcns, kCustomIcon), makeIcnsData(1));
  }
}

TEST_F(IconFilePair, AReplacedFileLosesAnIconOfItsOldPictureAndKeepsTheRestOfItsSidecar) {
  TempDir dir;
  const fs::path file = dir / "out.icns";
  writeFile(file, makeIcnsData(2));
  const Bytes oldIcon = makeIcnsData(2);
  const Bytes note = testing::bytesOf("a note of another program");
  writeFile(dir / "._out.icns",
            makeSidecar({{9, finderInfoBytes("icns", "GLYM", 0x0400 | 0x0010)},
                         {2, makeFork({{"icns", kCustomIcon, oldIcon},
                                       {"STR ", 128, note, std::string("note")}})}}));

  // The same picture again: its icon still shows it and stays.
  const FileSnapshot before = FileSnapshot::of(dir / "._out.icns");
  ASSERT_TRUE(emblemsetOf(makeIcnsData(2))->writeToFile(file));
  EXPECT_EQ(FileSnapshot::of(dir / "._out.icns"), before);

  ASSERT_TRUE(emblemsetOf(makeIcnsData(3))->writeToFile(file));
  EXPECT_EQ(readFile(file), makeIcnsData(3));
  auto resources = resourcesOf(file);
  EXPECT_EQ(countOf(resources, kIcns, kCustomIcon), 0u);
  EXPECT_EQ(resourceBytes(file, fourCC("STR "), 128), note);
  const auto info = finderInfoOf(file);
  EXPECT_EQ(info.finderFlags, 0x0010) << "only the custom-icon flags are cleared";
  EXPECT_EQ(info.fileType, fourCC("icns"));
  EXPECT_EQ(info.fileCreator, fourCC("GLYM"));
}

TEST_F(IconFilePair, ASidecarBiggerThanAForkCanBeIsLeftAsItWas) {
  struct Case {
    const char* what;
    std::size_t otherEntry;   // bytes of an entry that is not the fork
    std::size_t forkPadding;  // bytes of resource data beyond the icon
  };
  const Case cases[] = {
      {"a whole sidecar past the limit", std::size_t(512) << 20, 0},
      {"a fork past what its offsets address", 0, std::size_t(17) << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir / "out.icns";
    writeFile(file, "data");
    // The fork is stored as it stands, however big: its length is what is
    // judged, so it is written by hand rather than through the serialiser.
    Bytes fork = makeFork({{"icns", kCustomIcon, makeIcnsData(2)}});
    Bytes sidecar = makeSidecar({{9, finderInfoBytes("icns", "GLYM", 0x0400)}, {4, {}}, {2, fork}});
    // Entry 4 grows to `otherEntry` bytes (a hole in the file) and moves
    // the fork behind it; the fork entry's length grows by `forkPadding`.
    const std::size_t forkAt = testing::be32(sidecar, 26 + 24 + 4);
    StoreBE32(sidecar.data() + 26 + 12 + 8, std::uint32_t(c.otherEntry));
    StoreBE32(sidecar.data() + 26 + 24 + 4, std::uint32_t(forkAt + c.otherEntry));
    StoreBE32(sidecar.data() + 26 + 24 + 8, std::uint32_t(fork.size() + c.forkPadding));
    Bytes head(sidecar.begin(), sidecar.begin() + std::ptrdiff_t(forkAt));
    writeFile(dir / "._out.icns", head);
    {
      std::FILE* out = std::fopen((dir / "._out.icns").c_str(), "r+b");
      ASSERT_TRUE(out);
      std::fseek(out, long(forkAt + c.otherEntry), SEEK_SET);
      std::fwrite(fork.data(), 1, fork.size(), out);
      if (c.forkPadding) {
        std::fseek(out, long(c.forkPadding - 1), SEEK_CUR);
        std::fputc(0, out);
      }
      std::fclose(out);
    }
    struct stat before, after;
    ASSERT_EQ(stat((dir / "._out.icns").c_str(), &before), 0);

    EXPECT_FALSE(emblemsetOf(makeIcnsData(1))->setAsCustomIconForFile(file));
    ASSERT_EQ(stat((dir / "._out.icns").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  }
}

}  // namespace
}  // namespace glyphmint::testing

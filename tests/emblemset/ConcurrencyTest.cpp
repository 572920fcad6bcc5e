// Many threads of one program working on custom icons at once: each on a
// file of its own (all in one folder, so that their sidecars sit side by
// side) and all of them on one shared folder. Every step of a thread's own
// file must behave as if it ran alone, and the shared folder must only ever
// show a whole icon that one of them stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "emblemset/Emblemset.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/ResourceFork.h"
#include "platform/files/ResourceManager.h"
#include "tests/files/CustomIconTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 8;
constexpr int kRounds = 50;

// The custom icon stored in the sidecar of `item`, read without the library's
// locks: null when there is none. A sidecar that is there is always whole.
std::optional<Bytes> storedIcon(const fs::path& item, bool* sound) {
  std::optional<AppleDoubleFile> file;
  *sound = ReadAppleDouble(AppleDoublePathFor(item.string()), &file) == noErr;
  if (!file || !file->hasResourceFork()) return std::nullopt;
  ResourceForkContents contents;
  if (ParseResourceFork(file->resourceFork(), &contents) != ResourceForkStatus::kOk) {
    *sound = false;
    return std::nullopt;
  }
  ResourceEntry* icon = contents.find(kIcns, kCustomIcon);
  if (!icon) return std::nullopt;
  return Bytes(icon->data.bytes().begin(), icon->data.bytes().end());
}

bool noTemporaryFilesIn(const fs::path& folder) {
  const auto names = folderListing(folder);
  return std::none_of(names.begin(), names.end(),
                      [](const std::string& name) { return name.rfind(".glyphmint-", 0) == 0; });
}

TEST(Concurrency, ThreadsSetReadAndRemoveCustomIconsOnTheirFilesAndOneSharedFolder) {
  TempDir dir;
  const fs::path files = dir / "files";
  const fs::path shared = dir / "Shared";
  fs::create_directory(files);
  fs::create_directory(shared);

  std::vector<Bytes> pictures;
  for (int t = 0; t < kThreads; ++t) pictures.push_back(makeIcnsData(std::uint8_t(t + 1), t % 2));
  auto isOneOfThePictures = [&](const Bytes& icon) {
    return std::find(pictures.begin(), pictures.end(), icon) != pictures.end();
  };

  // Failures by step, told once at the end rather than by every round.
  std::mutex failuresGuard;
  std::map<std::string, int> failures;
  auto check = [&](bool ok, const char* step) {
    if (ok) return;
    const std::lock_guard<std::mutex> guard(failuresGuard);
    ++failures[step];
  };
  auto work = [&](int t) {
    const std::unique_ptr<Emblemset> set = emblemsetOf(pictures[std::size_t(t)]);
    const fs::path own = files / ("icon" + std::to_string(t) + ".icns");
    const std::string ownPath = own.string();
    for (int round = 0; round < kRounds; ++round) {
      check(set->writeToFile(ownPath), "writing the file");
      check(set->setAsCustomIconForFile(ownPath, round % 3 == 0), "setting its icon");
      check(Emblemset::hasCustomIcon(ownPath), "its icon there");
      const std::unique_ptr<Emblemset> shown = Emblemset::emblemsetWithIconOfFile(ownPath);
      check(shown && Bytes(shown->emblemsetData().bytes().begin(),
                           shown->emblemsetData().bytes().end()) == pictures[std::size_t(t)],
            "its icon read back");

      check(set->setAsCustomIconForDirectory(shared.string(), round % 2 == 0),
            "setting the shared folder's icon");
      bool sound = false;
      const std::optional<Bytes> sharedIcon = storedIcon(shared / "Icon\r", &sound);
      check(sound && (!sharedIcon || isOneOfThePictures(*sharedIcon)),
            "the shared folder's icon whole");
      (void)Emblemset::hasCustomIcon(shared.string());

      check(Emblemset::removeCustomIconFromFile(ownPath), "removing its icon");
      check(!Emblemset::hasCustomIcon(ownPath), "its icon gone");
      if (round % 2 == 1) {
        check(Emblemset::removeCustomIconFromDirectory(shared.string()),
              "removing the shared folder's icon");
      }
    }
    // No thread leaves a resource file open behind it.
    check(CurResFile() == kResFileNotOpened, "no resource file left open");
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);

  // Every file ended as its last step left it: written, its icon taken off.
  for (int t = 0; t < kThreads; ++t) {
    const fs::path own = files / ("icon" + std::to_string(t) + ".icns");
    EXPECT_EQ(testing::readFile(own), pictures[std::size_t(t)]);
    EXPECT_FALSE(Emblemset::hasCustomIcon(own.string()));
  }
  // Each thread removed the shared icon last: the folder's flags and icon
  // file agree that there is none.
  EXPECT_FALSE(Emblemset::hasCustomIcon(shared.string()));
  EXPECT_EQ(finderInfoOf(shared).finderFlags & kHasCustomIcon, 0);
  EXPECT_FALSE(fs::exists(shared / "Icon\r"));
  for (const fs::path& folder : {dir.path(), files, shared}) {
    EXPECT_TRUE(noTemporaryFilesIn(folder)) << folder;
  }
}

}  // namespace
}  // namespace glyphmint::testing

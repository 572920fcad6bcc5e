// Shared by the clipboard tests: a clipboard on an X server of the test's own
// with xclip as the other program, or the user's store in a private folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/scrap/Scrap.h"
#include "tests/support/DisplayServer.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::testing {

inline std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed = 1) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 generator(seed);
  for (auto& b : bytes) b = std::uint8_t(generator());
  return bytes;
}

inline std::vector<std::uint8_t> asBytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// The clipboard as the service sees it: each flavour in order.
struct SeenFlavor {
  ScrapFlavorType type;
  std::vector<std::uint8_t> bytes;
  bool operator==(const SeenFlavor&) const = default;
};

inline std::vector<ScrapFlavorType> listedFlavors() {
  ScrapRef scrap = nullptr;
  GetCurrentScrap(&scrap);
  std::uint32_t count = 0;
  GetScrapFlavorCount(scrap, &count);
  std::vector<ScrapFlavorInfo> infos(count);
  GetScrapFlavorInfoList(scrap, &count, infos.data());
  std::vector<ScrapFlavorType> types;
  for (std::uint32_t i = 0; i < count; ++i) types.push_back(infos[i].flavorType);
  return types;
}

// The data of one flavour; nullopt when the clipboard gives none.
inline std::optional<std::vector<std::uint8_t>> flavorData(ScrapFlavorType type) {
  ScrapRef scrap = nullptr;
  GetCurrentScrap(&scrap);
  std::int32_t size = 0;
  if (GetScrapFlavorSize(scrap, type, &size) != noErr) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::int32_t copied = size;
  if (GetScrapFlavorData(scrap, type, &copied, bytes.data()) != noErr || copied != size)
    return std::nullopt;
  return bytes;
}

// Empties the clipboard and puts `flavors` on it in order.
inline bool putFlavors(const std::vector<SeenFlavor>& flavors) {
  if (ClearCurrentScrap() != noErr) return false;
  ScrapRef scrap = nullptr;
  GetCurrentScrap(&scrap);
  for (const SeenFlavor& flavor : flavors)
    if (PutScrapFlavor(scrap, flavor.type, kScrapFlavorMaskNone, std::int32_t(flavor.bytes.size()),
                       flavor.bytes.data()) != noErr)
      return false;
  return true;
}

// A test on an Xvfb of its own. Every owner process that the clipboard
// started is ended with the test.
class OnX11Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveProgram("Xvfb") || !haveProgram("xclip"))
      GTEST_SKIP() << "Xvfb and xclip are needed (scripts/setup installs them)";
    becomeSubreaper();
    server_ = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
    display_ = std::make_unique<ScopedEnvironment>("DISPLAY", server_->display());
    ASSERT_EQ(ScrapBackendInUse(), ScrapBackend::kX11Selection);
  }

  void TearDown() override {
    for (pid_t pid : ScrapOwnerProcesses()) endProcess(pid);
    display_.reset();
    server_.reset();
  }

  // xclip reading the clipboard as `target`. xclip waits without end for an
  // answer, and an xclip that owns the clipboard answers no request while it
  // is sending a large value, so each run is bounded.
  CommandResult xclipOut(const std::string& target) {
    return runCommand({"timeout", "20", "xclip", "-selection", "clipboard", "-t", target, "-o"});
  }

  // xclip offering `bytes` as `target`, in the foreground until it is ended;
  // returns once it owns the clipboard.
  std::unique_ptr<BackgroundProcess> xclipIn(const std::string& target,
                                             const std::vector<std::uint8_t>& bytes) {
    const std::string input = (inputs_ / ("in-" + std::to_string(++inputCount_))).string();
    writeFile(input, bytes);
    auto process = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"},
        input);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // xclip lists its one target after TARGETS; our own owners list more.
      std::string listed =
          runCommand({"timeout", "2", "xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"})
              .out;
      while (!listed.empty() && listed.back() == '\n') listed.pop_back();
      if (listed == "TARGETS\n" + target) return process;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "xclip did not take the clipboard";
    return process;
  }

 private:
  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<ScopedEnvironment> display_;
  TempDir inputs_;
  int inputCount_ = 0;
};

// A test without a display, on a store in a private folder of its own.
class OnUserStore : public ::testing::Test {
 protected:
  OnUserStore()
      : display_("DISPLAY", std::nullopt), runtime_("XDG_RUNTIME_DIR", folder_.path().string()) {
    std::filesystem::permissions(folder_.path(), std::filesystem::perms::owner_all);
  }
  void SetUp() override { ASSERT_EQ(ScrapBackendInUse(), ScrapBackend::kUserStore); }
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path storeFile() const { return folder_.path() / "glyphmint-clipboard"; }

 private:
  TempDir folder_;
  ScopedEnvironment display_;
  ScopedEnvironment runtime_;
};

}  // namespace glyphmint::testing

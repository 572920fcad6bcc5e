// emblem rm: removing a custom icon succeeds whether or not there is one,
// twice too; a stray custom-icon flag without a fork is cleared; a sidecar
// left with nothing but its emptied entries goes, one holding anything that
// is not ours stays.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::cli_test {
namespace {

void PutBE(Bytes& b, std::uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
    b.push_back(std::uint8_t(value >> shift));
}

// A sidecar with the given entries (ID, data), laid out in order after the
// table, with `filler` as its writer's name.
Bytes Sidecar(const std::vector<std::pair<std::uint32_t, Bytes>>& entries,
              const std::string& filler = "Mac OS X        ") {
  Bytes b;
  PutBE(b, 0x00051607, 4);
  PutBE(b, 0x00020000, 4);
  b.insert(b.end(), filler.begin(), filler.end());
  PutBE(b, std::uint32_t(entries.size()), 2);
  std::uint32_t offset = std::uint32_t(26 + 12 * entries.size());
  for (const auto& [id, data] : entries) {
    PutBE(b, id, 4);
    PutBE(b, offset, 4);
    PutBE(b, std::uint32_t(data.size()), 4);
    offset += std::uint32_t(data.size());
  }
  for (const auto& entry : entries) b.insert(b.end(), entry.second.begin(), entry.second.end());
  return b;
}

// Finder information whose flags claim a custom icon (0x0400), type TEXT.
Bytes FinderInfoWithIconFlag() {
  Bytes info(32, 0);
  info[0] = 'T', info[1] = 'E', info[2] = 'X', info[3] = 'T';
  info[8] = 0x04;
  return info;
}

class Removal : public ::testing::Test {
 protected:
  CommandResult emblem(const std::vector<std::string>& args) {
    return cli_test::emblem(args, dir.path());
  }
  void SetUp() override {
    testing::writeFile(dir / "pic.svg",
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\">"
                       "<rect width=\"30\" height=\"30\" fill=\"#36c\"/></svg>");
  }
  TempDir dir;
};

TEST_F(Removal, SucceedsWithOrWithoutAnIconAndLeavesNoEmptiedSidecar) {
  struct Case {
    const char* name;
    bool folder;
    bool withIcon;
  } cases[] = {
      {"plain file", false, false},
      {"file with an icon", false, true},
      {"plain folder", true, false},
      {"folder with an icon", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string item = std::string(c.folder ? "folder-" : "file-") + (c.withIcon ? "i" : "n");
    if (c.folder)
      fs::create_directory(dir / item);
    else
      testing::writeFile(dir / item, std::string("contents\n"));
    if (c.withIcon) {
      ASSERT_EQ(emblem({"set", item, "pic.svg"}).status, 0);
    }
    for (int time = 1; time <= 2; ++time) {
      SCOPED_TRACE("removal " + std::to_string(time));
      const CommandResult r = emblem({"rm", item});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(fs::exists(dir / ("._" + item)));
      EXPECT_EQ(emblem({"test", item}).status, 1);
    }
  }
}

TEST_F(Removal, AStrayFlagIsClearedAndForeignBytesStay) {
  // Our own layout (Finder information, then an empty fork) with nothing in
  // it but the flag.
  Bytes flagOnly(32, 0);
  flagOnly[8] = 0x04;
  testing::writeFile(dir / "stray", std::string("x"));
  testing::writeFile(dir / "._stray", Sidecar({{9, flagOnly}, {2, {}}}));
  testing::writeFile(dir / "typed", std::string("x"));
  testing::writeFile(dir / "._typed", Sidecar({{9, FinderInfoWithIconFlag()}}));
  testing::writeFile(dir / "foreign", std::string("x"));
  const Bytes name = {'f', 'o', 'r', 'e', 'i', 'g', 'n'};
  testing::writeFile(dir / "._foreign", Sidecar({{3, name}, {9, FinderInfoWithIconFlag()}}));
  testing::writeFile(dir / "other", std::string("x"));
  testing::writeFile(dir / "._other", Sidecar({{9, FinderInfoWithIconFlag()}}, "Netatalk        "));

  for (const char* item : {"stray", "typed", "foreign", "other"}) {
    SCOPED_TRACE(item);
    const CommandResult r = emblem({"rm", item});
    EXPECT_EQ(r.status, 0) << r.err;
    const fs::path sidecar = dir / (std::string("._") + item);
    if (std::string(item) == "stray") {
      // Only our entry, emptied: nothing of it is left.
      EXPECT_FALSE(fs::exists(sidecar));
      continue;
    }
    ASSERT_TRUE(fs::exists(sidecar));
    const Bytes now = readFile(sidecar);
    // The flag is cleared, type and the foreign bytes kept.
    const std::string text(now.begin(), now.end());
    EXPECT_NE(text.find("TEXT"), std::string::npos);
    const std::size_t flags = text.find("TEXT") + 8;
    ASSERT_LT(flags + 1, now.size());
    EXPECT_EQ(now[flags] & 0x05, 0);
    if (std::string(item) == "foreign") {
      EXPECT_NE(text.find("foreign"), std::string::npos);
    }
    if (std::string(item) == "other") {
      EXPECT_EQ(text.substr(8, 8), "Netatalk");
    }
  }
}

}  // namespace
}  // namespace glyphmint::cli_test

/*
 * Checks two sets of pure text functions. File names, which may be any bytes, are turned into
 * UTF-16 and back without loss, with each undecodable byte carried as a lone low surrogate. Paths
 * are split, joined and made absolute by their text, so most of the items named here are never
 * created.
 */
#include <gtest/gtest.h>

#include "platform/files/PathUtilities.h"
#include "platform/files/UnicodeNames.h"
#include "tests/files/FilesTestHelpers.h"

namespace glyphmint::testing {
namespace {

// `units` is the expected count of UTF-16 units, not of bytes or characters: the accented case has
// five bytes and four units.
struct NameCase {
  const char* label;
  std::string name;
  std::size_t units;
};

TEST(UnicodeNames, CountsUnitsAndComesBackByteForByte) {
  // Each byte that is not part of valid UTF-8 costs one unit, so "x" and a two-byte fragment make
  // 3. The stray-byte literal is split because "b" is a hex digit and would be read as part of the
  // escape.
  const NameCase cases[] = {
      {"ascii", "Icon\r", 5},
      {"accented", "caf\xC3\xA9", 4},
      {"outside the BMP is a surrogate pair", "\xF0\x9F\x98\x80.icns", 7},
      {"stray byte",
       "a\xFF"
       "b",
       3},
      {"cut-short sequence", "x\xE2\x82", 3},
      {"overlong NUL", "\xC0\x80", 2},
      {"encoded surrogate", "\xED\xA0\x80", 3},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 4},
      {"lone continuation bytes", "\x80\xBF", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::u16string units = UTF16FromFileName(c.name);
    EXPECT_EQ(units.size(), c.units);
    EXPECT_EQ(UTF16Length(c.name), c.units);
    std::string back;
    ASSERT_TRUE(FileNameFromUTF16(units, &back));
    EXPECT_EQ(back, c.name);
  }
  EXPECT_EQ(UTF16FromFileName("caf\xC3\xA9"), u"caf\u00E9");
  // The escape is 0xDC00 plus the byte: 0xFF becomes 0xDCFF.
  EXPECT_EQ(UTF16FromFileName("a\xFF"), std::u16string(u"a") + char16_t(0xDCFF));
}

TEST(UnicodeNames, RefusesUnitsThatNoNameGives) {
  std::string name = "unchanged";
  // 0xDC41 would stand for the byte 0x41, which already converts to a plain "A"; taking it would
  // give one name two spellings.
  const std::u16string refused[] = {
      std::u16string(1, char16_t(0xD83D)),     // high surrogate alone
      std::u16string{char16_t(0xD83D), u'x'},  // high surrogate, no low one
      std::u16string(1, char16_t(0xDC41)),     // escape of an ASCII byte
      std::u16string(1, char16_t(0xDE00)),     // low surrogate outside the escapes
  };
  for (const auto& units : refused) EXPECT_FALSE(FileNameFromUTF16(units, &name));
  EXPECT_EQ(name, "unchanged");
}

TEST(PathUtilities, ComponentsAndJoins) {
  struct Case {
    const char* path;
    const char* last;
    const char* parent;
  } cases[] = {
      {"/a/b/c.icns", "c.icns", "/a/b"},
      {"/a", "a", "/"},
      {"/", "/", "/"},
      {"name", "name", ""},
      {"dir/name", "name", "dir"},
      {"dir/sub/", "sub", "dir"},
      {"//a//b", "b", "//a"},
      {"", "", ""},
  };
  // The root is its own last component and its own parent, and a trailing slash does not count as
  // an empty component.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LastPathComponent(c.path), c.last);
    EXPECT_EQ(DeletingLastPathComponent(c.path), c.parent);
  }
  EXPECT_EQ(AppendingPathComponent("/a", "b"), "/a/b");
  EXPECT_EQ(AppendingPathComponent("/a/", "b"), "/a/b");
  EXPECT_EQ(AppendingPathComponent("/", "b"), "/b");
  EXPECT_EQ(AppendingPathComponent("", "b"), "b");
  EXPECT_EQ(AppendingPathComponent("/a", ""), "/a");
  EXPECT_EQ(AppendingPathComponent("/a", "Icon\r"), "/a/Icon\r");
  EXPECT_TRUE(IsAbsolutePath("/x"));
  EXPECT_FALSE(IsAbsolutePath("x/y"));
  EXPECT_FALSE(IsAbsolutePath(""));
}

TEST(PathUtilities, AbsoluteNormalPathResolvesAgainstTheCurrentFolder) {
  TempDir dir;
  std::string base = std::filesystem::canonical(dir.path()).string();
  ScopedCurrentDirectory cwd(base);
  EXPECT_EQ(CurrentDirectoryPath(), base);
  EXPECT_EQ(AbsoluteNormalPath("x.icns"), base + "/x.icns");
  // No folder "a" exists, so ".." is taken away by text alone, without asking the disk.
  EXPECT_EQ(AbsoluteNormalPath("./a/../b/"), base + "/b");
  EXPECT_EQ(AbsoluteNormalPath("/p//q/./r/.."), "/p/q");
  EXPECT_EQ(AbsoluteNormalPath("/.."), "/");
  // An empty path stays empty and does not become the current folder.
  EXPECT_EQ(AbsoluteNormalPath(""), "");
}

}  // namespace
}  // namespace glyphmint::testing

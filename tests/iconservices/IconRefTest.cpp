// Icon references: counted, given back as icns data, and found for the
// system's icon types.
#include <gtest/gtest.h>

#include "platform/iconservices/IconRefRecord.h"

namespace glyphmint {
namespace {

Handle handleOf(std::vector<std::uint8_t> bytes) { return NewHandleWithBytes(bytes); }

TEST(IconRefs, LiveUntilTheLastCountIsGivenUp) {
  // The count covers the whole process, so the test compares with its starting value and not with
  // zero.
  const std::size_t before = LiveIconRefCount();
  // The smallest icns data: the type and a total length of 8, which is the header alone, with no
  // elements.
  IconRef ref = NewIcnsIconRef(handleOf({'i', 'c', 'n', 's', 0, 0, 0, 8}));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(LiveIconRefCount(), before + 1);
  EXPECT_EQ(AcquireIconRef(ref), noErr);
  // Creation gave one count and AcquireIconRef a second, so this release leaves the reference
  // alive and the next one ends it.
  EXPECT_EQ(ReleaseIconRef(ref), noErr);
  EXPECT_EQ(LiveIconRefCount(), before + 1);
  EXPECT_EQ(ReleaseIconRef(ref), noErr);
  EXPECT_EQ(LiveIconRefCount(), before);
  EXPECT_EQ(ReleaseIconRef(nullptr), invalidIconRefErr);
  EXPECT_EQ(AcquireIconRef(nullptr), invalidIconRefErr);
}

TEST(IconRefs, GiveTheirIcnsDataAsACopy) {
  const std::vector<std::uint8_t> bytes = {'i', 'c', 'n', 's', 0, 0, 0, 8};
  IconRef ref = NewIcnsIconRef(handleOf(bytes));
  ASSERT_NE(ref, nullptr);
  Handle first, second;
  ASSERT_EQ(IconRefToEmblemset(ref, kSelectorAllAvailableData, &first), noErr);
  ASSERT_EQ(IconRefToEmblemset(ref, kSelectorAllAvailableData, &second), noErr);
  // Different addresses show that each call hands out its own block, so changing one result cannot
  // alter the other.
  EXPECT_NE(first.data(), second.data());
  EXPECT_EQ(std::vector<std::uint8_t>(first.bytes().begin(), first.bytes().end()), bytes);
  ReleaseIconRef(ref);
  EXPECT_EQ(IconRefToEmblemset(nullptr, kSelectorAllAvailableData, &first), invalidIconRefErr);
}

TEST(IconRefs, ThemedIconsNeedTheInstalledBuilder) {
  ThemeIconFile file;
  file.path = "/nonexistent.png";
  IconRef ref = NewThemedIconRef({file});
  ASSERT_NE(ref, nullptr);
  Handle icns;
  // The builder is shared by the whole process, so it is cleared first to get the state in which
  // none is installed.
  SetThemedIconBuilder(nullptr);
  EXPECT_EQ(IconRefToEmblemset(ref, kSelectorAllAvailableData, &icns), noIconDataAvailableErr);
  SetThemedIconBuilder([](std::span<const ThemeIconFile> files, Handle* out) -> OSErr {
    // The builder answers only if it is given exactly the file stored in the reference, so noErr
    // below also proves that the list arrives unchanged. The path names no real picture and is
    // only compared.
    if (files.size() != 1 || files[0].path != "/nonexistent.png") return paramErr;
    *out = NewHandleWithBytes(std::vector<std::uint8_t>{'i', 'c', 'n', 's', 0, 0, 0, 8});
    return noErr;
  });
  EXPECT_EQ(IconRefToEmblemset(ref, kSelectorAllAvailableData, &icns), noErr);
  EXPECT_EQ(icns.size(), 8u);
  // Taken out again so that later tests in this process do not meet this builder.
  SetThemedIconBuilder(nullptr);
  ReleaseIconRef(ref);
}

TEST(SystemIcons, OnlyTheSystemCreatorOnTheSystemDiskWithAKnownType) {
  const std::size_t before = LiveIconRefCount();
  IconRef ref = nullptr;
  // The first three calls each spoil one part of the request: the type, the creator, then the
  // disk. The fourth asks for a known icon but gives nowhere to put it.
  EXPECT_EQ(GetIconRef(kOnSystemDisk, fourCC("macs"), fourCC("zzzz"), &ref), noSuchIconErr);
  EXPECT_EQ(GetIconRef(kOnSystemDisk, fourCC("ttxt"), fourCC("fldr"), &ref), noSuchIconErr);
  EXPECT_EQ(GetIconRef(-1, fourCC("macs"), fourCC("fldr"), &ref), noSuchIconErr);
  EXPECT_EQ(GetIconRef(kOnSystemDisk, fourCC("macs"), fourCC("fldr"), nullptr), paramErr);
  // Refused requests must leave the output as it was and create no reference.
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(LiveIconRefCount(), before);
}

}  // namespace
}  // namespace glyphmint

// Flavour types and X11 target names: every type goes out and comes back as
// it was, and names of other programs get types that no real flavour has.
#include <gtest/gtest.h>

#include "platform/scrap/FlavorTargets.h"

namespace glyphmint {
namespace {

TEST(FlavorTargets, EveryTypeComesBackFromItsTargetName) {
  struct Case {
    ScrapFlavorType type;
    const char* target;
  };
  // Types without a name of their own go out as eight lower-case hex digits, leading zeros
  // included: 'abcd' has the bytes 61 62 63 64, and 1 becomes 00000001.
  for (const Case& c : {Case{fourCC("icns"), "image/x-icns"}, Case{fourCC("PNGf"), "image/png"},
                        Case{fourCC("utf8"), "UTF8_STRING"}, Case{fourCC("TEXT"), "STRING"},
                        Case{fourCC("abcd"), "application/x-mac-flavor-61626364"},
                        Case{0x00000001, "application/x-mac-flavor-00000001"},
                        Case{0xFFFFFFFF, "application/x-mac-flavor-ffffffff"}}) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(TargetNameForFlavor(c.type), c.target);
    EXPECT_EQ(FlavorForTargetName(c.target), c.type);
  }
}

TEST(FlavorTargets, OtherNamesOfAFlavourAreAcceptedWhenReading) {
  // Reading accepts more names than writing uses. TEXT goes out as STRING, so text/plain does not
  // come back as the same name.
  EXPECT_EQ(FlavorForTargetName("text/plain;charset=utf-8"), fourCC("utf8"));
  EXPECT_EQ(FlavorForTargetName("text/plain"), fourCC("TEXT"));
}

TEST(FlavorTargets, TheSelectionsOwnTargetsAreNoFlavours) {
  for (const char* target : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"})
    EXPECT_EQ(FlavorForTargetName(target), std::nullopt) << target;
}

TEST(FlavorTargets, UnknownNamesGetDistinctTypesThatNoFourCharactersSpell) {
  std::vector<ScrapFlavorType> seen;
  // Some of these nearly match the hex form: four digits, a G among the digits, ten digits. They
  // must count as unknown names and not be decoded in part.
  for (const char* target :
       {"text/x-moz-url", "chromium/x-web-custom-data", "application/x-mac-flavor-6162",
        "application/x-mac-flavor-6162636G", "application/x-mac-flavor-61626364ff", ""}) {
    SCOPED_TRACE(target);
    const auto type = FlavorForTargetName(target);
    ASSERT_TRUE(type);
    // A zero top byte keeps these types apart from codes of four printable characters. The same
    // name has to give the same type on the next lookup.
    EXPECT_EQ(*type >> 24, 0u);
    EXPECT_EQ(FlavorForTargetName(target), type);
    for (ScrapFlavorType other : seen) EXPECT_NE(*type, other);
    seen.push_back(*type);
  }
}

}  // namespace
}  // namespace glyphmint

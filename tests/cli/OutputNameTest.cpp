// The output name derived from the input's name, and the .icns suffix.
#include <gtest/gtest.h>

#include <utility>

#include "cli/OutputName.h"

namespace glyphmint {
namespace {

// Checks two string functions, one through a table of inputs and expected names, the other through
// direct calls on names with and without the suffix.
TEST(OutputName, DerivedFromTheLastComponentCutAtTheLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"some/dir/photo.jpg", "photo"},
      {"archive.tar.gz", "archive.tar"},
      {"a.b/c", "c"},
      {".hidden", ""},
      {"photo.", "photo"},
      {"dir/", ""},
      {"plain", "plain"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(cli::DeriveOutputName(input), expected) << input;
  EXPECT_EQ(cli::OutputPathFor("out"), "out.icns");
  EXPECT_EQ(cli::OutputPathFor("out.icns"), "out.icns");
  // The suffix match is case-sensitive, so ".ICNS" gets a second suffix.
  EXPECT_EQ(cli::OutputPathFor("out.ICNS"), "out.ICNS.icns");
  EXPECT_EQ(cli::OutputPathFor(""), ".icns");
  // A bare suffix already counts as one.
  EXPECT_EQ(cli::OutputPathFor(".icns"), ".icns");
}

}  // namespace
}  // namespace glyphmint

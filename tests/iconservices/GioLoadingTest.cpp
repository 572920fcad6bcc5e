// GIO is opened when icon services first need it, never linked: the
// image-to-icns run never maps it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/iconservices/GioLibrary.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;

// Looks through the kernel's list of files mapped into this process. The slash in front ties the
// match to the start of a file name.
bool mapsGio() {
  std::ifstream in("/proc/self/maps");
  std::stringstream maps;
  maps << in.rdbuf();
  return maps.str().find("/libgio-2.0") != std::string::npos;
}

TEST(GioLoading, TheConverterNeitherLinksNorOpensIt) {
  const fs::path tool = fs::path(GLYPHMINT_BINARY_DIR) / "cli" / "glyphmint";
  if (!fs::exists(tool)) GTEST_SKIP() << "the tool is not built";
  const fs::path picture = "/usr/share/icons/Adwaita/48x48/places/folder.png";
  if (!fs::exists(picture)) GTEST_SKIP() << "adwaita-icon-theme is not installed";
  testing::TempDir dir;
  fs::copy_file(picture, dir / "folder.png");

  const auto needed = testing::runCommand({"readelf", "-d", tool.string()});
  // The check of linked libraries is left out when readelf cannot be run; the run below still
  // covers both linking and opening.
  if (needed.status == 0) {
    EXPECT_EQ(needed.out.find("libgio"), std::string::npos);
  }
  // The dynamic loader names every library it opens.
  const auto run =
      testing::runCommand({"env", "LD_DEBUG=files", tool.string(), "folder.png"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // The listing comes on standard error. Finding a library that is expected there proves the
  // listing exists; without it the next check would pass on empty text.
  ASSERT_NE(run.err.find("libpng16"), std::string::npos) << "LD_DEBUG gave no listing";
  EXPECT_EQ(run.err.find("libgio-2.0"), std::string::npos);
}

TEST(GioLoading, IsOpenedOnFirstUse) {
  // Mappings belong to the whole process, so the state before first use can be seen only if
  // nothing has opened GIO yet. This must come before Available(), which opens it.
  if (mapsGio()) GTEST_SKIP() << "another test has opened GIO already";
  if (!gio::Available()) GTEST_SKIP() << gio::kLibraryName << " is not installed";
  EXPECT_TRUE(mapsGio());
}

}  // namespace
}  // namespace glyphmint

// Icns files read as they are, and everything else refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/iconservices/IconServices.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::readFile;
using testing::writeFile;

void putBE32(Bytes& bytes, std::uint32_t value) {
  // Writes the highest byte first, as icns lengths need: 0x112 becomes 00 00 01 12.
  for (int shift : {24, 16, 8, 0}) bytes.push_back(std::uint8_t(value >> shift));
}

// Icns data of elements (type, data), with a correct total length.
Bytes icnsOf(const std::vector<std::pair<std::string, Bytes>>& elements) {
  // Each type must have four characters, because the lengths count exactly 8 bytes for type and
  // length. An element with 10 bytes of data gets length 18, and a file with only that element
  // gets 26.
  Bytes body;
  for (const auto& [type, data] : elements) {
    body.insert(body.end(), type.begin(), type.end());
    putBE32(body, std::uint32_t(data.size() + 8));
    body.insert(body.end(), data.begin(), data.end());
  }
  Bytes icns = {'i', 'c', 'n', 's'};
  putBE32(icns, std::uint32_t(body.size() + 8));
  icns.insert(icns.end(), body.begin(), body.end());
  return icns;
}

OSStatus readIcon(const fs::path& path, Handle* icns) {
  FSRef ref;
  // Any failure to make the reference is reported as fnfErr, so callers see a refusal whether it
  // comes from this step or from the reading.
  if (FSPathMakeRef(path.string(), &ref) != noErr) return fnfErr;
  return ReadIconFromFSRef(ref, icns);
}

TEST(ReadIconFromFSRef, GivesTheBytesOfEveryIcnsFileAsTheyAre) {
  testing::TempDir dir;
  // Element types that real files hold besides the twelve we write, and a
  // table of contents; none of them is looked into.
  const Bytes made = icnsOf({{"TOC ", Bytes(16, 0)},
                             {"ic10", Bytes(40, 7)},
                             {"icnV", {0x42, 0xC8, 0, 0}},
                             {"name", {'x'}},
                             {"info", Bytes(3, 1)}});
  writeFile(dir / "made.icns", made);
  std::vector<fs::path> files = {dir / "made.icns"};
  // The samples go through the same comparison as the made file, byte for byte against what is on
  // disk.
  for (const auto& entry : fs::directory_iterator(testing::testDataPath("samples/icns")))
    files.push_back(entry.path());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    Handle icns;
    ASSERT_EQ(readIcon(file, &icns), noErr);
    const Bytes bytes(icns.bytes().begin(), icns.bytes().end());
    EXPECT_EQ(bytes, readFile(file));
  }
}

TEST(ReadIconFromFSRef, RefusesWhatIsNotIcnsData) {
  testing::TempDir dir;
  Bytes wrongLength = icnsOf({{"is32", Bytes(10, 1)}});
  // Byte 7 is the lowest byte of the total length: 26 becomes 27, while the file still has 26
  // bytes.
  wrongLength[7] += 1;
  Bytes elementPastTheEnd = icnsOf({{"is32", Bytes(10, 1)}});
  // Bytes 12 to 15 hold the element's length. It changes from 18 to 64, though only 18 bytes
  // follow the file header; the total stays correct, so only a look at the elements can find this.
  elementPastTheEnd[15] = 0x40;
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Each case makes its own kind of file system object at the path it is given. The text case
  // begins with "icns", so the opening type alone cannot be what refuses it.
  const struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"empty file", [](const fs::path& p) { writeFile(p, std::string()); }},
      {"text", [](const fs::path& p) { writeFile(p, std::string("icns but not really")); }},
      {"a PNG", [&](const fs::path& p) { writeFile(p, png); }},
      {"total length off by one", [&](const fs::path& p) { writeFile(p, wrongLength); }},
      {"an element reaching past the end",
       [&](const fs::path& p) { writeFile(p, elementPastTheEnd); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a FIFO (must not block)", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"beyond the size limit",
       [](const fs::path& p) {
         writeFile(p, icnsOf({{"ic10", Bytes(8, 0)}}));
         // Growing the file fills it with zeros up to one byte past the limit, without the test
         // having to hold that much in memory.
         fs::resize_file(p, kMaxIcnsFileBytes + 1);
       }},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = dir / ("case" + std::to_string(number++));
    c.make(path);
    // Starts with a size of 3 so that a handle emptied or replaced by a failed read would show.
    Handle icns = NewHandle(3);
    EXPECT_NE(readIcon(path, &icns), noErr);
    EXPECT_EQ(icns.size(), 3u) << "the output is changed only on success";
  }
}

TEST(ReadIconFromFSRef, NoticesAFileReplacedSinceItsReferenceWasMade) {
  testing::TempDir dir;
  writeFile(dir / "a.icns", icnsOf({{"ic10", Bytes(8, 0)}}));
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef((dir / "a.icns").string(), &ref), noErr);
  // The new file exists before the old one goes, so it cannot reuse its inode.
  writeFile(dir / "other", icnsOf({{"ic10", Bytes(8, 1)}}));
  // The path still leads to a valid icns file, but to a different one from that in the reference,
  // so the path alone is not enough to accept it.
  fs::rename(dir / "other", dir / "a.icns");
  Handle icns;
  EXPECT_EQ(ReadIconFromFSRef(ref, &icns), fnfErr);
  // The handle was empty before the call and must remain so after the failure.
  EXPECT_FALSE(icns);
}

}  // namespace
}  // namespace glyphmint

// The info element's property list as text: binary lists as Python's
// plistlib writes them read back to the same values, and damaged ones are
// refused without reading outside the bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/icons/PropertyListText.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

// The values are chosen for their encodings: a character outside the 16-bit range, a negative
// number, one too big for 32 bits, nested lists, and text that XML has to escape. The doubled
// backslashes leave the escapes for Python to read.
std::vector<std::uint8_t> BinaryPlist(const testing::TempDir& dir) {
  const auto path = dir / "info.plist";
  auto r = testing::runPython(
      "import plistlib, sys, datetime\n"
      "value = {'name': 'Ic\\u00f4ne \\U0001F600', 'count': -7, 'big': 2**40, 'ok': True,\n"
      "         'no': False, 'ratio': 0.5, 'blob': b'\\x00\\xff',\n"
      "         'list': ['a', 1, ['nested']], 'tags': '<&>',\n"
      "         'when': datetime.datetime(2024, 2, 29, 12, 30, 5)}\n"
      "open(sys.argv[1], 'wb').write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))\n",
      {path.string()});
  // ASSERT_EQ can't be used in a function that returns a value, so callers check for empty bytes
  // themselves.
  EXPECT_EQ(r.status, 0) << r.err;
  return testing::readFile(path);
}

TEST(PropertyListText, BinaryListsReadBackToTheirValues) {
  testing::TempDir dir;
  const auto bytes = BinaryPlist(dir);
  ASSERT_FALSE(bytes.empty());
  std::string text;
  ASSERT_TRUE(PropertyListAsText(bytes, &text));
  testing::writeFile(dir / "info.xml", text);
  // Python compares with the same dictionary that BinaryPlist wrote, so a value changed there must
  // be changed here too.
  auto r = testing::runPython(
      "import plistlib, sys, datetime\n"
      "d = plistlib.loads(open(sys.argv[1], 'rb').read())\n"
      "assert d == {'name': 'Ic\\u00f4ne \\U0001F600', 'count': -7, 'big': 2**40, 'ok': True,\n"
      "             'no': False, 'ratio': 0.5, 'blob': b'\\x00\\xff',\n"
      "             'list': ['a', 1, ['nested']], 'tags': '<&>',\n"
      "             'when': datetime.datetime(2024, 2, 29, 12, 30, 5)}, d\n",
      {(dir / "info.xml").string()});
  EXPECT_EQ(r.status, 0) << r.err << text;

  // Text that is XML already is passed on, with its two closing newlines reduced to one.
  const std::string xml = "<?xml version=\"1.0\"?><plist><string>x</string></plist>\n\n";
  ASSERT_TRUE(
      PropertyListAsText({reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()}, &text));
  EXPECT_EQ(text, "<?xml version=\"1.0\"?><plist><string>x</string></plist>\n");
  const std::uint8_t junk[] = {'b', 'p', 'l', 'i', 's', 't'};
  // `text` still holds the XML from the call before, so the check after this one shows that a
  // refusal clears it.
  EXPECT_FALSE(PropertyListAsText(junk, &text));
  EXPECT_TRUE(text.empty());
}

// Every shorter prefix and every byte changed: refused, or text that ends
// as a property list does (the sanitizer build sees any read outside).
TEST(PropertyListText, DamagedBinaryListsAreRefusedOrReadWithinTheirBytes) {
  testing::TempDir dir;
  const auto bytes = BinaryPlist(dir);
  ASSERT_FALSE(bytes.empty());
  std::string text;
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    // A vector of just this size, so that a read past the cut leaves the allocation and the
    // sanitizers notice.
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(size));
    if (PropertyListAsText(cut, &text)) {
      // "</plist>\n" is 9 characters. With a shorter text the position would wrap round and substr
      // would throw, which fails the test as well.
      EXPECT_EQ(text.substr(text.size() - 9), "</plist>\n");
    }
  }
  // Leaves the 8 bytes of the "bplist00" signature alone, so that the changed bytes still look
  // like a binary list.
  for (std::size_t at = 8; at < bytes.size(); ++at) {
    for (std::uint8_t value : {std::uint8_t(0x00), std::uint8_t(0xFF), std::uint8_t(0x0F),
                               std::uint8_t(0xDF), std::uint8_t(0xAF)}) {
      // A fresh copy each time, so that no more than one byte differs from the good list.
      std::vector<std::uint8_t> changed = bytes;
      changed[at] = value;
      if (PropertyListAsText(changed, &text)) {
        EXPECT_EQ(text.substr(text.size() - 9), "</plist>\n");
      }
    }
  }
}

}  // namespace
}  // namespace glyphmint

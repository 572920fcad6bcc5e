/*
 * Tests a run-length code that packs one colour channel at a time. A control byte below 0x80
 * announces 1 to 128 literal bytes, and one from 0x80 up repeats the byte after it 3 to 130 times.
 * Pack and Unpack wrap the code under test for single channels; their results are held against
 * fixed byte strings, against the simple ReferencePack and against the original channel. Further
 * tests cover interleaved pixels, malformed input, and LengthenPackedData, which makes packed data
 * a byte or two longer without changing what it unpacks to.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/icons/RunLengthPacking.h"

namespace glyphmint {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The 16 bytes beyond the bound give a packer that overshoots a little room to do so, and the
// check on n then reports it. The result is cut to the returned length.
Bytes Pack(const Bytes& channel) {
  Bytes out(PackedChannelBound(channel.size()) + 16, 0xEE);
  const std::size_t n = PackChannel(channel.data(), channel.size(), out.data());
  EXPECT_LE(n, PackedChannelBound(channel.size()));
  out.resize(n);
  return out;
}

// ok must point to a bool, while end may be null. The output starts as 0xEE, so positions left
// unwritten usually show up in the comparison. end receives the offset where reading stopped.
Bytes Unpack(const Bytes& packed, std::size_t count, bool* ok, std::size_t* end = nullptr) {
  Bytes out(count, 0xEE);
  std::size_t offset = 0;
  *ok = UnpackChannel(packed, &offset, out.data(), 1, count);
  if (end) *end = offset;
  return out;
}

// The plain greedy packer, one byte at a time: what PackChannel must match.
Bytes ReferencePack(const Bytes& in) {
  Bytes out;
  // i is the scan position; literalStart marks the first byte not yet written out.
  std::size_t i = 0, literalStart = 0;
  // Writes everything from literalStart up to end as literals of at most 128 bytes, with the
  // length less one as control byte. 129 pending bytes become 0x7F and 128 bytes, then 0x00 and
  // one byte. It writes nothing when none are pending.
  auto flush = [&](std::size_t end) {
    while (literalStart < end) {
      const std::size_t n = std::min<std::size_t>(128, end - literalStart);
      out.push_back(std::uint8_t(n - 1));
      out.insert(out.end(), in.begin() + std::ptrdiff_t(literalStart),
                 in.begin() + std::ptrdiff_t(literalStart + n));
      literalStart += n;
    }
  };
  while (i < in.size()) {
    std::size_t run = 1;
    while (i + run < in.size() && run < 130 && in[i + run] == in[i]) ++run;
    if (run >= 3) {
      // The pending literals come before this run in the channel, so they must be written first.
      flush(i);
      // A run of 3 gives 0x80 and one of 130 gives 0xFF, which is why the search above stops at
      // 130.
      out.push_back(std::uint8_t(0x80 + run - 3));
      out.push_back(in[i]);
      i += run;
      literalStart = i;
    } else {
      // Runs of one or two are only stepped over. literalStart stays where it is, so they join the
      // pending literal.
      i += run;
    }
  }
  // Writes the literals after the last repeat; an empty channel yields no output.
  flush(in.size());
  return out;
}

Bytes Repeat(std::uint8_t value, std::size_t n) { return Bytes(n, value); }
// Neighbouring bytes always differ, also where the value wraps from 255 to 0, so this data holds
// no runs.
Bytes Ascending(std::size_t n, std::uint8_t from = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(from + i);
  return b;
}
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct ExactCase {
  std::string name;
  Bytes channel;
  Bytes expectedPacked;
};

TEST(RunLengthPacking, RunsAndLiteralsAtTheirLimits) {
  // 0x7F is the control byte for the longest literal, 128 bytes. The 129th byte, whose value is
  // 128, needs a literal of its own.
  Bytes literal128 = Concat({{0x7F}, Ascending(128)});
  Bytes literal129 = Concat({{0x7F}, Ascending(128), {0x00, 128}});
  // The last case splits 256 into 130 and 126: the first part gives 0xFF, the second 0x80 + 126 -
  // 3 = 0xFB.
  const std::vector<ExactCase> cases = {
      {"repeat of exactly 3", Repeat(7, 3), {0x80, 7}},
      {"two equal stay literal", {7, 7, 9}, {0x02, 7, 7, 9}},
      {"repeat of 130 fills one run", Repeat(7, 130), {0xFF, 7}},
      {"repeat of 131 leaves one literal", Repeat(7, 131), {0xFF, 7, 0x00, 7}},
      {"repeat of 132 leaves two literals", Repeat(7, 132), {0xFF, 7, 0x01, 7, 7}},
      {"repeat of 133 is two repeats", Repeat(7, 133), {0xFF, 7, 0x80, 7}},
      {"literal of 128 is one run", Ascending(128), literal128},
      {"literal of 129 is two runs", Ascending(129), literal129},
      {"literal then repeat then literal",
       Concat({{1, 2}, Repeat(5, 4), {6}}),
       {0x01, 1, 2, 0x81, 5, 0x00, 6}},
      {"a single byte", {42}, {0x00, 42}},
      {"all equal 256", Repeat(0, 256), {0xFF, 0, 0xFB, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes packed = Pack(c.channel);
    EXPECT_EQ(packed, c.expectedPacked);
    bool ok = false;
    std::size_t end = 0;
    EXPECT_EQ(Unpack(packed, c.channel.size(), &ok, &end), c.channel);
    EXPECT_TRUE(ok);
    // The unpacker must have used all of the packed bytes, not just enough to fill the channel.
    EXPECT_EQ(end, packed.size());
  }
}

// The word-at-a-time run search must find exactly what the byte-at-a-time
// packer finds, including runs that start or end in the last bytes of a
// word and channels shorter than a word.
TEST(RunLengthPacking, MatchesBytewiseReferenceOnVariedData) {
  std::mt19937 random(1234);
  // Covers every length from 1 to 40, then 77, 114 and so on in steps of 37 up to 669.
  for (std::size_t length = 1; length <= 700; length += (length < 40 ? 1 : 37)) {
    for (int distribution = 0; distribution < 4; ++distribution) {
      Bytes channel(length);
      // 0: noise; 1: two values (many runs of 2 and 3); 2: long runs; 3: mixed.
      std::uint8_t value = 0;
      // value carries over from one byte to the next, and this makes the runs: distribution 2
      // draws a new value about once in 40 bytes, and distribution 3 about once in 3, from four
      // values only.
      for (std::size_t i = 0; i < length; ++i) {
        switch (distribution) {
          case 0:
            value = std::uint8_t(random());
            break;
          case 1:
            value = std::uint8_t(random() & 1);
            break;
          case 2:
            if (random() % 40 == 0) value = std::uint8_t(random());
            break;
          default:
            if (random() % 3 == 0) value = std::uint8_t(random() % 4);
            break;
        }
        channel[i] = value;
      }
      SCOPED_TRACE("length " + std::to_string(length) + " distribution " +
                   std::to_string(distribution));
      const Bytes packed = Pack(channel);
      // Asks for the same bytes as the reference, not just for data that unpacks alike. The first
      // mismatch ends the test.
      ASSERT_EQ(packed, ReferencePack(channel));
      bool ok = false;
      ASSERT_EQ(Unpack(packed, length, &ok), channel);
      ASSERT_TRUE(ok);
    }
  }
}

TEST(RunLengthPacking, EachChannelIsPackedOnItsOwn) {
  // Red and green hold the same value everywhere: a run must stop at the end
  // of red rather than carry on into green.
  const std::size_t pixels = 200;
  Bytes argb(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    // Byte 0 of each pixel is not packed; the arguments 1 and 3 below select bytes 1 to 3.
    argb[i * 4 + 0] = 0x11;
    argb[i * 4 + 1] = 9;
    argb[i * 4 + 2] = 9;
    argb[i * 4 + 3] = std::uint8_t(i);
  }
  Bytes out(3 * PackedChannelBound(pixels));
  std::size_t written = 0;
  ASSERT_TRUE(PackPixelChannels(argb.data(), pixels, 1, 3, out.data(), &written));
  out.resize(written);
  // 200 = 130 + 70: two repeat runs per flat channel, then blue's literals.
  const Bytes flat = {0xFF, 9, 0x80 + 67, 9};
  // The iterators below reach 8 bytes into the output, so a shorter one must stop the test here.
  ASSERT_GE(out.size(), 8u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), flat);
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), flat);

  Bytes back(pixels * 4, 0);
  // The offset carries on from channel to channel, as the packed channels follow each other with
  // no header between them. The two flat ones end at 4 and 8. The third has 200 differing bytes,
  // packed as literals of 128 and 72, which takes 202 bytes and ends at 210.
  std::size_t offset = 0;
  for (int c = 1; c <= 3; ++c) {
    // Starting at byte c with a step of 4 writes only that channel's place in each pixel.
    ASSERT_TRUE(UnpackChannel(out, &offset, back.data() + c, 4, pixels));
    EXPECT_EQ(offset, c == 1 ? 4u : c == 2 ? 8u : out.size());
  }
  for (std::size_t i = 0; i < pixels; ++i) {
    EXPECT_EQ(back[i * 4 + 1], 9);
    EXPECT_EQ(back[i * 4 + 3], std::uint8_t(i));
  }
}

TEST(RunLengthPacking, MalformedDataIsRefusedWithoutOverrun) {
  struct Case {
    std::string name;
    Bytes packed;
    std::size_t count;
  };
  // Each count is the channel size asked for. 0x80 yields only 3 of 4 bytes, and 0x81 yields 4
  // where 3 fit. In the last case the runs add up to 1 + 3 + 5 = 9 for a channel of 5.
  const std::vector<Case> cases = {
      {"no data", {}, 4},
      {"literal longer than the data", {0x05, 1, 2, 3}, 6},
      {"repeat without its value", {0x85}, 8},
      {"data ends before the channel is full", {0x80, 1}, 4},
      {"repeat goes past the channel end", {0x81, 1}, 3},
      {"literal goes past the channel end", {0x03, 1, 2, 3, 4}, 3},
      {"run past the end after good runs", {0x00, 1, 0x80, 2, 0x82, 3}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copy into an exactly sized buffer so that the sanitizers see any overrun.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.packed.size() + 1]);
    std::copy(c.packed.begin(), c.packed.end(), exact.get());
    // Holds exactly the channel, so a run written past its end leaves the allocation.
    Bytes out(c.count);
    std::size_t offset = 0;
    EXPECT_FALSE(UnpackChannel({exact.get(), c.packed.size()}, &offset, out.data(), 1, c.count));
    // This holds even in the last case, where two good runs are read before the bad one.
    EXPECT_EQ(offset, 0u) << "the offset stays put on failure";
  }
}

// LengthenPackedData: every way of growing the data keeps its meaning.
struct LengthenCase {
  std::string name;
  Bytes packed;
  // Number of bytes by which the data must get longer. Splitting a literal adds one control byte.
  // Taking one copy off a repeat adds a two-byte literal, and writing a repeat of three as a
  // literal turns 2 bytes into 4.
  std::size_t growth;
  // When set, the result must not begin with four zero bytes. Splitting a leading 01 00 00 would
  // give just that: 00 00 00 00.
  bool avoidZeroLead;
  Bytes expected;
};

TEST(RunLengthPacking, LengthenKeepsContentAndGrowsByOneOrTwo) {
  const std::vector<LengthenCase> cases = {
      {"splits the first long literal",
       {0x80, 4, 0x02, 1, 2, 3},
       1,
       true,
       {0x80, 4, 0x01, 1, 2, 0x00, 3}},
      {"leading 00 00 literal is not split into zeros",
       {0x01, 0, 0, 0x80, 5, 0x01, 6, 7},
       1,
       true,
       {0x01, 0, 0, 0x80, 5, 0x00, 6, 0x00, 7}},
      {"leading 00 00 literal is split when zeros are harmless",
       {0x01, 0, 0, 0x80, 5},
       1,
       false,
       {0x00, 0, 0x00, 0, 0x80, 5}},
      {"shortens a long repeat when all literals are single",
       {0x00, 1, 0x83, 5, 0x00, 2},
       2,
       true,
       {0x00, 1, 0x82, 5, 0x00, 5, 0x00, 2}},
      {"writes a repeat of three as a literal",
       {0x80, 5, 0x00, 1, 0x80, 6},
       2,
       true,
       {0x02, 5, 5, 5, 0x00, 1, 0x80, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = c.packed;
    // The data grows in place, so the buffer needs two spare bytes behind the packed length, even
    // in cases that use only one.
    data.resize(c.packed.size() + 2);
    std::size_t length = c.packed.size();
    ASSERT_TRUE(LengthenPackedData(data.data(), &length, data.size(), c.avoidZeroLead));
    EXPECT_EQ(length, c.packed.size() + c.growth);
    data.resize(length);
    EXPECT_EQ(data, c.expected);
    // Same content when unpacked, whatever the channel length.
    std::size_t count = 0;
    // Walks the control bytes to add up the unpacked size. 0x83 counts 0x83 - 0x80 + 3 = 6 values
    // and takes 2 bytes; 0x02 counts 3 values and takes 4 bytes.
    for (std::size_t pos = 0; pos < c.packed.size();) {
      const std::uint8_t control = c.packed[pos];
      count += control & 0x80 ? control - 0x80 + 3 : control + 1;
      pos += control & 0x80 ? 2 : control + 2;
    }
    bool okBefore = false, okAfter = false;
    EXPECT_EQ(Unpack(data, count, &okAfter), Unpack(c.packed, count, &okBefore));
    EXPECT_TRUE(okBefore && okAfter);
    if (c.avoidZeroLead) {
      EXPECT_FALSE(data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 &&
                   data[3] == 0);
    }
  }
}

TEST(RunLengthPacking, LengthenRefusesWhatItCannotGrow) {
  // Two spare bytes follow the four in use, so lack of room is not what causes the refusal.
  Bytes singles = {0x00, 1, 0x00, 2, 0, 0};  // only single-byte literals
  std::size_t length = 4;
  EXPECT_FALSE(LengthenPackedData(singles.data(), &length, singles.size(), true));
  EXPECT_EQ(length, 4u);
  Bytes truncated = {0x05, 1, 2, 0, 0};  // a literal that runs past the data
  length = 3;
  EXPECT_FALSE(LengthenPackedData(truncated.data(), &length, truncated.size(), true));
  Bytes noRoom = {0x02, 1, 2, 3};
  length = 4;
  // Splitting this literal would need only 5 bytes, yet a capacity of 5 is refused for a length of
  // 4. The vector really holds 4 bytes, so the refusal has to come before anything is written.
  EXPECT_FALSE(LengthenPackedData(noRoom.data(), &length, 5, true)) << "needs two spare bytes";
}

}  // namespace
}  // namespace glyphmint

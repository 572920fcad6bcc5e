/*
 * Turns the bytes of a property list into XML text. Input that already is XML is copied with its
 * tail tidied. Anything else goes to a reader that takes table position and sizes from the
 * trailer, then walks the objects recursively from the top one, appending to a single string as it
 * goes. The reader's members are set once, before the walk, and each step depends on them. One
 * failure anywhere ends the walk, and the partial text is dropped.
 */
#include "platform/icons/PropertyListText.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace glyphmint {

namespace {

// Also what stops a container that holds itself, since objects refer to each other by number.
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxText = std::size_t(1) << 20;

// A binary property list: objects found through the offset table at the end,
// every offset and count checked against the bytes there are.
class BinaryList {
 public:
  explicit BinaryList(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool read(std::string* out) {
    // The shortest input that gets further has the 8-byte header and the 32-byte trailer, so the
    // trailer reads below stay in bounds.
    if (bytes_.size() < 8 + 32 || std::memcmp(bytes_.data(), "bplist00", 8) != 0) return false;
    const std::uint8_t* trailer = bytes_.data() + bytes_.size() - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    std::uint64_t count = 0, top = 0, table = 0;
    if (!Number(trailer + 8, 8, &count) || !Number(trailer + 16, 8, &top) ||
        !Number(trailer + 24, 8, &table))
      return false;
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    const std::uint64_t body = bytes_.size() - 32;
    // Dividing avoids a product that could wrap. With body 100, table 90 and 2-byte offsets, at
    // most 5 objects fit. The test of table against body must come first, or the subtraction would
    // wrap.
    if (count == 0 || top >= count || table >= body || count > (body - table) / offsetSize_)
      return false;
    count_ = count;
    table_ = std::size_t(table);
    out_ = out;
    return object(top, 0, 1);
  }

 private:
  // Big-endian: bytes 01 02 give 258. It checks no bounds, so callers do that first.
  static bool Number(const std::uint8_t* p, std::size_t size, std::uint64_t* value) {
    *value = 0;
    for (std::size_t i = 0; i < size; ++i) *value = (*value << 8) | p[i];
    return true;
  }

  bool offsetOf(std::uint64_t ref, std::size_t* offset) const {
    if (ref >= count_) return false;
    std::uint64_t value = 0;
    Number(bytes_.data() + table_ + std::size_t(ref) * offsetSize_, offsetSize_, &value);
    // Objects lie between the header and the offset table; an offset outside that area is refused.
    if (value < 8 || value >= table_) return false;
    *offset = std::size_t(value);
    return true;
  }

  // The limit is the start of the offset table, not the end of the input. Subtracting after the
  // first test keeps a huge size from wrapping.
  bool have(std::size_t at, std::uint64_t size) const {
    return at <= table_ && size <= table_ - at;
  }

  // The count in a marker's low nibble, or the integer object after it.
  bool countAt(std::size_t* at, std::uint8_t marker, std::uint64_t* count) const {
    *count = marker & 0x0F;
    // Nibble F means the count did not fit. For 5F 10 14, the integer object 10 14 gives 20, and
    // `*at` moves past both of its bytes.
    if (*count != 0x0F) return true;
    if (!have(*at, 1) || (bytes_[*at] & 0xF0) != 0x10) return false;
    const std::size_t size = std::size_t(1) << (bytes_[*at] & 0x0F);
    if (size > 8 || !have(*at + 1, size)) return false;
    Number(bytes_.data() + *at + 1, size, count);
    *at += 1 + size;
    return true;
  }

  void indent(int depth) { out_->append(std::size_t(depth) * 2, ' '); }

  void escaped(const std::string& text) {
    for (char c : text) {
      if (c == '<')
        *out_ += "&lt;";
      else if (c == '>')
        *out_ += "&gt;";
      else if (c == '&')
        *out_ += "&amp;";
      else
        *out_ += c;
    }
  }

  void line(int depth, const std::string& element, const std::string& value) {
    indent(depth);
    *out_ += "<" + element + ">";
    escaped(value);
    *out_ += "</" + element + ">\n";
  }

  bool object(std::uint64_t ref, int depth, int level) {
    // Checked on entry to each object. Each object that succeeds adds some text, so the size test
    // also bounds the work when containers share the same children many times.
    if (depth > kMaxDepth || out_->size() > kMaxText) return false;
    std::size_t at = 0;
    if (!offsetOf(ref, &at) || !have(at, 1)) return false;
    const std::uint8_t marker = bytes_[at++];
    const unsigned kind = marker >> 4;
    switch (kind) {
      case 0x0:
        if (marker == 0x08 || marker == 0x09) {
          indent(level);
          *out_ += marker == 0x09 ? "<true/>\n" : "<false/>\n";
          return true;
        }
        return false;
      case 0x1: {
        const std::size_t size = std::size_t(1) << (marker & 0x0F);
        std::uint64_t value = 0;
        if (size > 8 || !have(at, size)) return false;
        Number(bytes_.data() + at, size, &value);
        // Only 8-byte integers are signed: a single FF is 255, while eight of them are -1.
        line(level, "integer",
             size == 8 ? std::to_string(std::int64_t(value)) : std::to_string(value));
        return true;
      }
      case 0x2:
      case 0x3: {
        // A date is read as 8 bytes whatever its low nibble; a real takes its size from the
        // nibble.
        const std::size_t size = kind == 0x3 ? 8 : std::size_t(1) << (marker & 0x0F);
        if ((size != 4 && size != 8) || !have(at, size)) return false;
        std::uint64_t bits = 0;
        Number(bytes_.data() + at, size, &bits);
        double value = 0;
        if (size == 8) {
          std::memcpy(&value, &bits, 8);
        } else {
          const auto narrow = std::uint32_t(bits);
          float f = 0;
          std::memcpy(&f, &narrow, 4);
          value = f;
        }
        char number[64];
        if (kind == 0x3) {
          // Seconds since 2001-01-01 in UTC, written as ISO 8601.
          std::tm when{};
          const double since1970 = value + 978307200.0;
          // Converting an out-of-range double to an integer is undefined, so such values, and NaN,
          // which fails both comparisons, become 0 and print as 1970-01-01T00:00:00Z.
          const std::time_t seconds =
              since1970 > -6e10 && since1970 < 2.5e11 ? std::time_t(since1970) : 0;
          if (!gmtime_r(&seconds, &when)) return false;
          std::strftime(number, sizeof number, "%Y-%m-%dT%H:%M:%SZ", &when);
        } else {
          std::snprintf(number, sizeof number, "%.17g", value);
        }
        line(level, kind == 0x3 ? "date" : "real", number);
        return true;
      }
      case 0x4:
      case 0x5:
      case 0x6: {
        std::uint64_t count = 0;
        if (!countAt(&at, marker, &count)) return false;
        const std::uint64_t size = kind == 0x6 ? count * 2 : count;
        // A huge count may have wrapped when doubled, but the test on the count itself comes
        // first, so the wrapped size is never used.
        if (count > kMaxText || !have(at, size)) return false;
        const std::uint8_t* p = bytes_.data() + at;
        std::string value;
        if (kind == 0x4) {
          // Base64, as XML property lists hold data.
          static constexpr char kDigits[] =
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
          for (std::uint64_t i = 0; i < count; i += 3) {
            const std::uint64_t left = count - i;
            // Missing bytes count as zero and are not read. A lone 4D gives the group 4D0000,
            // written as "TQ==".
            const unsigned group = unsigned(p[i]) << 16 |
                                   (left > 1 ? unsigned(p[i + 1]) << 8 : 0u) |
                                   (left > 2 ? unsigned(p[i + 2]) : 0u);
            value += kDigits[(group >> 18) & 63];
            value += kDigits[(group >> 12) & 63];
            value += left > 1 ? kDigits[(group >> 6) & 63] : '=';
            value += left > 2 ? kDigits[group & 63] : '=';
          }
        } else if (kind == 0x5) {
          value.assign(reinterpret_cast<const char*>(p), std::size_t(count));
        } else {
          for (std::uint64_t i = 0; i < count; ++i) {
            unsigned c = unsigned(p[2 * i]) << 8 | p[2 * i + 1];
            // Surrogate pairs joined, lone halves shown as U+FFFD.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
              const unsigned low = unsigned(p[2 * i + 2]) << 8 | p[2 * i + 3];
              if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 10000 + F400 + 200 = 1F600 in hex. The extra step of `i` skips
                // the low half just used; without a match, the next unit is decoded by itself.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
              }
            }
            if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
            if (c < 0x80) {
              value += char(c);
            } else if (c < 0x800) {
              value += char(0xC0 | (c >> 6));
              value += char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
              value += char(0xE0 | (c >> 12));
              value += char(0x80 | ((c >> 6) & 0x3F));
              value += char(0x80 | (c & 0x3F));
            } else {
              value += char(0xF0 | (c >> 18));
              value += char(0x80 | ((c >> 12) & 0x3F));
              value += char(0x80 | ((c >> 6) & 0x3F));
              value += char(0x80 | (c & 0x3F));
            }
          }
        }
        line(level, kind == 0x4 ? "data" : "string", value);
        return true;
      }
      case 0xA:
      case 0xD: {
        std::uint64_t count = 0;
        if (!countAt(&at, marker, &count)) return false;
        const std::uint64_t refs = kind == 0xD ? count * 2 : count;
        if (count > count_ || !have(at, refs * refSize_)) return false;
        const char* element = kind == 0xD ? "dict" : "array";
        indent(level);
        *out_ += std::string("<") + element + ">\n";
        for (std::uint64_t i = 0; i < count; ++i) {
          std::uint64_t valueRef = 0;
          // A dictionary stores all its key references, then all its value references. With 3
          // entries and 2-byte references, key 1 is at byte 2 and value 1 at byte 8.
          Number(bytes_.data() + at + std::size_t((kind == 0xD ? count + i : i) * refSize_),
                 refSize_, &valueRef);
          if (kind == 0xD) {
            std::uint64_t keyRef = 0;
            Number(bytes_.data() + at + std::size_t(i * refSize_), refSize_, &keyRef);
            const std::size_t before = out_->size();
            if (!object(keyRef, depth + 1, level + 1)) return false;
            // A key is shown as <key>, whatever string kind it was stored as.
            std::string& text = *out_;
            // Searching from `before` leaves earlier entries alone, and escaping means that text
            // inside a string can't look like a tag. A key stored as a number or date has no such
            // tag and fails the list.
            const std::size_t open = text.find("<string>", before);
            if (open == std::string::npos) return false;
            text.replace(open, 8, "<key>");
            // Searched only after the opening tag is replaced, because that shortens the text by 3
            // and moves everything behind it.
            const std::size_t close = text.rfind("</string>");
            if (close == std::string::npos || close < open) return false;
            text.replace(close, 9, "</key>");
          }
          if (!object(valueRef, depth + 1, level + 1)) return false;
        }
        indent(level);
        *out_ += std::string("</") + element + ">\n";
        return true;
      }
      default:
        return false;
    }
  }

  // Borrowed, not copied: the caller's bytes must outlive the reader.
  std::span<const std::uint8_t> bytes_;
  std::size_t offsetSize_ = 0, refSize_ = 0, table_ = 0;
  std::uint64_t count_ = 0;
  std::string* out_ = nullptr;
};

}  // namespace

bool PropertyListAsText(std::span<const std::uint8_t> bytes, std::string* text) {
  // Clearing first means that every false return leaves the text empty.
  text->clear();
  if (bytes.size() >= 5 && std::memcmp(bytes.data(), "<?xml", 5) == 0) {
    if (bytes.size() > kMaxText) return false;
    // Trailing newlines and NULs are then cut and one newline put back, so padding after the
    // closing tag does not show.
    text->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text->empty() && (text->back() == '\n' || text->back() == '\0')) text->pop_back();
    *text += "\n";
    return true;
  }
  std::string body;
  BinaryList list(bytes);
  // The walk tests the size only on entering an object, so the last one can still pass the limit;
  // hence this second test.
  if (!list.read(&body) || body.size() > kMaxText) return false;
  *text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\">\n" +
      body + "</plist>\n";
  return true;
}

}  // namespace glyphmint

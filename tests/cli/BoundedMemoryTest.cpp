// Hostile inputs and very large legitimate pictures given to the real
// program under an address-space limit: each ends with status 0 or 65 (the
// legitimate ones with 0), by itself rather than by a signal, and its peak
// resident memory, the decoder's child process included, stays under the
// tool's budget whatever the file claims.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;

// 262144 KiB, in the unit in which Linux reports ru_maxrss. The 16384 x 16384 RGBA TIFF unpacks to
// 16384 * 16384 * 4 bytes = 1 GiB, four times this, so it cannot pass if the whole unpacked
// picture is resident at once.
constexpr long kPeakBudgetKiB = 256 * 1024;
// In bytes, as RLIMIT_AS expects. It bounds what a process maps, touched or not, while the budget
// above bounds the pages actually resident; at six times the budget it leaves room for libraries
// and reserved but unused ranges.
constexpr rlim_t kAddressSpace = rlim_t(3) << 29;  // 1.5 GiB
// Time allowed for each input on its own, not for the whole test.
constexpr auto kWatchdog = std::chrono::seconds(60);

// Writes the inputs into the folder given. Pictures are flat, so that files
// claiming hundreds of megapixels stay small; where Pillow is installed it
// writes the formats too tedious to write by hand.
constexpr const char* kGenerator = R"PY(
import base64, io, os, struct, sys, zlib
out = sys.argv[1]

def write(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)

def deflated(count, pattern=b'\0'):
    # A zlib stream of `count` bytes repeating `pattern`: one block of it
    # compressed once, flushed so that it stands alone, and repeated.
    unit = pattern * max(1, (1 << 20) // len(pattern))
    def segment(data):
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush(zlib.Z_FULL_FLUSH)
    whole, rest = divmod(count, len(unit))
    adler = 1
    for _ in range(whole):
        adler = zlib.adler32(unit, adler)
    adler = zlib.adler32(unit[:rest], adler)
    body = segment(unit) * whole + (segment(unit[:rest]) if rest else b'')
    return b'\x78\xda' + body + b'\x03\x00' + struct.pack('>I', adler)

def zeros(count):
    return deflated(count)

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

def png(width, height, depth, colour, interlaced=False):
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    def raw(w, h):
        return h * (1 + (w * depth * channels + 7) // 8) if w and h else 0
    if interlaced:
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
        size = sum(raw((width - x + dx - 1) // dx if width > x else 0,
                       (height - y + dy - 1) // dy if height > y else 0) for x, y, dx, dy in passes)
    else:
        size = raw(width, height)
    header = struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 1 if interlaced else 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zeros(size)) +
            chunk(b'IEND', b''))

def tiff(width, height, rows_per_strip, pixel=b'\0', extra=None):
    # 8-bit samples (grey, RGB, or either with the extra sample `extra`),
    # deflate, every strip pointing at the same compressed rows of `pixel`.
    samples = len(pixel)
    strips = (height + rows_per_strip - 1) // rows_per_strip
    data = deflated(width * rows_per_strip * samples, pixel)
    tags = [(256, 4, [width]), (257, 4, [height]), (258, 3, [8] * samples), (259, 3, [8]),
            (262, 3, [2 if samples >= 3 else 1]), (273, 4, None), (277, 3, [samples]),
            (278, 4, [rows_per_strip]), (279, 4, [len(data)] * strips), (284, 3, [1])]
    if extra is not None:
        tags.append((338, 3, [extra]))
    ifd = 8
    at = ifd + 2 + len(tags) * 12 + 4
    entries, tail = b'', b''
    pixels = at + sum(len(v) * (2 if kind == 3 else 4) for _, kind, v in tags
                      if v is not None and len(v) * (2 if kind == 3 else 4) > 4)
    pixels += 4 * strips if strips > 1 else 0
    for tag, kind, values in tags:
        if values is None:
            values = [pixels] * strips
        packed = struct.pack('<%d%s' % (len(values), 'H' if kind == 3 else 'I'), *values)
        if len(packed) <= 4:
            entries += struct.pack('<HHI', tag, kind, len(values)) + packed.ljust(4, b'\0')
        else:
            entries += struct.pack('<HHII', tag, kind, len(values), at + len(tail))
            tail += packed
    assert at + len(tail) == pixels
    return (b'II*\0' + struct.pack('<I', ifd) + struct.pack('<H', len(tags)) + entries +
            struct.pack('<I', 0) + tail + data)

def codestream(side, complete=False):
    # A JPEG 2000 codestream of one tile, three components and five
    # decomposition levels. Complete: reversible, every packet there and
    # empty (a flat picture, as an encoder writes it). Else no packets: all
    # of it claimed, none of it there.
    def segment(marker, data):
        return struct.pack('>HH', marker, len(data) + 2) + data
    size = struct.pack('>HIIIIIIIIH', 0, side, side, 0, 0, side, side, 0, 0, 3) + bytes([7, 1, 1]) * 3
    coding = struct.pack('>BHBBBBBBB', 0, 0, 1, 0, 5, 4, 4, 0, 1 if complete else 0)
    quantisation = bytes([0x40]) + bytes([0x48] * 16)
    tile = struct.pack('>HHHIBB', 0xFF90, 10, 0, 0, 0, 1)
    packets = bytes(6 * 3) if complete else bytes(16)
    return (b'\xff\x4f' + segment(0xFF51, size) + segment(0xFF52, coding) +
            segment(0xFF5C, quantisation) + tile + b'\xff\x93' + packets + b'\xff\xd9')

def progressive_jpeg(side, coefficients):
    # A grey progressive JPEG: a DC scan, then one AC scan setting the first
    # `coefficients` of every block to +1. Its codes make the coded data one
    # short repeated pattern: '0' for each DC, '0' and a '1' bit for each
    # coefficient, '10' to end a block early.
    def segment(marker, data):
        return struct.pack('>HH', marker, len(data) + 2) + data
    def repeated(bits, blocks):
        per = 1
        while (len(bits) * per) % 8:
            per += 1
        pattern = bits * per
        data = bytes(int(pattern[i:i + 8], 2) for i in range(0, len(pattern), 8))
        return data * (blocks // per)
    blocks = (side // 8) ** 2
    ac_bits = '01' * coefficients + ('10' if coefficients < 63 else '')
    return (b'\xff\xd8' + segment(0xFFDB, bytes([0]) + bytes([1] * 64)) +
            segment(0xFFC2, struct.pack('>BHHB', 8, side, side, 1) + bytes([1, 0x11, 0])) +
            segment(0xFFC4, bytes([0x00, 1] + [0] * 15 + [0])) +
            segment(0xFFC4, bytes([0x10, 1, 1] + [0] * 14 + [0x01, 0x00])) +
            segment(0xFFDA, bytes([1, 1, 0x00, 0, 0, 0])) + repeated('0', blocks) +
            segment(0xFFDA, bytes([1, 1, 0x00, 1, 63, 0])) + repeated(ac_bits, blocks) +
            b'\xff\xd9')

def empty_scans_jpeg(side, scans):
    # Grey, progressive, each scan a pass over every block that codes nothing:
    # zero DC differences, then single-coefficient AC scans (successive
    # approximation, a valid progression) skipping blocks in runs of 32767.
    def segment(marker, data):
        return struct.pack('>HH', marker, len(data) + 2) + data
    def entropy(bits):
        bits += '1' * (-len(bits) % 8)
        data = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
        return data.replace(b'\xff', b'\xff\x00')
    blocks = ((side + 7) // 8) ** 2
    data = (b'\xff\xd8' + segment(0xFFDB, bytes([0]) + bytes([1] * 64)) +
            segment(0xFFC2, struct.pack('>BHHB', 8, side, side, 1) + bytes([1, 0x11, 0])) +
            segment(0xFFC4, bytes([0x00, 1] + [0] * 15 + [0])) +
            segment(0xFFC4, bytes([0x10, 1] + [0] * 15 + [0xE0])) +
            segment(0xFFDA, bytes([1, 1, 0x00, 0, 0, 0])) + entropy('0' * blocks))
    runs = entropy(('0' + '1' * 14) * ((blocks + 32766) // 32767))
    made = 1
    for k in range(1, 64):
        for al in range(13, -1, -1):
            if made < scans:
                ah = 0 if al == 13 else al + 1
                data += segment(0xFFDA, bytes([1, 1, 0x00, k, k, ah << 4 | al])) + runs
                made += 1
    return data + b'\xff\xd9'

def svg(body, width=100, height=100):
    return ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
            'width="%d" height="%d">%s</svg>' % (width, height, body)).encode()

embedded = base64.b64encode(png(30000, 30000, 1, 0)).decode()
write('svg-embedding-a-huge-png.svg',
      svg('<image width="100" height="100" xlink:href="data:image/png;base64,%s"/>' % embedded))
write('svg-of-many-elements.svg', svg('<rect width="1" height="1"/>' * 400000))
element = png(8192, 8192, 1, 0)
elements = b''.join(b'ic10' + struct.pack('>I', 8 + len(element)) + element for _ in range(16))
write('icns-of-sixteen-huge-elements.icns', b'icns' + struct.pack('>I', 8 + len(elements)) + elements)
write('jpeg2000-claiming-16000.j2k', codestream(16000))
write('legit-jpeg2000-16000.j2k', codestream(16000, complete=True))
write('legit-png-16384-1bit.png', png(16384, 16384, 1, 0))
# Coefficients of 2^28 pixels: 512 MB in libjpeg's own arrays, a fraction
# packed; and a file that sets every coefficient, beyond what may be packed.
write('legit-jpeg-16384-progressive.jpg', progressive_jpeg(16384, 5))
write('progressive-jpeg-setting-every-coefficient.jpg', progressive_jpeg(16384, 63))
write('progressive-jpeg-of-500-empty-scans.jpg', empty_scans_jpeg(16384, 500))
write('legit-png-12000-interlaced.png', png(12000, 12000, 1, 0, interlaced=True))
write('legit-png-8000-rgba.png', png(8000, 8000, 8, 6))
write('legit-tiff-16384-in-strips.tif', tiff(16384, 16384, 64))
write('legit-tiff-16384-in-one-strip.tif', tiff(16384, 16384, 16384))
write('legit-tiff-16384-rgba-in-one-strip.tif',
      tiff(16384, 16384, 16384, bytes([30, 90, 200, 128]), extra=2))
write('legit-tiff-30000x4000-rgb-in-one-strip.tif', tiff(30000, 4000, 4000, bytes([200, 60, 20])))

try:
    from PIL import Image
except ImportError:
    sys.exit(0)

def patched(data, marker, offset, fields):
    # Replaces big-endian 16-bit fields after the first `marker` in `data`.
    at = data.index(marker) + offset
    for i, value in enumerate(fields):
        data[at + 2 * i:at + 2 * i + 2] = struct.pack('>H', value)
    return data

small = io.BytesIO()
Image.new('L', (16, 16), 0).save(small, 'JPEG', progressive=True)
write('progressive-jpeg-claiming-16384.jpg',
      bytes(patched(bytearray(small.getvalue()), b'\xff\xc2', 5, [16384, 16384])))
lossless = io.BytesIO()
Image.new('RGBA', (16, 16), (0, 0, 0, 0)).save(lossless, 'WEBP', lossless=True)
data = bytearray(lossless.getvalue())
at = data.index(b'VP8L') + 9
bits = int.from_bytes(data[at:at + 4], 'little')
bits = (bits & ~((1 << 28) - 1)) | (16382 << 14) | 16382
data[at:at + 4] = bits.to_bytes(4, 'little')
if b'VP8X' in data:
    at = data.index(b'VP8X') + 12
    data[at:at + 6] = (16382).to_bytes(3, 'little') + (16382).to_bytes(3, 'little')
write('webp-lossless-16383.webp', bytes(data))
Image.new('RGB', (9000, 9000), (30, 90, 200)).save(os.path.join(out, 'legit-jpeg-9000.jpg'), quality=50)
gif = Image.new('P', (9000, 9000), 0)
gif.putpalette([0, 0, 0, 255, 255, 255])
gif.save(os.path.join(out, 'legit-gif-9000.gif'))

# A phone photo's size in HEIC, through libheif's own encoder where installed.
import shutil, subprocess
if shutil.which('heif-enc'):
    source = os.path.join(out, os.pardir, 'heic-source.png')
    Image.new('RGB', (4032, 3024), (30, 90, 200)).save(source)
    subprocess.run(['heif-enc', '-q', '30', source, '-o', os.path.join(out, 'legit-heic-4032x3024.heic')],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A 24 Mpx photo's size: its planes are converted row by row, as libheif's
    # own RGBA copy of it would not fit the decoder's memory.
    large = os.path.join(out, os.pardir, 'heic-source-24mpx.png')
    Image.new('RGB', (6000, 4000), (200, 120, 40)).save(large, compress_level=1)
    subprocess.run(['heif-enc', '-q', '30', '-p', 'preset=ultrafast', large,
                    '-o', os.path.join(out, 'legit-heic-6000x4000.heic')],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
)PY";

// How one run ended. The defaults describe a run that gave no result: with status -1 both status
// checks of the test fail, though the other three fields would pass.
struct Outcome {
  // The exit status, 0 to 255. It stays -1 when the tool was killed by a signal or could not be
  // forked, so neither is mistaken for an exit.
  int status = -1;
  // The signal that ended the tool, or 0, which is no signal's number.
  int signal = 0;
  // The largest peak of any single process among the tool and the children it waited for, not
  // their sum: a tool at 40 MiB with a child at 200 MiB gives 200 MiB.
  long peakKiB = 0;
  // Set when the watchdog had to step in. The kill normally shows in `signal` as well, and status
  // then stays -1.
  bool timedOut = false;
};

// Runs the tool on `input` under the address-space limit and measures the
// peak resident memory of it and its children.
Outcome RunLimited(const fs::path& input, const fs::path& folder) {
  Outcome outcome;
  // The paths are built before the fork, so that the child only has to pass on pointers that are
  // already there.
  const std::string tool = GLYPHMINT_TOOL;
  // The same output name serves each input. It lies beside the inputs folder rather than in it, so
  // a result is never taken for an input.
  const std::string in = input.string(), out = (folder / "out").string();
  const pid_t pid = fork();
  if (pid == 0) {
    // Both the soft and the hard limit are set, so an unprivileged tool cannot raise its own
    // again. This happens after the fork, which leaves the test process unlimited; the limit
    // survives exec and is inherited by the tool's children, each of which gets the full amount
    // for itself.
    const rlimit limit = {kAddressSpace, kAddressSpace};
    setrlimit(RLIMIT_AS, &limit);
    // The tool's messages are dropped, since only its status and memory count here. The codes 120
    // and 121 lie outside the accepted 0 and 65, so a child that fails to get going fails the
    // test. _exit, unlike exit, does not flush output buffers copied from the parent or run its
    // exit handlers a second time.
    if (freopen("/dev/null", "w", stdout) == nullptr ||
        freopen("/dev/null", "w", stderr) == nullptr)
      _exit(120);
    // On success this does not return. The cast gives the end marker pointer type, which a
    // variadic call needs because it converts nothing by itself.
    execl(tool.c_str(), tool.c_str(), in.c_str(), out.c_str(), static_cast<char*>(nullptr));
    _exit(121);
  }
  // There is no child to wait for; the default status of -1 makes the caller's checks fail.
  if (pid < 0) return outcome;
  // The steady clock does not jump when the system time is set, so the limit stays 60 seconds of
  // real waiting.
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  int status = 0;
  rusage usage{};
  // wait4 takes no timeout, so the loop polls with WNOHANG every 20 ms. The call gives 0 while the
  // tool still runs and its pid once it has ended; any other result just goes round again until
  // the deadline.
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // SIGKILL cannot be caught or ignored, so the blocking wait4 that follows is sure to return;
      // it reaps the child and fills in status and usage. A tool that ended just after the last
      // poll is still unreaped, so its pid cannot have passed to another process, and its true
      // exit status is reported together with timedOut.
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      outcome.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Without WUNTRACED, wait4 reports only processes that have ended, so exactly one of these two
  // conditions holds, and the other field keeps its default.
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  // wait4 reports the child's peak with that of its own reaped children.
  outcome.peakKiB = usage.ru_maxrss;
  return outcome;
}

// The generator fills a folder, and each file in it then goes through RunLimited by itself. The
// setup uses ASSERT, as nothing can be learned without inputs; the loop uses EXPECT, so that one
// failing picture does not hide the results of the rest.
TEST(BoundedMemory, EveryInputEndsCleanlyWithinTheMemoryBudget) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of addresses at start, so the tool would fail before it
  // read any input. GTEST_SKIP returns from the test, and the generator is not run either.
  GTEST_SKIP() << "a sanitizer build's shadow memory does not fit the address-space limit";
#endif
  testing::TempDir dir;
  // A folder of its own, because the generator puts the source PNGs for its HEIC files one level
  // up, where the listing below does not see them.
  const fs::path inputs = dir / "inputs";
  // The generator opens files in this folder but does not create it.
  fs::create_directories(inputs);
  const testing::CommandResult made = testing::runPython(kGenerator, {inputs.string()});
  // A machine without Pillow still gives 0 here, since the script then stops early by choice. A
  // heif-enc that is installed but fails raises an exception and so ends the test.
  ASSERT_EQ(made.status, 0) << made.err;

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(inputs)) files.push_back(entry.path());
  // Directory order is unspecified; sorting makes the runs and their failure messages come in the
  // same order each time.
  std::sort(files.begin(), files.end());
  // Guards against a loop over nothing, which would pass without testing anything. The script
  // writes 15 files with no extra packages, 4 more with Pillow and 2 more with heif-enc, so the
  // floor does not depend on what is installed.
  ASSERT_GE(files.size(), 11u);
  for (const fs::path& file : files) {
    // The name selects the rule: a new input called legit-something has to be converted with
    // status 0, while any other prefix also lets the tool refuse it with 65. So
    // legit-png-8000-rgba.png must give 0, and webp-lossless-16383.webp may give either.
    const std::string name = file.filename().string();
    // Adds the file name to each failure below, which otherwise would not tell which input it
    // concerns.
    SCOPED_TRACE(name);
    const Outcome outcome = RunLimited(file, dir.path());
    EXPECT_FALSE(outcome.timedOut);
    // Checked apart from the status, so that a crash or an abort shows the signal's number rather
    // than just -1.
    EXPECT_EQ(outcome.signal, 0);
    // Legitimate pictures, however large, are converted.
    if (name.rfind("legit-", 0) == 0)
      EXPECT_EQ(outcome.status, 0);
    else
      EXPECT_TRUE(outcome.status == 0 || outcome.status == 65) << "status " << outcome.status;
    // Refused inputs are held to the budget as well as converted ones. The comparison is strict: a
    // peak of exactly 262144 KiB fails and is printed as 256 MiB.
    EXPECT_LT(outcome.peakKiB, kPeakBudgetKiB) << "peak " << outcome.peakKiB / 1024 << " MiB";
  }
}

}  // namespace
}  // namespace glyphmint

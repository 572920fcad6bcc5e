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

#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::cli_test {
namespace {

// A generator script writes the pictures, RunLimited starts the real program on each in a child
// process whose address space is capped, and the Outcome it returns is checked for status, signal,
// time and peak memory. The first test feeds each generated file to the converter and takes the
// expected status from the file's name. The second builds an icon theme and reaches the same
// limits through the emblem program, with an environment that points at that theme. Both need the
// generator to finish before the first run. The budget is counted in KiB because Linux reports
// ru_maxrss so: 256 * 1024 = 262144 KiB, or 256 MiB.
constexpr long kPeakBudgetKiB = 256 * 1024;
// The cap is on address space, not on memory in use, and is six times the budget: 1536 MiB against
// 256 MiB. Mapped libraries and reserved but untouched memory count here and not in the peak, so
// the two limits catch different things. A buffer of 16384 x 16384 pixels at 8 bytes each would
// need 2 GiB and cannot be allocated at all.
constexpr rlim_t kAddressSpace = rlim_t(3) << 29;  // 1.5 GiB
// Time allowed for one run, not for a whole test, since RunLimited takes a new deadline each time
// it is called.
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
write('svg-of-two-million-elements.svg', svg('<rect width="1" height="1"/>' * 2000000))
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


def sparse(name, head, size):
    # `head`, then zeros to `size` bytes, left as a hole.
    with open(os.path.join(out, name), 'wb') as f:
        f.write(head)
        f.truncate(size)

def stored_raw(width, height, depth, colour):
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    return height * (1 + (width * depth * channels + 7) // 8)

def stored_png_size(width, height, depth, colour):
    raw = stored_raw(width, height, depth, colour)
    data = 2 + raw + 5 * ((raw + 65534) // 65535) + 4
    return 8 + 25 + data + 12 * ((data + (8 << 20) - 1) // (8 << 20)) + 12

def stored_png(name, width, height, depth, colour, head=b'', tail=b''):
    # Image data of zero bytes in stored deflate blocks, in IDAT chunks of
    # 8 MiB: a file as large as the picture, mostly holes; `head` and `tail`
    # written before and after it.
    raw = stored_raw(width, height, depth, colour)
    pieces, left = [b'\x78\x01'], raw
    while left:
        n = min(65535, left)
        left -= n
        pieces += [bytes([1 if left == 0 else 0]) + struct.pack('<HH', n, n ^ 0xFFFF), n]
    pieces.append(struct.pack('>I', 1 | (raw % 65521) << 16))  # Adler-32 of zeros
    with open(os.path.join(out, name), 'wb') as f:
        f.write(head + b'\x89PNG\r\n\x1a\n' +
                chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 0)))
        def idat(parts):
            length = sum(p if isinstance(p, int) else len(p) for p in parts)
            crc = zlib.crc32(b'IDAT')
            f.write(struct.pack('>I', length) + b'IDAT')
            for p in parts:
                if isinstance(p, int):
                    crc = zlib.crc32(bytes(p), crc)
                    f.seek(p, 1)
                else:
                    crc = zlib.crc32(p, crc)
                    f.write(p)
            f.write(struct.pack('>I', crc))
        parts, length = [], 0
        for p in pieces:
            while True:
                size = p if isinstance(p, int) else len(p)
                take = min(size, (8 << 20) - length)
                parts.append(take if isinstance(p, int) else p[:take])
                length += take
                if length == 8 << 20:
                    idat(parts)
                    parts, length = [], 0
                if take == size:
                    break
                p = p - take if isinstance(p, int) else p[take:]
        if parts:
            idat(parts)
        f.write(chunk(b'IEND', b'') + tail)

def bmp(name, width, height, bpp):
    stride = (width * bpp + 31) // 32 * 4
    palette = b''.join(bytes([i, i, i, 0]) for i in range(1 << bpp)) if bpp <= 8 else b''
    offset = 14 + 40 + len(palette)
    size = offset + stride * height
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bpp, 0, stride * height, 0, 0, 0, 0)
    sparse(name, b'BM' + struct.pack('<IHHI', size, 0, 0, offset) + info + palette, size)

def ico_of_bmp(name, side):
    # One 32-bit DIB entry and its AND mask; alpha all zero, so the mask counts.
    mask = (side + 31) // 32 * 4 * side
    dib = struct.pack('<IiiHHIIiiII', 40, side, side * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    size = len(dib) + side * side * 4 + mask
    sparse(name, struct.pack('<HHHBBBBHHII', 0, 1, 1, 0, 0, 0, 0, 1, 32, size, 22) + dib,
           22 + size)

def uncompressed_tiff(name, width, height):
    # RGB, 8-bit samples, one strip of every row.
    tags = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, 134), (259, 3, 1, 1),
            (262, 3, 1, 2), (273, 4, 1, 140), (277, 3, 1, 3), (278, 4, 1, height),
            (279, 4, 1, width * height * 3), (284, 3, 1, 1)]
    ifd = b''.join(struct.pack('<HHI', t, k, n) + (struct.pack('<HH', v, 0) if k == 3 and n == 1
                   else struct.pack('<I', v)) for t, k, n, v in tags)
    head = b'II*\0' + struct.pack('<IH', 8, len(tags)) + ifd + struct.pack('<I', 0)
    head += struct.pack('<HHH', 8, 8, 8)
    assert len(head) == 140
    sparse(name, head, len(head) + width * height * 3)

def icns(name, elements):
    body = b''.join(kind + struct.pack('>I', 8 + len(data)) + data for kind, data in elements)
    write(name, b'icns' + struct.pack('>I', 8 + len(body)) + body)

stored_png('legit-png-8000-16bit-rgb.png', 8000, 8000, 16, 2)
stored_png('legit-png-8000-16bit-rgba.png', 8000, 8000, 16, 6)
stored_png('legit-png-16000-rgb-stored.png', 16000, 16000, 8, 2)
bmp('legit-bmp-16000-32bit.bmp', 16000, 16000, 32)
bmp('legit-bmp-16000-24bit.bmp', 16000, 16000, 24)
bmp('legit-bmp-16384-8bit.bmp', 16384, 16384, 8)
bmp('legit-bmp-16384-1bit.bmp', 16384, 16384, 1)
bmp('legit-bmp-8000-24bit.bmp', 8000, 8000, 24)
ico_of_bmp('legit-ico-8192-32bit-bmp.ico', 8192)
uncompressed_tiff('legit-tiff-16000-rgb-uncompressed-one-strip.tif', 16000, 16000)
rgba = png(8192, 8192, 8, 6)
icns('legit-icns-of-sixteen-rgba-8192.icns', [(b'ic10', rgba)] * 16)
huge = png(16384, 16384, 8, 6)
kinds = [b'ic07', b'ic08', b'ic09', b'ic10', b'ic11', b'ic12', b'ic13', b'ic14', b'ic04',
         b'ic05', b'icp4', b'icp5', b'icp6', b'ic06', b'ic03', b'ic02', b'ic01']
icns('legit-icns-of-64-png-16384.icns', [(kinds[i % len(kinds)], huge) for i in range(64)])
icns('legit-icns-of-3000-small-jpeg2000.icns', [(b'ic08', codestream(32, complete=True))] * 3000)
# A PNG element of 590 MB (holes) among 500 small ones.
small = [(b'ic07', png(128, 128, 8, 2))] * 500
tail = b''.join(kind + struct.pack('>I', 8 + len(data)) + data for kind, data in small)
element = stored_png_size(14000, 14000, 8, 2)
stored_png('legit-icns-of-a-590mb-png-and-500-small.icns', 14000, 14000, 8, 2,
           b'icns' + struct.pack('>I', 16 + element + len(tail)) + b'ic10' +
           struct.pack('>I', 8 + element), tail)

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
# A still WebP whose bulk is 400 MB of metadata after the picture (a hole).
lossy = io.BytesIO()
Image.new('RGB', (1000, 1000), (30, 90, 200)).save(lossy, 'WEBP', quality=80)
frame = lossy.getvalue()[12:]
metadata = 400 << 20
vp8x = b'VP8X' + struct.pack('<I', 10) + bytes([0x04, 0, 0, 0]) + (999).to_bytes(3, 'little') * 2
head = vp8x + frame + b'XMP ' + struct.pack('<I', metadata)
sparse('legit-webp-with-400mb-of-metadata.webp',
       b'RIFF' + struct.pack('<I', 4 + len(head) + metadata) + b'WEBP' + head,
       12 + len(head) + metadata)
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

// How one run ended. The defaults describe a run that gave no result, so a failed fork cannot pass
// for a success: -1 is neither 0 nor 65, the statuses the tests accept.
struct Outcome {
  // The exit status, 0 to 255. It stays -1 when the program was ended by a signal or was never
  // started.
  int status = -1;
  // The signal that ended the program, or 0 when it exited by itself.
  int signal = 0;
  // Peak resident memory in KiB. After a failed fork it stays 0, which is below any budget, so the
  // status has to be checked beside it.
  long peakKiB = 0;
  // Set when the watchdog killed the run; the signal is then normally SIGKILL as well.
  bool timedOut = false;
};

// Runs `argv` under the address-space limit, in `folder`, with `environment`
// added to its own, and measures the peak resident memory of it and its
// children.
Outcome RunLimited(const std::vector<std::string>& argv, const fs::path& folder,
                   const std::vector<std::string>& environment = {}) {
  Outcome outcome;
  // execv wants an array of mutable pointers ended by a null one. The pointers borrow the strings
  // of argv, which the caller keeps alive, and the const_cast is only for the signature, as execv
  // does not change the strings. Building the array before the fork leaves the child less to do
  // under its limit.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // From here two processes run the same code. The child's branch ends in execv or _exit, so the
  // child never reaches the waiting loop or returns into the test framework.
  const pid_t pid = fork();
  if (pid == 0) {
    // The soft and the hard limit are the same, so an unprivileged program cannot raise its own
    // limit again.
    const rlimit limit = {kAddressSpace, kAddressSpace};
    // The limit is set before execv and survives it, so the program's own loading already counts.
    // Processes the program starts inherit the limit too, each with 1.5 GiB of its own rather than
    // a share of one total.
    setrlimit(RLIMIT_AS, &limit);
    // After the chdir, relative names in argv, such as an output called folder.icns, resolve
    // inside the folder. Both output streams are dropped, so a failing run is judged by its
    // Outcome alone. Status 120 is outside the accepted ones, so a failed setup shows up as a test
    // failure. _exit leaves without running the exit handlers and without flushing the stdio
    // buffers copied from the test process.
    if (chdir(folder.c_str()) != 0 || freopen("/dev/null", "w", stdout) == nullptr ||
        freopen("/dev/null", "w", stderr) == nullptr)
      _exit(120);
    // putenv keeps the pointer instead of copying the string, which is enough here because the
    // vector lives until execv. A variable of the same name is replaced, the rest of the
    // environment is inherited, and the test process's own environment does not change because
    // this runs after the fork.
    for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
    // execv does not search PATH, so the first argument must be a path to the program. A relative
    // one would be looked up from the folder entered above.
    execv(args[0], args.data());
    // Reached only when execv fails, since on success it does not return. Status 121 tells this
    // apart from a failed setup, which gives 120.
    _exit(121);
  }
  // No child exists, so there is nothing to wait for, and the untouched defaults make the caller's
  // status check fail.
  if (pid < 0) return outcome;
  // The steady clock is used because a change of the system time must not shorten or lengthen the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  int status = 0;
  rusage usage{};
  // wait4 has no timeout of its own, so the loop polls it and looks at the deadline between polls.
  for (;;) {
    // With WNOHANG the call returns 0 at once while the child still runs, and the child's pid once
    // it has ended. Only then are status and usage filled in, and the child is reaped by the same
    // call.
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    // Tested after the wait, so a child that has already ended is recorded with its real result
    // even when the deadline has just passed.
    if (std::chrono::steady_clock::now() > deadline) {
      // SIGKILL cannot be caught or ignored, so the wait that follows can block without hanging
      // the test. That wait is still needed: it reaps the child and fills in status and usage, so
      // the peak reached before the kill is reported as well.
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      outcome.timedOut = true;
      break;
    }
    // The pause keeps the loop from using a processor while the program works. It delays the end
    // of a run by about 20 ms at most and allows up to some 3000 polls within the 60 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child that has ended did so in one of these two ways, so one field is set and the other
  // keeps its default. An exit with 65 gives status 65 and signal 0; a kill by signal 9 gives
  // status -1 and signal 9.
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  // wait4 reports the child's peak with that of its own reaped children.
  outcome.peakKiB = usage.ru_maxrss;
  return outcome;
}

// Address and thread sanitizers reserve shadow memory far beyond the limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GM_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang answers through __has_feature, GCC through the predefined macros tested first. The
// question has an #if of its own because a preprocessor without __has_feature could not parse the
// call, even behind a defined() test on the same line.
#define GM_SHADOW_MEMORY 1
#endif
#endif

// One loop covers all the inputs, so a new case needs only another file from the generator. Its
// name then decides how strictly the run is judged.
TEST(BoundedMemory, EveryInputEndsCleanlyWithinTheMemoryBudget) {
#if defined(GM_SHADOW_MEMORY)
  // GTEST_SKIP returns from the test, so nothing below it runs in such a build, and the test is
  // reported as skipped rather than passed.
  GTEST_SKIP() << "a sanitizer build's shadow memory does not fit the address-space limit";
#endif
  testing::TempDir dir;
  // The inputs get a subfolder because every file in it becomes a test case. The generator puts
  // its HEIC source pictures one level up, and the converted icons go there too, so neither is
  // taken for an input.
  const fs::path inputs = dir / "inputs";
  // The generator opens files in this folder but does not create it.
  fs::create_directories(inputs);
  // The folder reaches the script as sys.argv[1]. Where Pillow is missing the script still ends
  // with status 0 after the files it writes by hand, so the test goes on with fewer inputs.
  const testing::CommandResult made = testing::runPython(kGenerator, {inputs.string()});
  // Stops the test here, as a generator that broke off half way would leave some cases out or cut
  // short.
  ASSERT_EQ(made.status, 0) << made.err;

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(inputs)) files.push_back(entry.path());
  // A directory iterator gives no fixed order. Sorting makes the runs, and so the failure
  // messages, come in the same order each time.
  std::sort(files.begin(), files.end());
  // Guards against passing with few or no inputs. The generator writes 30 files without Pillow, so
  // the floor of 25 holds with the standard library alone; Pillow and heif-enc add to that.
  ASSERT_GE(files.size(), 25u);
  for (const fs::path& file : files) {
    // The prefix test below matches at position 0 only. So legit-bmp-16384-1bit.bmp has to give
    // status 0, while svg-of-many-elements.svg may also be refused with 65. A new input that must
    // convert needs the legit- prefix, or a refusal would pass unnoticed.
    const std::string name = file.filename().string();
    // Adds the file's name to each failure below, which would otherwise show only the line shared
    // by all the inputs.
    SCOPED_TRACE(name);
    // Each run is given the same output name, so a later result takes the place of an earlier one
    // and the icons do not pile up. The output's content is not looked at here; only the way the
    // run ended counts.
    const Outcome outcome =
        RunLimited({GLYPHMINT_TOOL, file.string(), (dir / "out").string()}, dir.path());
    // These are EXPECT checks, not ASSERT ones, so a failing file does not keep the remaining ones
    // from being tried.
    EXPECT_FALSE(outcome.timedOut);
    // Running out of address space has to end in an ordinary exit. An abort or a segmentation
    // fault would show here as a signal.
    EXPECT_EQ(outcome.signal, 0);
    // Legitimate pictures, however large, are converted.
    if (name.rfind("legit-", 0) == 0)
      EXPECT_EQ(outcome.status, 0);
    else
      EXPECT_TRUE(outcome.status == 0 || outcome.status == 65) << "status " << outcome.status;
    // The bound is strict: 262143 KiB passes and 262144 KiB fails. The message divides in whole
    // numbers, so 300000 KiB is printed as 292 MiB.
    EXPECT_LT(outcome.peakKiB, kPeakBudgetKiB) << "peak " << outcome.peakKiB / 1024 << " MiB";
  }
}

// Theme icons go through the reducing decode too: a folder's and the trash
// can's icon as pictures of 16384 pixels (a 16-bit PNG; a deflate TIFF under
// a PNG's name, told by its content) become icns data through emblem get and
// emblem system within the budget.
constexpr const char* kThemeGenerator = R"PY(
import os, struct, sys, zlib
theme = sys.argv[1]

def deflated(count):
    unit = bytes(1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = c.compress(unit) + c.flush(zlib.Z_FULL_FLUSH)
    whole, rest = divmod(count, len(unit))
    adler = 1 | (count % 65521) << 16  # of `count` zero bytes
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    last = c.compress(unit[:rest]) + c.flush(zlib.Z_FULL_FLUSH) if rest else b''
    return b'\x78\xda' + block * whole + last + b'\x03\x00' + struct.pack('>I', adler)

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

side = 16384
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 16, 6, 0, 0, 0)) +
       chunk(b'IDAT', deflated(side * (1 + side * 8))) + chunk(b'IEND', b''))
data = deflated(side * side * 3)
tags = [(256, 4, 1, side), (257, 4, 1, side), (258, 3, 3, 134), (259, 3, 1, 8), (262, 3, 1, 2),
        (273, 4, 1, 140), (277, 3, 1, 3), (278, 4, 1, side), (279, 4, 1, len(data)), (284, 3, 1, 1)]
ifd = b''.join(struct.pack('<HHI', t, k, n) + (struct.pack('<HH', v, 0) if k == 3 and n == 1
               else struct.pack('<I', v)) for t, k, n, v in tags)
tiff = b'II*\0' + struct.pack('<IH', 8, len(tags)) + ifd + struct.pack('<I', 0)
tiff += struct.pack('<HHH', 8, 8, 8) + data
os.makedirs(os.path.join(theme, '512x512', 'places'))
with open(os.path.join(theme, 'index.theme'), 'w') as f:
    f.write('[Icon Theme]\nName=Adwaita\nDirectories=512x512/places\n'
            '[512x512/places]\nSize=512\nType=Fixed\n')
with open(os.path.join(theme, '512x512', 'places', 'folder.png'), 'wb') as f:
    f.write(png)
with open(os.path.join(theme, '512x512', 'places', 'user-trash.png'), 'wb') as f:
    f.write(tiff)
)PY";

// The pictures are found here by theme lookup instead of being named on the command line, so the
// environment has to lead the program to the generated theme and to no other.
TEST(BoundedMemory, ThemeIconsAreDecodedWithinTheMemoryBudget) {
#if defined(GM_SHADOW_MEMORY)
  GTEST_SKIP() << "a sanitizer build's shadow memory does not fit the address-space limit";
#endif
  testing::TempDir dir;
  // Serves as the user's data folder; the theme goes into icons/Adwaita below it, where icon
  // lookup searches.
  const fs::path data = dir / "data";
  // The script makes the theme's folders itself, parents included, and needs nothing beyond
  // Python's standard library, so this test has no reduced form without Pillow.
  const testing::CommandResult made =
      testing::runPython(kThemeGenerator, {(data / "icons" / "Adwaita").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  // The item whose icon the get run asks for. It is named without a path there, which works
  // because RunLimited enters the temporary folder first.
  fs::create_directory(dir / "Folder");
  // Only XDG_DATA_HOME names a folder that holds a theme. The other folders named here are not
  // created by the test, which keeps the machine's own themes and settings out of the result.
  // XDG_DATA_DIRS needs a path even so, since the XDG standard falls back to the system folders
  // when it is unset.
  const std::vector<std::string> environment = {
      "XDG_DATA_HOME=" + data.string(), "XDG_DATA_DIRS=" + (dir / "none").string(),
      "XDG_CONFIG_HOME=" + (dir / "config").string(), "HOME=" + (dir / "home").string(),
      "XDG_CURRENT_DESKTOP="};
  const std::string emblem = GLYPHMINT_EMBLEM;
  // Each row is a complete argument list with the program first. The loop reads the output file's
  // name from index 3, so a new row has to keep it there.
  const std::vector<std::vector<std::string>> runs = {
      {emblem, "get", "Folder", "folder.icns"},
      {emblem, "system", "fldr", "system-folder.icns"},
      {emblem, "system", "trsh", "trash.icns"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run[1] + " " + run[2]);
    // The variables are set in the child alone, so the rows do not affect each other or later
    // tests.
    const Outcome outcome = RunLimited(run, dir.path(), environment);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.signal, 0);
    // Unlike in the first test, status 65 is not accepted: both theme pictures are valid and have
    // to be decoded.
    EXPECT_EQ(outcome.status, 0);
    // Shows that icon data was really written, as a bare icns header is only 8 bytes long.
    // file_size throws when the file is missing, which fails the test at this point.
    EXPECT_GT(fs::file_size(dir / run[3]), 1000u);
    // Decoded whole, neither picture would fit. The 16-bit RGBA one takes 16384 * 16384 * 8 bytes,
    // or 2 GiB, and the RGB one 16384 * 16384 * 3 bytes, or 768 MiB, three times the budget.
    EXPECT_LT(outcome.peakKiB, kPeakBudgetKiB) << "peak " << outcome.peakKiB / 1024 << " MiB";
  }
}

}  // namespace
}  // namespace glyphmint::cli_test

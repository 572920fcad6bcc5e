/*
 * Holds what the emblem subcommands share: reading icns data and pictures from a path or standard
 * input, building and writing icon sets, naming outputs and running a job per input. Failures pass
 * through Fail, which prints or holds the message and returns the status it was given, so callers
 * can return the call itself. Readers that take a status pointer have already reported the failure
 * when they return null. The quiet flag, the progress flag and the thread's held-message pointer
 * decide where a message goes, and the batch functions keep the last two up to date.
 */
#include "cli/emblem/CommandSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "emblemset/NativeSize.h"
#include "platform/core/WorkPool.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/iconservices/IconServices.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/codecs/ImageLoader.h"

namespace glyphmint::emblem {

// Matches the flag alone or with a value: --force matches --force and --force=x, but not --forced.
bool Invocation::has(const std::string& flag) const {
  for (const std::string& f : flags)
    if (f == flag || f.rfind(flag + "=", 0) == 0) return true;
  return false;
}

// The first match wins. For --size, the flag --size=32 gives 32. A missing flag and one with
// nothing after its equals sign both give an empty string; has() tells them apart.
std::string Invocation::value(const std::string& name) const {
  for (const std::string& f : flags)
    if (f.rfind(name + "=", 0) == 0) return f.substr(name.size() + 1);
  return "";
}

namespace {

// Silences Fail and what goes through it. UsageError prints regardless, and Progress looks at its
// invocation's own quiet setting.
bool quietRun = false;
// A batch's progress line is on standard error and is cleared before any
// other message goes there.
bool progressShown = false;

// While a job of a concurrent batch runs, its messages are kept here and
// printed when its turn comes, so that they read as in a run one by one.
thread_local std::string* heldMessages = nullptr;

// Returns to the start of the line and erases it. A thread that is holding messages leaves at
// once, because the progress line and its flag belong to the thread that prints the batch.
void ClearProgressLine() {
  if (heldMessages || !progressShown) return;
  std::fputs("\r\033[K", stderr);
  progressShown = false;
}

}  // namespace

void SetQuiet(bool quiet) { quietRun = quiet; }

// The status comes back unchanged in all three cases, so quiet or held output does not alter how
// the command ends.
int Fail(int status, const std::string& message) {
  if (quietRun) return status;
  if (heldMessages) {
    *heldMessages += "emblem: " + message + "\n";
    return status;
  }
  ClearProgressLine();
  std::fprintf(stderr, "emblem: %s\n", message.c_str());
  return status;
}

// Reads the library's last error, so call it right after the step that failed, before another
// library call can replace the cause.
int FailBecause(int status, const std::string& message) {
  const LastError& cause = Emblemset::lastError();
  if (cause.text.empty()) return Fail(status, message);
  return Fail(status, message + ": " + cause.text);
}

// Depends on errno still being that of the failed call, so nothing that may change it should come
// between.
int FailWithErrno(int status, const std::string& message) {
  return Fail(status, message + ": " + std::strerror(errno));
}

// Without a cause, or when the format was not recognised, the caller's wording completes the
// sentence, as in Image 'a.txt' is not in a supported format. Any other cause is given as a
// reading failure with its text.
int ReadFailure(int status, const std::string& subject, const std::string& otherwise) {
  const LastError& cause = Emblemset::lastError();
  if (cause.text.empty() || cause.code == kFailureUnknownFormat)
    return Fail(status, subject + otherwise);
  return Fail(status, subject + " could not be read: " + cause.text);
}

int UsageError(const Command& command, const std::string& message) {
  std::fprintf(stderr, "emblem %s: %s\nUsage: emblem %s %s\n", command.name, message.c_str(),
               command.name, command.synopsis);
  return kUsage;
}

// Quiet wins when both quiet and verbose are set.
void Progress(const Invocation& invocation, const std::string& line) {
  if (!invocation.verbose || invocation.quiet) return;
  if (heldMessages) {
    *heldMessages += line + "\n";
    return;
  }
  ClearProgressLine();
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Uses lstat, so a symbolic link whose target is missing still counts as existing and is not
// replaced without -f. IsFolder follows links instead.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string Named(const std::string& path) {
  return path == "-" ? std::string("standard input") : "'" + path + "'";
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Goes by the first four bytes, not the name. O_NONBLOCK keeps the open from waiting for a writer
// when the path is a FIFO. A file that cannot be opened gives false, and the later read reports
// why.
bool LooksLikeIcns(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  const bool icns = ::read(fd, magic, 4) == 4 && std::memcmp(magic, "icns", 4) == 0;
  ::close(fd);
  return icns;
}

std::unique_ptr<Emblemset> ReadIcnsFile(const std::string& path) {
  return Emblemset::emblemsetWithContentsOfFile(path);
}

// The size is tested first, so an empty handle is not passed to the container check.
bool IsIcnsData(const Emblemset& set) {
  const Handle& data = set.emblemsetData();
  return data.size() > 0 && IsWellFormedIcns(data.bytes());
}

int WriteIconSet(const Emblemset& set, const std::string& path) {
  const Handle& data = set.emblemsetData();
  if (path == "-") {
    const std::size_t written =
        data.size() ? std::fwrite(data.data(), 1, data.size(), stdout) : std::size_t(0);
    // The flush is part of the test because a full disk or closed pipe may show up only when the
    // buffer is written out.
    if (written != data.size() || std::fflush(stdout) != 0)
      return FailWithErrno(kIoError, "could not write to standard output");
    return kSuccess;
  }
  if (!set.writeToFile(path))
    return FailBecause(kCannotCreate, "File '" + path + "' could not be created");
  return kSuccess;
}

// Reads to the end of input with a buffer that doubles from 1 MiB and is capped at one byte past
// the limit. With a limit of 3 MiB the sizes are 1 MiB, 2 MiB and 3 MiB plus one byte. On failure
// the bytes are cleared and the message has been given.
int ReadStandardInput(std::size_t maxBytes, std::vector<std::uint8_t>* bytes) {
  const std::string tooLarge =
      "Standard input holds more than " + std::to_string(maxBytes >> 20) + " MiB";
  bytes->clear();
  std::size_t filled = 0;
  try {
    for (;;) {
      // Room for one byte beyond the limit tells an input that is too large.
      if (filled == bytes->size())
        bytes->resize(std::min(maxBytes + 1, std::max<std::size_t>(filled * 2, 1 << 20)));
      const ssize_t got = ::read(STDIN_FILENO, bytes->data() + filled, bytes->size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // Saved at once, since the calls that follow may change errno.
        const int error = errno;
        bytes->clear();
        return Fail(kIoError,
                    std::string("Standard input could not be read: ") + std::strerror(error));
      }
      if (got == 0) break;
      filled += std::size_t(got);
      // True exactly when the capped buffer is full. Returning here also means read is not asked
      // for zero bytes, whose result of 0 would look like the end of input.
      if (filled > maxBytes) {
        bytes->clear();
        return Fail(kDataError, tooLarge);
      }
    }
  } catch (const std::bad_alloc&) {
    bytes->clear();
    return Fail(kDataError, "Standard input could not be held in memory");
  }
  // Cuts off the unused, zero-filled tail, which would otherwise count as data.
  bytes->resize(filled);
  return kSuccess;
}

namespace {

bool BeginsWithIcns(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "icns", 4) == 0;
}

// Icns data read from standard input, as an icns file's would be.
std::unique_ptr<Emblemset> IcnsFromBytes(std::vector<std::uint8_t>& bytes) {
  // A null result covers data that is too large, empty or badly formed, as well as a handle that
  // could not be made; the callers word the message.
  if (bytes.size() > kMaxIcnsFileBytes || bytes.empty() || !IsWellFormedIcns(bytes)) return nullptr;
  Handle handle = NewHandleWithBytes(bytes);
  if (!handle) return nullptr;
  return Emblemset::emblemsetWithEmblemsetHandle(std::move(handle));
}

}  // namespace

std::unique_ptr<Emblemset> ReadIcnsInput(const std::string& path, int* status) {
  *status = kSuccess;
  if (path == "-") {
    std::vector<std::uint8_t> bytes;
    if (const int read = ReadStandardInput(kMaxIcnsFileBytes, &bytes); read != kSuccess) {
      *status = read;
      return nullptr;
    }
    std::unique_ptr<Emblemset> set = IcnsFromBytes(bytes);
    if (!set) *status = ReadFailure(kDataError, "Standard input", " is not icns data");
    return set;
  }
  if (!Exists(path)) {
    *status = Fail(kNoInput, "'" + path + "' does not exist");
    return nullptr;
  }
  std::unique_ptr<Emblemset> set = ReadIcnsFile(path);
  if (!set) *status = ReadFailure(kDataError, "File '" + path + "'", " is not icns data");
  return set;
}

namespace {

DecodeLimits LimitsFor(bool withHighResolution) {
  // As glyphmint: large pictures are decoded reduced, keeping twice the
  // largest side the set needs.
  DecodeLimits limits;
  // Decoding keeps pixels for the largest element to be drawn, so this must grow if a larger one
  // is added to the set.
  limits.neededSide = withHighResolution ? 1024 : 512;
  return limits;
}

std::unique_ptr<Emblemset> BuildFromLoadedImage(std::unique_ptr<Image> image,
                                                bool withHighResolution) {
  // Accepts a null image, so the callers can pass a loader's result straight in.
  if (!image || !image->isValid()) return nullptr;
  NormaliseImageSize(*image);
  // The high-resolution elements are made in the same pass as the classic
  // ones, on the same threads, not after them.
  return Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh,
                                                   withHighResolution);
}

}  // namespace

std::unique_ptr<Emblemset> BuildFromImage(const std::string& path, bool withHighResolution) {
  return BuildFromLoadedImage(Image::initWithContentsOfFile(path, LimitsFor(withHighResolution)),
                              withHighResolution);
}

std::unique_ptr<Image> ReadImageInput(const std::string& path, const DecodeLimits& limits,
                                      int* status) {
  *status = kSuccess;
  std::unique_ptr<Image> image;
  if (path == "-") {
    std::vector<std::uint8_t> bytes;
    // Standard input obeys the same byte limit as the decode limits set for files.
    if (const int read = ReadStandardInput(std::size_t(limits.maxFileBytes), &bytes);
        read != kSuccess) {
      *status = read;
      return nullptr;
    }
    image = Image::initWithData(bytes, limits);
  } else {
    if (!Exists(path)) {
      *status = Fail(kNoInput, "'" + path + "' does not exist");
      return nullptr;
    }
    image = Image::initWithContentsOfFile(path, limits);
  }
  // An image object can exist and still not be valid, so both are tested before it is handed out.
  if (!image || !image->isValid()) {
    *status = ReadFailure(kDataError, "Image " + Named(path), " is not in a supported format");
    return nullptr;
  }
  return image;
}

// With icnsAsIs, input that begins as icns data is taken over unchanged; everything else is
// decoded and drawn into a new set. Once taken for icns, damaged data is reported as such and not
// tried as a picture.
std::unique_ptr<Emblemset> ReadPictureInput(const std::string& path, bool icnsAsIs,
                                            bool withHighResolution, int* status) {
  *status = kSuccess;
  std::unique_ptr<Emblemset> set;
  // Standard input cannot be rewound, so it is read whole once and the same bytes serve for
  // telling the format and for decoding. A file is simply opened again.
  if (path == "-") {
    std::vector<std::uint8_t> bytes;
    if (const int read =
            ReadStandardInput(std::size_t(LimitsFor(withHighResolution).maxFileBytes), &bytes);
        read != kSuccess) {
      *status = read;
      return nullptr;
    }
    if (icnsAsIs && BeginsWithIcns(bytes)) {
      set = IcnsFromBytes(bytes);
      if (!set) *status = ReadFailure(kDataError, "Standard input", " is not icns data");
      return set;
    }
    set = BuildFromLoadedImage(Image::initWithData(bytes, LimitsFor(withHighResolution)),
                               withHighResolution);
  } else {
    if (!Exists(path)) {
      *status = Fail(kNoInput, "'" + path + "' does not exist");
      return nullptr;
    }
    if (icnsAsIs && LooksLikeIcns(path)) {
      set = ReadIcnsFile(path);
      if (!set) *status = ReadFailure(kDataError, "File '" + path + "'", " is not icns data");
      return set;
    }
    set = BuildFromImage(path, withHighResolution);
  }
  if (!set)
    *status = ReadFailure(kDataError, "Image " + Named(path), " is not in a supported format");
  return set;
}

// Decides before any work is done whether the output may be written. It changes nothing itself and
// reports a refusal.
int MayWrite(const Invocation& invocation, const std::string& path,
             bool (*replaceable)(const std::string& path)) {
  // A folder is never replaced: writing there fails as it would anyway.
  if (path == "-" || invocation.has("--force") || !Exists(path) || IsFolder(path)) return kSuccess;
  // Lets a command name files it may replace without -f; a null function means there are none.
  if (replaceable && replaceable(path)) return kSuccess;
  return Fail(kCannotCreate, "'" + path + "' exists; -f replaces it");
}

std::string OutputNameFor(const std::string& input, const std::string& extension,
                          const std::string& folder) {
  std::string name = input;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  std::string parent;
  // The directory is split off before the extension is looked for, so a dot in a folder's name is
  // not taken for one.
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) {
    parent = name.substr(0, slash + 1);
    name = name.substr(slash + 1);
  }
  // These leave no usable base name, so icon stands in: photos/.. gives photos/icon.icns, and /
  // gives /icon.icns.
  if (name.empty() || name == "." || name == ".." || name == "/" || name == "-") name = "icon";
  // A leading dot is part of the name, not an extension.
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
    name.resize(dot);
  name += extension;
  if (!folder.empty()) return folder + (folder.back() == '/' ? "" : "/") + name;
  return parent + name;
}

bool EndsWithIcns(const std::string& name) {
  if (name.size() < 5) return false;
  std::string end = name.substr(name.size() - 5);
  // The cast matters because tolower is undefined for negative values, which a plain char holds
  // for non-ASCII bytes on many platforms.
  for (char& c : end) c = char(std::tolower(static_cast<unsigned char>(c)));
  return end == ".icns";
}

// A failed input does not stop the rest. The result is the highest status by number, so 65 from
// one input and 73 from another give 73.
int RunEach(const Invocation& invocation, const std::vector<std::string>& inputs,
            const std::function<int(const std::string& input)>& job) {
  const bool showProgress = inputs.size() > 1 && !invocation.quiet && ::isatty(STDERR_FILENO);
  int worst = kSuccess;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (showProgress) {
      ClearProgressLine();
      // A name's control characters would move the terminal's cursor.
      std::string shown = inputs[i];
      for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
      std::fprintf(stderr, "[%zu/%zu] %s", i + 1, inputs.size(), shown.c_str());
      std::fflush(stderr);
      progressShown = true;
    }
    worst = std::max(worst, job(inputs[i]));
  }
  ClearProgressLine();
  return worst;
}

// With 4 GiB available, half is 2 GiB, which holds 8 jobs of 256 MiB; on 4 threads the result is
// 4.
int JobsAtOnce() {
  // Each job stays under its run's peak (256 MB whatever the input); as many
  // at once as the CPUs allow and half the memory now available holds.
  constexpr std::uint64_t kJobPeakBytes = std::uint64_t(256) << 20;
  // Stays 0 when the figure cannot be read, and the minimum below then allows a single job.
  std::uint64_t available = 0;
  if (std::FILE* meminfo = std::fopen("/proc/meminfo", "re")) {
    char line[128];
    while (std::fgets(line, sizeof line, meminfo)) {
      unsigned long long kib = 0;
      if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
        available = std::uint64_t(kib) * 1024;
        break;
      }
    }
    std::fclose(meminfo);
  }
  const std::uint64_t byMemory = std::max<std::uint64_t>(1, available / 2 / kJobPeakBytes);
  return int(std::min<std::uint64_t>(byMemory, std::uint64_t(workpool::Threads())));
}

// Prepares inputs in parallel but reports and finishes them in input order on the calling thread.
// prepare may therefore run on several threads at once and must allow for that; finish calls do
// not overlap each other.
int RunEachConcurrently(const Invocation& invocation, const std::vector<std::string>& inputs,
                        const std::function<PreparedJob(const std::string& input)>& prepare) {
  const std::size_t count = inputs.size();
  const std::size_t window = std::min(count, std::size_t(std::max(1, JobsAtOnce())));
  struct Slot {
    PreparedJob job;
    std::string messages;
    bool threw = false;  // memory ran out
  };
  // One group per job in flight: waiting for a job runs it here when no
  // pool thread has taken it yet.
  std::vector<Slot> slots;
  std::unique_ptr<WorkGroup[]> groups(new (std::nothrow) WorkGroup[window]);
  try {
    // All slots are made up front because running jobs hold pointers to them, and growing the
    // vector later would move them.
    slots.resize(count);
  } catch (const std::bad_alloc&) {
    groups.reset();
  }
  // Without memory for the groups or slots, the inputs are still handled one by one, with the same
  // prepare and finish order.
  if (!groups) {
    return RunEach(invocation, inputs, [&](const std::string& input) {
      PreparedJob job = prepare(input);
      return job.status == kSuccess && job.finish ? job.finish() : job.status;
    });
  }
  // An exception must not leave a pool thread, so it is recorded in the slot. The pointer is reset
  // afterwards because the thread goes on to other work, whose messages do not belong to this
  // slot.
  auto make = [&prepare](Slot& slot, const std::string& input) noexcept {
    heldMessages = &slot.messages;
    try {
      slot.job = prepare(input);
    } catch (...) {
      slot.threw = true;
    }
    heldMessages = nullptr;
  };
  auto start = [&](std::size_t i) {
    Slot* slot = &slots[i];
    const std::string* input = &inputs[i];
    try {
      // The job may run after start has returned, so it captures copies of the two pointers; make
      // itself outlives the jobs' waits below.
      groups[i % window].run([slot, input, &make] { make(*slot, *input); });
    } catch (const std::bad_alloc&) {
      make(*slot, *input);  // no memory to queue it: made here
    }
  };
  const bool showProgress = count > 1 && !invocation.quiet && ::isatty(STDERR_FILENO);
  std::size_t started = 0;
  for (; started < window; ++started) start(started);
  int worst = kSuccess;
  for (std::size_t i = 0; i < count; ++i) {
    // The slot may be read only after this wait. With a window of 4, turn 0 waits for group 0 and
    // then starts input 4, which falls to that same, now idle group.
    groups[i % window].wait();
    // The next job starts before this one is finished, so the pool has work while finish runs
    // here.
    if (started < count) start(started++);
    Slot& slot = slots[i];
    if (showProgress) {
      ClearProgressLine();
      std::fprintf(stderr, "[%zu/%zu] %s", i + 1, count, inputs[i].c_str());
      std::fflush(stderr);
      progressShown = true;
    }
    // The messages held during prepare come out before those of finish, which print directly
    // because no holding is active on this thread.
    if (!slot.messages.empty()) {
      ClearProgressLine();
      std::fputs(slot.messages.c_str(), stderr);
    }
    int status = slot.threw
                     ? Fail(kCannotCreate, "'" + inputs[i] + "' could not be made: out of memory")
                     : slot.job.status;
    // finish is skipped when prepare failed, and may be empty when nothing is left to do.
    if (status == kSuccess && slot.job.finish) status = slot.job.finish();
    // Frees the prepared result at once; otherwise a long batch would keep every result in memory
    // until its end.
    slot = Slot();
    worst = std::max(worst, status);
  }
  ClearProgressLine();
  return worst;
}

}  // namespace glyphmint::emblem

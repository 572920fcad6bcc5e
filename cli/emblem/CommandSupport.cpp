#include "cli/emblem/CommandSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli/Driver.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/imaging/GraphicsContext.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/codecs/ImageLoader.h"

namespace glyphmint::emblem {

bool Invocation::has(const std::string& flag) const {
  for (const std::string& f : flags)
    if (f == flag || f.rfind(flag + "=", 0) == 0) return true;
  return false;
}

std::string Invocation::value(const std::string& name) const {
  for (const std::string& f : flags)
    if (f.rfind(name + "=", 0) == 0) return f.substr(name.size() + 1);
  return "";
}

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "emblem: %s\n", message.c_str());
  return status;
}

int UsageError(const Command& command, const std::string& message) {
  std::fprintf(stderr, "emblem %s: %s\nUsage: emblem %s %s\n", command.name, message.c_str(),
               command.name, command.synopsis);
  return kUsage;
}

void Progress(const Invocation& invocation, const std::string& line) {
  if (invocation.verbose) std::fprintf(stderr, "%s\n", line.c_str());
}

std::string TypeName(OSType type) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) name += char((type >> shift) & 0xFF);
  return name;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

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

bool IsIcnsData(const Emblemset& set) {
  const Handle& data = set.emblemsetData();
  return data.size() > 0 && IsWellFormedIcns(data.bytes());
}

std::unique_ptr<Emblemset> BuildFromImage(const std::string& path, bool withHighResolution) {
  // As glyphmint: large pictures are decoded reduced, keeping twice the
  // largest side the set needs.
  DecodeLimits limits;
  limits.neededSide = withHighResolution ? 1024 : 512;
  std::unique_ptr<Image> image = Image::initWithContentsOfFile(path, limits);
  if (!image || !image->isValid()) return nullptr;
  cli::NormaliseImageSize(*image);
  return Emblemset::emblemsetWithThumbnailsOfImage(*image, NSImageInterpolationHigh,
                                                   withHighResolution);
}

std::unique_ptr<Emblemset> IconSetFromPicture(const std::string& path) {
  if (LooksLikeIcns(path)) return ReadIcnsFile(path);
  return BuildFromImage(path, false);
}

int WriteIconSet(const Emblemset& set, const std::string& path) {
  const Handle& data = set.emblemsetData();
  if (path == "-") {
    const std::size_t written =
        data.size() ? std::fwrite(data.data(), 1, data.size(), stdout) : std::size_t(0);
    if (written != data.size() || std::fflush(stdout) != 0)
      return Fail(kIoError, "could not write to standard output");
    return kOk;
  }
  if (!set.writeToFile(path))
    return Fail(kCannotCreate, "File '" + path + "' could not be created");
  return kOk;
}

}  // namespace glyphmint::emblem

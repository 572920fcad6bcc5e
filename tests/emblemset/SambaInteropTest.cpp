// Custom icons as a Mac sees them over SMB: a private smbd with vfs_fruit
// serves folders that we gave an icon, and smbclient asks for the streams a
// Mac asks for: the icon file's AFP_AfpInfo (Finder information) and
// AFP_Resource (its fork), and the folder's AFP_AfpInfo. A Mac asks for the
// icon file as "Icon" + U+F00D whatever is on disk, so that is the name
// used here for every share.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <sys/xattr.h>

#include "emblemset/Emblemset.h"
#include "platform/files/FolderIconFile.h"
#include "platform/files/ServerFinderInfo.h"
#include "tests/files/CustomIconTestHelpers.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

// The icon file's name as a Mac sends it.
constexpr char kWireIconName[] = "Icon\xEF\x80\x8D";

std::string programPath(const std::string& name) {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string candidate = path.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// A TCP port on 127.0.0.1 that nothing listens on just now.
int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(s);
  return port;
}

bool accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(std::uint16_t(port));
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return connected;
}

struct Share {
  std::string name;
  fs::path path;
  std::string vfsLines;  // the vfs_fruit configuration of the share
};

// An smbd of our own on 127.0.0.1: its own configuration, state, lock, pid
// and log folders under `root`, in a process group of its own that goes away
// with the object on every path out of the test.
class PrivateSmbd {
 public:
  PrivateSmbd(const std::string& smbd, const fs::path& root, const std::vector<Share>& shares)
      : root_(root), port_(freePort()) {
    for (const char* sub : {"state", "lock", "pid", "private", "cache", "ncalrpc", "log"}) {
      fs::create_directories(root / sub);
    }
    std::string conf = "[global]\n";
    auto set = [&](const std::string& key, const std::string& value) {
      conf += "  " + key + " = " + value + "\n";
    };
    set("server role", "standalone server");
    set("smb ports", std::to_string(port_));
    set("interfaces", "127.0.0.1");
    set("bind interfaces only", "yes");
    set("disable netbios", "yes");
    for (const char* sub : {"state", "lock", "pid", "cache", "ncalrpc"}) {
      set(std::string(sub) + (std::string(sub) == "ncalrpc" ? " dir" : " directory"),
          (root / sub).string());
    }
    set("private dir", (root / "private").string());
    set("passdb backend", "tdbsam:" + (root / "private" / "passdb.tdb").string());
    set("log file", (root / "log" / "smbd.log").string());
    set("map to guest", "Bad User");
    set("guest account", userName());
    set("load printers", "no");
    set("printing", "bsd");
    set("printcap name", "/dev/null");
    set("disable spoolss", "yes");
    for (const Share& share : shares) {
      conf += "[" + share.name + "]\n";
      set("path", share.path.string());
      set("guest ok", "yes");
      // vfs_fruit writes its own metadata beside the files it serves.
      set("read only", "no");
      conf += share.vfsLines;
    }
    config_ = root / "smb.conf";
    writeFile(config_, conf);

    const std::string log = (root / "log" / "stdout").string();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      const int in = open("/dev/null", O_RDONLY);
      if (in >= 0) dup2(in, 0);
      execl(smbd.c_str(), smbd.c_str(), "--foreground", "--no-process-group", "--debug-stdout",
            "-d1", "-s", config_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
    // Up within a few seconds, or not at all.
    for (int i = 0; i < 200 && pid_ > 0 && !running_ && alive(); ++i) {
      running_ = accepts(port_);
      if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  ~PrivateSmbd() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 100 && alive(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (alive()) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // Connection workers that outlived the parent.
    kill(-pid_, SIGKILL);
  }

  bool running() const { return running_; }
  fs::path configuration() const { return config_; }
  std::string log() const {
    const Bytes out = readFile(root_ / "log" / "stdout");
    return std::string(out.begin(), out.end());
  }

  // smbclient's standard output for `commands` run on `share`, as guest.
  testing::CommandResult client(const std::string& share, const std::string& commands) const {
    return runCommand({"timeout", "60", "smbclient", "//127.0.0.1/" + share, "-p",
                       std::to_string(port_), "-N", "-s", config_.string(), "-c", commands});
  }

 private:
  static std::string userName() {
    const char* user = getenv("USER");
    if (geteuid() == 0 || !user) return "root";
    return user;
  }
  bool alive() {
    if (reaped_) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }

  fs::path root_;
  fs::path config_;
  int port_;
  pid_t pid_ = -1;
  bool running_ = false;
  bool reaped_ = false;
};

// What smbclient fetched of one folder.
struct Fetched {
  std::optional<Bytes> iconInfo, iconFork, folderInfo;
  std::string transcript;  // what smbclient said, for failures
};

// Fetches the three streams of `folder` (a folder at the share's top). vfs_fruit
// takes the Finder information over from a sidecar the first time a client
// asks for it and answers from the next request on, so each stream is asked
// for twice.
Fetched fetch(const PrivateSmbd& smbd, const std::string& share, const std::string& folder,
              const fs::path& into) {
  const std::string icon = folder + "/" + kWireIconName;
  const struct {
    std::string stream;
    fs::path local;
  } wanted[] = {{icon + ":AFP_AfpInfo", into / "icon-info"},
                {icon + ":AFP_Resource", into / "icon-fork"},
                {folder + ":AFP_AfpInfo", into / "folder-info"}};
  std::string commands;
  for (const auto& w : wanted) {
    fs::remove(w.local);
    for (int twice = 0; twice < 2; ++twice) {
      commands += "get \"" + w.stream + "\" \"" + w.local.string() + "\"; ";
    }
  }
  const auto result = smbd.client(share, commands);
  EXPECT_NE(result.status, 124) << "smbclient did not finish: " << result.err;
  auto bytesAt = [](const fs::path& p) -> std::optional<Bytes> {
    if (!fs::exists(p)) return std::nullopt;
    return readFile(p);
  };
  return {bytesAt(wanted[0].local), bytesAt(wanted[1].local), bytesAt(wanted[2].local),
          result.out + result.err};
}

// The Finder information inside an AFP_AfpInfo stream: 60 bytes, "AFP\0",
// version 1, then the 32 bytes of Finder information at 16.
FileInfo finderInfoIn(const Bytes& afpInfo) {
  std::array<std::uint8_t, 16> info{};
  EXPECT_EQ(afpInfo.size(), 60u);
  if (afpInfo.size() < 32) return FileInfo::from(info);
  EXPECT_EQ(testing::be32(afpInfo, 0), 0x41465000u);  // "AFP\0"
  std::copy_n(afpInfo.begin() + 16, 16, info.begin());
  return FileInfo::from(info);
}

TEST(SambaInterop, AMacOnEitherEncodingFindsTheFolderIconFileItsForkAndTheFolderFlag) {
  const std::string smbd = programPath("smbd");
  if (smbd.empty()) GTEST_SKIP() << "smbd (package samba) not available";
  if (programPath("smbclient").empty()) GTEST_SKIP() << "smbclient not available";

  TempDir dir;
  const std::string vfs =
      "  vfs objects = catia fruit streams_xattr\n"
      "  fruit:resource = file\n"
      "  fruit:metadata = netatalk\n";
  const std::vector<Share> shares = {
      {"mapped", dir / "mapped", vfs + "  fruit:encoding = private\n"},
      {"native", dir / "native", vfs + "  fruit:encoding = native\n"},
  };
  const Bytes icns = makeIcnsData(5, true);
  const struct {
    const char* share;
    const char* folder;
    FolderIconFileNaming naming;
    bool reachable;
  } cases[] = {
      {"mapped", "Pictures", FolderIconFileNaming::mapped, true},
      {"native", "Pictures", FolderIconFileNaming::native, true},
      // The carriage-return name on a share of the default encoding: what a
      // Mac asks for is not there.
      {"mapped", "Stray", FolderIconFileNaming::native, false},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir / c.share / c.folder;
    fs::create_directories(folder);
    ASSERT_TRUE(emblemsetOf(icns)->setAsCustomIconForDirectory(folder.string(), true, c.naming));
  }

  PrivateSmbd server(smbd, dir / "smbd", shares);
  ASSERT_TRUE(server.running()) << "smbd did not start:\n" << server.log();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.share << "/" << c.folder);
    const fs::path folder = dir / c.share / c.folder;
    const std::string onDisk(FindFolderIconFile(folder.string()));
    const auto sidecar = sidecarOf(onDisk);
    ASSERT_TRUE(sidecar);
    const Bytes ourFork(sidecar->resourceFork().begin(), sidecar->resourceFork().end());

    fs::create_directories(dir / "got");
    const Fetched got = fetch(server, c.share, c.folder, dir / "got");
    SCOPED_TRACE(got.transcript);
    ASSERT_TRUE(got.folderInfo);
    EXPECT_EQ(finderInfoIn(*got.folderInfo).finderFlags & kHasCustomIcon, kHasCustomIcon);
    if (!c.reachable) {
      EXPECT_FALSE(got.iconFork);
      continue;
    }
    ASSERT_TRUE(got.iconInfo);
    const FileInfo iconInfo = finderInfoIn(*got.iconInfo);
    EXPECT_EQ(iconInfo.fileType, fourCC("icon"));
    EXPECT_EQ(iconInfo.fileCreator, fourCC("MACS"));
    EXPECT_EQ(iconInfo.finderFlags & kIsInvisible, kIsInvisible);
    ASSERT_TRUE(got.iconFork);
    EXPECT_EQ(*got.iconFork, ourFork);
    EXPECT_EQ(testing::resourceBytes(onDisk, testing::kIcns, testing::kCustomIcon), icns);
  }
}

// Each stream of `streams` (names within the share) as the client read it,
// asked for twice as in fetch(); nothing for one it could not open.
std::vector<std::optional<Bytes>> fetchStreams(const PrivateSmbd& smbd, const std::string& share,
                                               const std::vector<std::string>& streams,
                                               const fs::path& into, std::string* transcript) {
  std::string commands;
  std::vector<fs::path> locals;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    locals.push_back(into / ("stream-" + std::to_string(i)));
    fs::remove(locals.back());
    for (int twice = 0; twice < 2; ++twice) {
      commands += "get \"" + streams[i] + "\" \"" + locals.back().string() + "\"; ";
    }
  }
  const auto result = smbd.client(share, commands);
  EXPECT_NE(result.status, 124) << "smbclient did not finish: " << result.err;
  *transcript = result.out + result.err;
  std::vector<std::optional<Bytes>> got;
  for (const fs::path& local : locals) {
    got.push_back(fs::exists(local) ? std::optional<Bytes>(readFile(local)) : std::nullopt);
  }
  return got;
}

std::uint16_t servedFlags(const std::optional<Bytes>& afpInfo) {
  return afpInfo ? finderInfoIn(*afpInfo).finderFlags : std::uint16_t(0xFFFF);
}

// Items the server has seen, changed on the server afterwards: a file whose
// macOS-made sidecar Samba rewrote and whose Finder information it keeps in
// its own copy, and a folder whose sidecar Samba left as a bare header. With
// either place for that copy, a Mac is served the flag after set and no
// longer after remove, with the type and creator it had, and the icon's fork
// and folder icon file.
TEST(SambaInterop, ItemsTheServerHasSeenShowTheIconAfterSetAndNotAfterRemove) {
  const std::string smbd = programPath("smbd");
  if (smbd.empty()) GTEST_SKIP() << "smbd (package samba) not available";
  if (programPath("smbclient").empty()) GTEST_SKIP() << "smbclient not available";

  TempDir dir;
  const std::string common =
      "  vfs objects = catia fruit streams_xattr\n"
      "  fruit:resource = file\n"
      "  fruit:encoding = private\n";
  const std::vector<Share> shares = {
      {"netatalk", dir / "netatalk", common + "  fruit:metadata = netatalk\n"},
      {"stream", dir / "stream", common + "  fruit:metadata = stream\n"},
  };
  const Bytes sample = readFile(testing::testDataPath("samples/cp2/._Release.Notes"));
  // The folder sidecar as Samba writes a header for it: Finder information
  // at 0x32 and a fork at 0x52, neither written.
  Bytes bareHeader(0x32, 0);
  StoreBE32(bareHeader.data(), kAppleDoubleMagic);
  StoreBE32(bareHeader.data() + 4, kAppleDoubleVersion);
  std::memcpy(bareHeader.data() + 8, "Netatalk        ", 16);
  StoreBE16(bareHeader.data() + 24, 2);
  const std::uint32_t entries[] = {9, 0x32, 32, 2, 0x52, 0};
  for (std::size_t i = 0; i < 6; ++i) StoreBE32(bareHeader.data() + 26 + 4 * i, entries[i]);
  for (const Share& share : shares) {
    fs::create_directories(share.path / "Holiday");
    writeFile(share.path / "Release Notes", std::string("notes"));
    writeFile(share.path / "._Release Notes", sample);
    writeFile(share.path / "._Holiday", bareHeader);
  }

  PrivateSmbd server(smbd, dir / "smbd", shares);
  ASSERT_TRUE(server.running()) << "smbd did not start:\n" << server.log();
  const Bytes icns = makeIcnsData(7, true);
  fs::create_directories(dir / "got");
  const std::string icon = std::string("Holiday/") + kWireIconName;
  for (const Share& share : shares) {
    SCOPED_TRACE(share.name);
    const fs::path file = share.path / "Release Notes";
    const fs::path folder = share.path / "Holiday";
    std::string transcript;
    // A Mac looks at the file once: Samba rewrites the sidecar and keeps the
    // Finder information itself from then on.
    const auto before =
        fetchStreams(server, share.name, {"Release Notes:AFP_AfpInfo"}, dir / "got", &transcript);
    ASSERT_TRUE(before[0]) << transcript;
    ASSERT_EQ(finderInfoIn(*before[0]).fileType, fourCC("TEXT"));
    const Bytes rewritten = readFile(share.path / "._Release Notes");
    ASSERT_EQ(std::string(rewritten.begin() + 8, rewritten.begin() + 16), "Netatalk");
    ASSERT_FALSE(ReadServerFinderInfo(file.string()).empty());

    const std::string_view iconName = FolderIconFileNameFor(
        folder.string(), FolderIconFileNaming::automatic, server.configuration().string());
    EXPECT_EQ(iconName, kMappedFolderIconFileName) << "the share's own name for it";
    ASSERT_TRUE(emblemsetOf(icns)->setAsCustomIconForFile(file.string()));
    ASSERT_TRUE(emblemsetOf(icns)->setAsCustomIconForDirectory(folder.string(), false,
                                                               iconName == kMappedFolderIconFileName
                                                                   ? FolderIconFileNaming::mapped
                                                                   : FolderIconFileNaming::native));
    const auto set =
        fetchStreams(server, share.name,
                     {"Release Notes:AFP_AfpInfo", "Release Notes:AFP_Resource",
                      "Holiday:AFP_AfpInfo", icon + ":AFP_AfpInfo", icon + ":AFP_Resource"},
                     dir / "got", &transcript);
    SCOPED_TRACE(transcript);
    EXPECT_EQ(servedFlags(set[0]) & kHasCustomIcon, kHasCustomIcon);
    ASSERT_TRUE(set[0]);
    EXPECT_EQ(finderInfoIn(*set[0]).fileType, fourCC("TEXT"));
    EXPECT_EQ(finderInfoIn(*set[0]).fileCreator, fourCC("pdos"));
    ASSERT_TRUE(set[1]);
    const auto fileSidecar = sidecarOf(file);
    EXPECT_EQ(*set[1],
              Bytes(fileSidecar->resourceFork().begin(), fileSidecar->resourceFork().end()));
    EXPECT_EQ(servedFlags(set[2]) & kHasCustomIcon, kHasCustomIcon);
    EXPECT_EQ(servedFlags(set[3]) & kIsInvisible, kIsInvisible);
    ASSERT_TRUE(set[4]);
    const auto iconSidecar = sidecarOf(folder / std::string(kMappedFolderIconFileName));
    EXPECT_EQ(*set[4],
              Bytes(iconSidecar->resourceFork().begin(), iconSidecar->resourceFork().end()));

    ASSERT_TRUE(Emblemset::removeCustomIconFromFile(file.string()));
    ASSERT_TRUE(Emblemset::removeCustomIconFromDirectory(folder.string()));
    const auto removed =
        fetchStreams(server, share.name, {"Release Notes:AFP_AfpInfo", "Holiday:AFP_AfpInfo"},
                     dir / "got", &transcript);
    EXPECT_EQ(servedFlags(removed[0]) & kHasCustomIcon, 0) << transcript;
    // A folder left without Finder information may be served none at all.
    if (removed[1]) {
      EXPECT_EQ(servedFlags(removed[1]) & kHasCustomIcon, 0) << transcript;
    }
    ASSERT_TRUE(removed[0]);
    EXPECT_EQ(finderInfoIn(*removed[0]).fileType, fourCC("TEXT"));
  }
}

}  // namespace
}  // namespace glyphmint::testing

// The folder icon file name that follows a local Samba share's configuration,
// and FUSE mounts of NTFS and exFAT volumes told by their subtype.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/FolderIconFile.h"
#include "platform/files/SambaShareNaming.h"
#include "tests/files/FilesTestHelpers.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::testing {
namespace {

namespace fs = std::filesystem;

using Name = std::optional<ShareIconFileName>;
// A Name has three answers: mapped, native, or empty when no share in the configuration serves the
// folder. Empty is not the same as native, since it leaves the choice to the caller.
constexpr Name kMapped = ShareIconFileName::mapped;
constexpr Name kNative = ShareIconFileName::native;

// Runs one folder against many configurations. The native name needs either catia and fruit
// together with native encoding, or a catia mapping that covers the carriage return, 0x0d; any
// other share that serves the folder gives the mapped name.
TEST(SambaShareNaming, TheShareServingTheFolderDecides) {
  TempDir dir;
  const fs::path srv = dir / "srv";
  const fs::path folder = srv / "pictures" / "Holiday";
  fs::create_directories(folder);
  // A second way to the same folder, for the case where the share's path is written through a
  // link.
  fs::create_symlink(srv / "pictures", dir / "link");
  const std::string share = "[pictures]\n  path = " + (srv / "pictures").string() + "\n";
  // Has no section header, so it belongs to whichever section the text before it opened. The cases
  // below are pieced together on that basis.
  const std::string fruit = "  vfs objects = catia fruit streams_xattr\n";
  // Also contains the folder, but one level further up than [pictures], for the cases where two
  // shares compete. There [srv] asks for native and [pictures] does not, so a mapped answer in
  // both orders shows that the longer path wins, not the first or last section.
  const std::string outer = "[srv]\n path = " + srv.string() + "\n";

  const struct {
    const char* label;
    std::string configuration;
    Name name;
  } cases[] = {
      {"the README's default share", share + fruit + "  fruit:encoding = private\n", kMapped},
      {"encoding left at its default", share + fruit, kMapped},
      {"native encoding with catia", share + fruit + "  fruit:encoding = native\n", kNative},
      {"native encoding without catia maps nothing",
       share + "  vfs objects = fruit streams_xattr\n  fruit:encoding = native\n", kMapped},
      {"catia mapping a carriage return",
       share + "  vfs objects = catia\n  catia:mappings = 0x22:0xa8, 0x0d:0xf00d\n", kNative},
      {"catia mapping other characters",
       share + "  vfs objects = catia\n  catia:mappings = 0x22:0xa8,0x2a:0xa4\n", kMapped},
      {"a share without Mac modules", share, kMapped},
      {"modules and encoding from [global]",
       "[global]\n vfs objects = catia fruit\n fruit:encoding = native\n" + share, kNative},
      {"the share overrides [global]",
       "[global]\n fruit:encoding = native\n vfs objects = catia fruit\n" + share +
           " fruit:encoding = private\n",
       kMapped},
      {"names spelled as Samba lets them be",
       share + "  VFS Objects = Catia, Fruit\n  Fruit:Encoding = Native\n", kNative},
      {"a continued line",
       share + "  vfs objects = catia \\\n    fruit\n  fruit:encoding = native\n", kNative},
      {"comments are not settings",
       share + fruit + "; fruit:encoding = native\n# fruit:encoding = native\n", kMapped},
      {"the closest share wins", outer + fruit + " fruit:encoding = native\n" + share + fruit,
       kMapped},
      {"the closest share wins, either way",
       share + fruit + outer + fruit + " fruit:encoding = native\n", kMapped},
      {"a share through a link",
       "[l]\n path = " + (dir / "link").string() + "\n" + fruit + " fruit:encoding = native\n",
       kNative},
      {"no share serves it", "[other]\n path = " + dir.path().string() + "/elsewhere\n", {}},
      {"a path with a macro is passed over", "[u]\n path = " + srv.string() + "/%U\n", {}},
      {"a share that is not available", share + " available = no\n", {}},
      {"[homes] is no share of a path", "[homes]\n path = " + srv.string() + "\n", {}},
      {"lines without a value are ignored", share + "garbage\n[unclosed\n" + fruit, kMapped},
  };
  // The folder's path is the same throughout, so only the configuration text can change the
  // answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ShareIconFileNameFromConfiguration(c.configuration, folder.string()), c.name)
        << c.configuration;
  }
}

// Follows a chain of two includes, then checks the includes and files that must be passed over
// without an error.
TEST(SambaShareNaming, IncludesAreFollowedWithinLimits) {
  TempDir dir;
  const fs::path folder = dir / "share" / "Holiday";
  fs::create_directories(folder);
  const fs::path shares = dir / "shares.conf";
  // The include stands inside [share], so the settings it brings in belong to that section.
  writeFile(shares, "[share]\n path = " + (dir / "share").string() +
                        "\n vfs objects = catia fruit\n include = " +
                        (dir / "native.conf").string() + "\n");
  // Without this line the share would have the default encoding and give the mapped name. The
  // native answer therefore proves that both files were read.
  writeFile(dir / "native.conf", std::string(" fruit:encoding = native\n"));
  EXPECT_EQ(ShareIconFileNameFromConfiguration("include = " + shares.string(), folder.string()),
            kNative);
  // A file that includes itself ends; one named relative or with a macro is
  // not read.
  writeFile(dir / "loop.conf", "include = " + (dir / "loop.conf").string() +
                                   "\n[share]\n path = " + (dir / "share").string() + "\n");
  // The share comes after the line that includes the file itself, so reading must both stop the
  // loop and go on to the rest. It has no Mac modules, hence the mapped name.
  EXPECT_EQ(ShareIconFileNameFor(folder.string(), (dir / "loop.conf").string()), kMapped);
  EXPECT_EQ(ShareIconFileNameFromConfiguration("include = shares.conf", folder.string()), Name());
  EXPECT_EQ(ShareIconFileNameFromConfiguration("include = " + dir.path().string() + "/%m.conf",
                                               folder.string()),
            Name());
  // A configuration that cannot be read is no error; it gives the same empty answer as one without
  // a matching share.
  EXPECT_EQ(ShareIconFileNameFor(folder.string(), (dir / "missing.conf").string()), Name());
  EXPECT_EQ(ShareIconFileNameFor(folder.string(), dir.path().string()), Name()) << "a folder";
}

// Automatic naming takes the share's answer when there is one and the native name otherwise; a
// naming asked for outright is not overruled by the share.
TEST(SambaShareNaming, AutomaticNamingFollowsTheShareAndFallsBackWithoutOne) {
  TempDir dir;
  const fs::path folder = dir / "share" / "Holiday";
  fs::create_directories(folder);
  const fs::path configuration = dir / "smb.conf";
  // Catia and fruit with the encoding left at its default, which makes the share ask for the
  // mapped name.
  writeFile(configuration, "[share]\n path = " + (dir / "share").string() +
                               "\n vfs objects = catia fruit streams_xattr\n");
  EXPECT_EQ(FolderIconFileNameFor(folder.string(), FolderIconFileNaming::automatic,
                                  configuration.string()),
            kMappedFolderIconFileName);
  // What is asked for by name stays so.
  EXPECT_EQ(
      FolderIconFileNameFor(folder.string(), FolderIconFileNaming::native, configuration.string()),
      kNativeFolderIconFileName);
  // The folder is the one that was mapped above, so only the lost configuration makes the
  // difference. This presumes that the temporary folder is not itself on a volume that uses mapped
  // names.
  for (const std::string& none : {std::string(), (dir / "missing.conf").string()}) {
    EXPECT_EQ(FolderIconFileNameFor(folder.string(), FolderIconFileNaming::automatic, none),
              kNativeFolderIconFileName);
  }
}

// The file system number is the same for every FUSE mount, so the mount type has to decide. The
// subtype must match as a whole: "fuse.ntfs-3gx" is refused although it starts like a known one. A
// bare "fuseblk" counts as mapped, a bare "fuse" does not.
TEST(SambaShareNaming, FuseMountsOfNtfsAndExfatAreToldByTheirSubtype) {
  const struct {
    const char* mountType;
    bool mapped;
  } cases[] = {
      {"fuseblk", true},      {"fuse.ntfs-3g", true},    {"fuse.lowntfs-3g", true},
      {"fuse.exfat", true},   {"fuse.exfat-fuse", true}, {"fuseblk.ntfs-3g", true},
      {"fuse.sshfs", false},  {"fuse", false},           {"fuse.ntfs-3gx", false},
      {"fuse.rclone", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileSystemUsesMappedNames(FUSE_SUPER_MAGIC, c.mountType), c.mapped) << c.mountType;
  }
}

// Recognises a volume by the eight-character name in its first sector, and answers false for
// anything that cannot be read as one.
TEST(SambaShareNaming, APlainFuseMountIsToldByItsVolumesBootSector) {
  TempDir dir;
  // Writes a sector of 512 bytes and returns its path. The name goes at byte 3, after the jump
  // instruction. Exactly eight bytes are copied, so `oem` must have that many: "NTFS" takes four
  // blanks, "EXFAT" three.
  auto image = [&](const char* name, const char* oem) {
    testing::Bytes sector(512, 0);
    std::memcpy(sector.data() + 3, oem, 8);
    writeFile(dir / name, sector);
    return (dir / name).string();
  };
  EXPECT_TRUE(VolumeUsesMappedNames(image("ntfs.img", "NTFS    ")));
  EXPECT_TRUE(VolumeUsesMappedNames(image("exfat.img", "EXFAT   ")));
  EXPECT_FALSE(VolumeUsesMappedNames(image("other.img", "MYFS    ")));
  // Three bytes of jump and four letters make 7, short of the 11 needed to hold the whole name, so
  // the right beginning is not enough.
  writeFile(dir / "short.img", std::string("\xEB\x52\x90NTFS"));
  EXPECT_FALSE(VolumeUsesMappedNames((dir / "short.img").string()));
  EXPECT_FALSE(VolumeUsesMappedNames(dir.path().string())) << "a folder";
  // The image of that name does exist in the temporary folder, but a bare name is not looked for
  // anywhere.
  EXPECT_FALSE(VolumeUsesMappedNames("ntfs.img")) << "not a path";
  // A device node, but not one of a disk volume.
  EXPECT_FALSE(VolumeUsesMappedNames("/dev/fuse"));
}

// ntfs-3g mounting an image file, when it and FUSE are at hand.
TEST(SambaShareNaming, AFolderOnAnNtfsImageMountedByNtfs3gGetsTheMappedName) {
  if (!testing::haveProgram("ntfs-3g") || !testing::haveProgram("mkntfs")) {
    GTEST_SKIP() << "ntfs-3g (package ntfs-3g) not available";
  }
  TempDir dir;
  // A blank in the name comes escaped in the mount table.
  const fs::path image = dir / "volume image.img";
  const fs::path mountPoint = dir / "mnt";
  fs::create_directory(mountPoint);
  // Only sets the size; the blocks are filled in as they are written.
  ASSERT_EQ(testing::runCommand({"truncate", "-s", "8M", image.string()}).status, 0);
  // -F makes mkntfs accept a plain file where it expects a block device.
  ASSERT_EQ(testing::runCommand({"mkntfs", "-F", "-q", "-f", image.string()}).status, 0);
  // The driver stays behind as a daemon, so it is started here with no
  // descriptor of ours open.
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    // Input, output and errors go to /dev/null, so the daemon does not hold on to the test's own
    // streams.
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    // Closes everything from 3 up, `null` included. A pipe left open in the daemon could keep
    // whoever reads its other end waiting after the test is over.
    close_range(3, ~0U, 0);
    execlp("ntfs-3g", "ntfs-3g", image.c_str(), mountPoint.c_str(), static_cast<char*>(nullptr));
    // Reached only if execlp fails. _exit leaves out the exit handlers and buffered output that
    // the child shares with the test, and 127 makes the parent skip.
    _exit(127);
  }
  int status = -1;
  // A failed fork, a failed wait, a signal or a status other than zero all count as no mount, and
  // the test is skipped, not failed.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    GTEST_SKIP() << "FUSE mounts are not allowed here";
  }
  // Declared after `dir` and so destroyed before it: the volume is unmounted before the temporary
  // folder is cleared away, also when the test ends early.
  struct Unmount {
    fs::path at;
    ~Unmount() { testing::runCommand({"umount", at.string()}); }
  } unmount{mountPoint};
  const fs::path folder = mountPoint / "Holiday";
  fs::create_directory(folder);
  // No configuration is given, so the mapped name can only come from the volume the folder is on;
  // elsewhere the same request falls back to the native name.
  EXPECT_EQ(FolderIconFileNameFor(folder.string(), FolderIconFileNaming::automatic, ""),
            kMappedFolderIconFileName);
}

}  // namespace
}  // namespace glyphmint::testing

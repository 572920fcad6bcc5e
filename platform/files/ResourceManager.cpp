/*
 * Keeps resource forks as tables in memory while they are open and puts them back into the file's
 * AppleDouble sidecar on closing. Opening reads the sidecar, parses its fork and puts the table in
 * the calling thread's list; lookups, removals and additions then work on the current table alone,
 * and a change that succeeds marks it. The sidecar is written at closing, and only for a marked
 * table. Creating a fork works straight on the disk and opens nothing; a file without a fork needs
 * it first, since opening one gives eofErr.
 */
#include "platform/files/ResourceManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/FileDescriptor.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/PathUtilities.h"
#include "platform/files/UnicodeNames.h"

namespace glyphmint {

namespace {

// More open resource files than any caller here needs; a bound all the same.
constexpr std::size_t kMaxOpenFiles = 32;

struct OpenResourceFile {
  ResFileRefNum refNum = kResFileNotOpened;
  FSRef ref;
  bool writable = false;
  bool changed = false;
  ResourceForkContents contents;

  // Both the permission asked for at opening and the map have a say: a fork opened with fsRdWrPerm
  // whose attribute word is 0x0080 still may not be changed.
  bool mayChange() const { return writable && !(contents.fileAttributes & mapReadOnly); }
};

struct ResourceManagerState {
  // Held by pointer so that an open file, and the handles given out from it, stay where they are
  // while the list grows or shrinks. CloseResFile relies on the order: the last element is the
  // file opened most recently.
  std::vector<std::unique_ptr<OpenResourceFile>> files;  // in the order they were opened
  ResFileRefNum current = kResFileNotOpened;
  ResFileRefNum lastRefNum = 0;
  OSErr error = noErr;
};

// Each thread has its own open files, current file and result: an operation
// opens, uses and closes its forks on the thread that called it.
ResourceManagerState& state() {
  thread_local ResourceManagerState instance;
  return instance;
}

// Null for kResFileNotOpened too, since open files have numbers from 1 up; that is how currentFile
// gives null when nothing is open.
OpenResourceFile* findOpen(ResFileRefNum refNum) {
  for (auto& file : state().files) {
    if (file->refNum == refNum) return file.get();
  }
  return nullptr;
}

OpenResourceFile* currentFile() { return findOpen(state().current); }

OSErr setError(OSErr err) {
  state().error = err;
  return err;
}

// Counts on from the last number given instead of taking the lowest free one, so a number just
// closed is not handed out again at once. After 32767 comes 1, and numbers still open are passed
// over.
ResFileRefNum newRefNum() {
  ResourceManagerState& s = state();
  for (int tries = 0; tries < 0x7FFF; ++tries) {
    s.lastRefNum = ResFileRefNum(s.lastRefNum >= 0x7FFF ? 1 : s.lastRefNum + 1);
    if (!findOpen(s.lastRefNum)) return s.lastRefNum;
  }
  return kResFileNotOpened;
}

// The file name that `units` stand for, when it can name an item in a folder.
bool nameFromUnits(UniCharCount length, const UniChar* units, std::string* name) {
  // The limit counts UTF-16 units. A name within it can still be too long for the file system;
  // lstat then fails with ENAMETOOLONG, which also ends as bdNamErr.
  if (length == 0 || length > 255 || !units) return false;
  if (!FileNameFromUTF16(std::u16string_view(units, length), name)) return false;
  if (*name == "." || *name == "..") return false;
  // A slash would lead into another folder, and a NUL would cut the path short when it is passed
  // on as a C string.
  return name->find('/') == std::string::npos && name->find('\0') == std::string::npos;
}

OSErr errorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return fnfErr;
    case EEXIST:
      return dupFNErr;
    case EACCES:
    case EPERM:
    case EROFS:
      return wrPermErr;
    case ENAMETOOLONG:
      return bdNamErr;
    default:
      return ioErr;
  }
}

OSErr createResFile(const FSRef& parentRef, UniCharCount nameLength, const UniChar* name,
                    FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo,
                    FSRef* newRef) {
  if (OSErr err = FSRefValidate(parentRef); err != noErr) return err;
  if (!parentRef.isDirectory) return dirNFErr;
  std::string fileName;
  if (!nameFromUnits(nameLength, name, &fileName)) return bdNamErr;
  const std::string path = AppendingPathComponent(parentRef.path, fileName);

  struct stat status;
  // lstat looks at the name itself, so a dangling link counts as taken rather than as a free name.
  // The stat further down follows links, so a link to a regular file passes.
  if (lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) return errorFromErrno(errno);
    // A new file: empty, and without a fork or Finder information that a
    // sidecar left by an earlier file of that name would lend it.
    if (!RemoveStaleAppleDouble(path)) return ioErr;
    // O_EXCL makes a file that appeared since the lstat fail with EEXIST, reported as dupFNErr,
    // instead of being taken for a new one.
    const FileDescriptor created(
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!created) return errorFromErrno(errno);
  } else if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return dupFNErr;  // a folder, a dangling link or a special file: not ours to give a fork
  }

  FSRef ref;
  if (OSErr err = FSPathMakeRef(path, &ref); err != noErr) return err;
  const std::string sidecar = AppleDoublePathFor(ref.path);
  std::optional<AppleDoubleFile> file;
  if (OSErr err = ReadAppleDouble(sidecar, &file); err != noErr) return err;
  if (file && !IsBlankResourceFork(file->resourceFork())) return dupFNErr;

  // A blank fork that is there (macOS's tagged one) is kept as it is, so that
  // it comes back when the resources added to it are taken out again.
  const std::vector<std::uint8_t> emptyFork = EmptyResourceFork();
  AppleDoubleUpdate update;
  // Left unset for a blank fork that has bytes, so the update carries no new fork for it.
  if (!file || file->resourceFork().empty()) update.resourceFork = emptyFork;
  if (catalogInfo && (whichInfo & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo))) {
    // Starts from the information already in the sidecar, so that when just one of the two halves
    // is asked for, the other keeps its bytes. The extended half begins at byte 16.
    AppleDoubleFinderInfo info = file ? file->finderInfo() : AppleDoubleFinderInfo{};
    if (whichInfo & kFSCatInfoFinderInfo) {
      std::copy(catalogInfo->finderInfo.begin(), catalogInfo->finderInfo.end(), info.begin());
    }
    if (whichInfo & kFSCatInfoFinderXInfo) {
      std::copy(catalogInfo->extFinderInfo.begin(), catalogInfo->extFinderInfo.end(),
                info.begin() + 16);
    }
    update.finderInfo = info;
  }
  if (OSErr err = UpdateAppleDouble(sidecar, update); err != noErr) return err;
  if (newRef) *newRef = std::move(ref);
  return noErr;
}

OSErr openResFile(const FSRef& ref, std::int8_t permission, ResFileRefNum* refNum) {
  if (permission < fsCurPerm || permission > fsRdWrPerm) return paramErr;
  if (OSErr err = FSRefValidate(ref); err != noErr) return err;
  if (ref.isDirectory) return fnfErr;  // folders have no fork of their own
  ResourceManagerState& s = state();
  for (auto& file : s.files) {
    // Compared by device and inode, so two hard links to one file share one table. The file keeps
    // the permission it was first opened with.
    if (file->ref.device == ref.device && file->ref.inode == ref.inode) {
      s.current = file->refNum;
      *refNum = file->refNum;
      return noErr;
    }
  }
  // Checked after the search, so a file already open can be had again even when the list is full.
  if (s.files.size() >= kMaxOpenFiles) return tmfoErr;

  std::optional<AppleDoubleFile> sidecar;
  if (OSErr err = ReadAppleDouble(AppleDoublePathFor(ref.path), &sidecar); err != noErr) return err;
  if (!sidecar || sidecar->resourceFork().empty()) return eofErr;

  auto file = std::make_unique<OpenResourceFile>();
  if (const ResourceForkStatus status = ParseResourceFork(sidecar->resourceFork(), &file->contents);
      status != ResourceForkStatus::kOk) {
    return ToOSErr(status);
  }
  file->ref = ref;
  // fsCurPerm, fsWrPerm and fsRdWrPerm all count as writable here; whether the sidecar can really
  // be written shows at closing.
  file->writable = permission != fsRdPerm;
  file->refNum = newRefNum();
  if (file->refNum == kResFileNotOpened) return tmfoErr;
  *refNum = file->refNum;
  s.current = file->refNum;
  s.files.push_back(std::move(file));
  return noErr;
}

OSErr writeChanges(const OpenResourceFile& file) {
  // Validated again because the file may have been replaced while its fork was open; the changes
  // must not go to another file at the same path.
  if (OSErr err = FSRefValidate(file.ref); err != noErr) return err;
  // A fork left without resources is written as macOS leaves one: nothing at
  // all when it was empty before it was made here (a fork made here has
  // nothing in its reserved area), else the tagged form that macOS hides.
  std::vector<std::uint8_t> fork;
  // With no resources left, the reserved area decides: all zeros leaves `fork` empty, anything
  // else gives the 286-byte tagged form.
  if (file.contents.resourceCount() > 0) {
    if (OSErr err = SerializeResourceFork(file.contents, &fork); err != noErr) return err;
  } else if (!HasBlankReservedArea(file.contents)) {
    fork = TaggedEmptyResourceFork();
  }
  AppleDoubleUpdate update;
  update.resourceFork = fork;
  return UpdateAppleDouble(AppleDoublePathFor(file.ref.path), update);
}

}  // namespace

OSErr ResError() { return state().error; }

void FSCreateResFile(const FSRef& parentRef, UniCharCount nameLength, const UniChar* name,
                     FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo,
                     FSRef* newRef) {
  OSErr err;
  try {
    err = createResFile(parentRef, nameLength, name, whichInfo, catalogInfo, newRef);
  } catch (const std::bad_alloc&) {
    err = memFullErr;
  }
  setError(err);
}

ResFileRefNum FSOpenResFile(const FSRef& ref, std::int8_t permission) {
  ResFileRefNum refNum = kResFileNotOpened;
  OSErr err;
  try {
    err = openResFile(ref, permission, &refNum);
  } catch (const std::bad_alloc&) {
    err = memFullErr;
  }
  setError(err);
  return err == noErr ? refNum : kResFileNotOpened;
}

ResFileRefNum CurResFile() {
  setError(noErr);
  return state().current;
}

void UseResFile(ResFileRefNum refNum) {
  if (!findOpen(refNum)) {
    setError(resFNotFound);
    return;
  }
  state().current = refNum;
  setError(noErr);
}

// The pointer leads into the table's own entry, and its address is what RemoveResource looks for.
const Handle* GetResource(ResType type, ResID id) {
  OpenResourceFile* file = currentFile();
  if (!file) {
    setError(resFNotFound);
    return nullptr;
  }
  ResourceEntry* resource = file->contents.find(type, id);
  setError(resource ? noErr : resNotFound);
  return resource ? &resource->data : nullptr;
}

void RemoveResource(const Handle* resource) {
  OpenResourceFile* file = currentFile();
  if (!file) {
    setError(resFNotFound);
    return;
  }
  for (auto& group : file->contents.types) {
    // Matched by the handle's address, not its contents: a copy, a null pointer or a handle from a
    // file that is not current finds nothing and gives rmvResFailed, even when the file is
    // read-only.
    auto it = std::find_if(group.resources.begin(), group.resources.end(),
                           [&](const auto& entry) { return &entry->data == resource; });
    if (it == group.resources.end()) continue;
    if (!file->mayChange()) {
      setError(wrPermErr);
    } else if ((*it)->attributes & resProtected) {
      setError(rmvResFailed);
    } else {
      // Destroys the entry with its Handle, so the caller's pointer is dead from here on.
      group.resources.erase(it);
      file->changed = true;
      setError(noErr);
    }
    return;
  }
  setError(rmvResFailed);
}

// `data` is taken by value, so each early return disposes of it.
void AddResource(Handle data, ResType type, ResID id, std::string_view name) {
  OpenResourceFile* file = currentFile();
  if (!file) {
    setError(resFNotFound);
    return;
  }
  if (!data) {
    setError(addResFailed);
    return;
  }
  if (!file->mayChange()) {
    setError(wrPermErr);
    return;
  }
  if (name.size() > 255) {
    setError(paramErr);
    return;
  }
  std::optional<std::string> storedName;
  // The name is copied before the table is touched, so running out of memory here changes nothing.
  try {
    if (!name.empty()) storedName.emplace(name);
  } catch (const std::bad_alloc&) {
    setError(memFullErr);
    return;
  }

  ResourceForkContents& contents = file->contents;
  // The entry itself stays, with its place in the list and the offsets it was read with, so the
  // new data is written where the old stood in the order. After the swaps `data` and `storedName`
  // hold the old values, ready to be swapped back.
  if (ResourceEntry* existing = contents.find(type, id)) {
    if (existing->attributes & resProtected) {
      setError(addResFailed);
      return;
    }
    // Replaced in place; the old bytes come back if the fork would grow too big.
    std::swap(existing->data, data);
    std::swap(existing->name, storedName);
    const std::uint8_t oldAttributes = existing->attributes;
    existing->attributes = 0;
    if (!ResourceForkFits(contents)) {
      std::swap(existing->data, data);
      std::swap(existing->name, storedName);
      existing->attributes = oldAttributes;
      setError(addResFailed);
      return;
    }
  } else {
    try {
      auto group = std::find_if(contents.types.begin(), contents.types.end(),
                                [&](const ResourceTypeEntry& g) { return g.type == type; });
      if (group == contents.types.end()) {
        contents.types.push_back(ResourceTypeEntry{type, {}});
        // Taken anew because push_back may have moved the vector's elements.
        group = contents.types.end() - 1;
      }
      auto entry = std::make_unique<ResourceEntry>();
      entry->id = id;
      entry->name = std::move(storedName);
      entry->data = std::move(data);
      group->resources.push_back(std::move(entry));
      if (!ResourceForkFits(contents)) {
        group->resources.pop_back();
        // A type added just for this resource goes with it, so a refused addition leaves no empty
        // type behind.
        if (group->resources.empty()) contents.types.erase(group);
        setError(addResFailed);
        return;
      }
    } catch (const std::bad_alloc&) {
      setError(memFullErr);
      return;
    }
  }
  file->changed = true;
  setError(noErr);
}

void CloseResFile(ResFileRefNum refNum) {
  ResourceManagerState& s = state();
  auto it = std::find_if(s.files.begin(), s.files.end(),
                         [&](const auto& file) { return file->refNum == refNum; });
  if (it == s.files.end()) {
    setError(resFNotFound);
    return;
  }
  // Taken out of the list before the write, so the file is closed even when the write fails; its
  // changes are then lost with the table.
  std::unique_ptr<OpenResourceFile> file = std::move(*it);
  s.files.erase(it);
  // Closing a file that is not current leaves the current one alone. With 1, 2 and 3 opened in
  // that order and 3 current, closing 3 makes 2 current.
  if (s.current == refNum) {
    s.current = s.files.empty() ? kResFileNotOpened : s.files.back()->refNum;
  }
  OSErr err = noErr;
  if (file->changed) {
    try {
      err = writeChanges(*file);
    } catch (const std::bad_alloc&) {
      err = memFullErr;
    }
  }
  setError(err);
}

}  // namespace glyphmint

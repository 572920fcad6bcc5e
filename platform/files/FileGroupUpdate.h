// Several files replaced, made and removed as one change, for an operation
// whose result lives in more than one file (a folder icon file, its sidecar
// and the folder's own sidecar in the parent). Every new content is written
// in full first, under no name, so that a full disk or a folder that may not
// be written stops the change before anything is touched. The changes then
// happen as renames, one after the other, with the termination signals of
// the calling thread held back; when one fails, those already made are
// undone in reverse, so that every path is again the file it was (a replaced
// file comes back as the very file, not a copy). An extended attribute of
// an item (a file server's copy of its Finder information) can change as a
// step of its own, among the renames, and is put back to its old bytes in
// the same undo. Only a process killed in
// the few renames between the first and the last can leave a part of the
// change, with the old files under hidden ".glyphmint-....tmp" names beside
// them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/MacTypes.h"
#include "platform/files/AtomicFile.h"

namespace glyphmint {

class FileGroupUpdate {
 public:
  FileGroupUpdate();
  // Uncommitted, nothing is changed and the written contents are dropped.
  ~FileGroupUpdate();
  FileGroupUpdate(const FileGroupUpdate&) = delete;
  FileGroupUpdate& operator=(const FileGroupUpdate&) = delete;

  // `bytes` is to become the whole content of the file `path` (made where
  // nothing is; a replaced file's metadata kept as WriteFileAtomically keeps
  // it). Written now; errors as PendingFile::prepare gives them.
  OSErr replace(const std::string& path, std::span<const std::uint8_t> bytes,
                const AtomicWriteOptions& options = {});
  // The file or symbolic link `path` is to go; nothing there is no error.
  // memFullErr when the step cannot be noted.
  OSErr remove(const std::string& path);
  // The extended attribute `name` of `path` (not following a final link),
  // which holds `oldValue` now, is to hold `newValue`. At its turn, an
  // attribute that has gone meanwhile is left absent, and one whose value has
  // changed meanwhile fails the change (another writer's bytes are never
  // overwritten). `what` names the attribute in the error record when it
  // cannot be written. memFullErr when the step cannot be noted.
  OSErr changeAttribute(const std::string& path, const char* name,
                        std::vector<std::uint8_t> oldValue, std::vector<std::uint8_t> newValue,
                        std::string what);

  bool empty() const { return steps_.empty(); }

  // Makes every change, in the order given: noErr, or the first error with
  // every path as it was. Once.
  OSErr commit();

 private:
  struct Step {
    std::string path;
    bool removes = false;
    const char* attribute = nullptr;  // set for a step that changes one
    std::vector<std::uint8_t> oldValue, newValue;
    std::string what;
    PendingFile content;  // what a replacing step puts in place
    std::string newName;  // the content's temporary name once linked in
    std::string oldName;  // where the old file is kept until the end
    bool hadOld = false;
    bool done = false;
  };
  // One attribute step: 0, or the errno that stops the change.
  static int changeAttributeNow(Step& step);
  void undo() noexcept;
  void dropNames() noexcept;

  std::vector<Step> steps_;
};

}  // namespace glyphmint

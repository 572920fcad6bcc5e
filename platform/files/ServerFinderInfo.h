// Finder information that a file server keeps for itself, in extended
// attributes of the item, once it has seen the item's sidecar:
//
// - `user.org.netatalk.Metadata`: netatalk 3, and Samba's vfs_fruit with
//   `fruit:metadata = netatalk` (its default). The value is an AppleDouble
//   header of its own (magic, version, filler, entries) whose entry 9 holds
//   the 32 bytes of Finder information; the other entries (dates, AFP file
//   information, the server's private IDs) are the server's.
// - `user.DosStream.AFP_AfpInfo:$DATA`: Samba with `fruit:metadata = stream`,
//   through vfs_streams_xattr, which stores a stream's bytes and one NUL. The
//   stream is 60 bytes: "AFP\0", version 0x00000100, file ID, backup date,
//   then the 32 bytes of Finder information at 16.
//
// Samba copies a sidecar's Finder information into its own copy each time a
// client opens one of the Mac streams, as long as the sidecar's filler still
// reads "Mac OS X"; once Samba has rewritten a sidecar (its filler then reads
// "Netatalk"), only its own copy counts. So a change of Finder information
// goes to the sidecar and to every server copy, and reading takes the server
// copy wherever Samba would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/MacTypes.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/FileGroupUpdate.h"

namespace glyphmint {

inline constexpr char kNetatalkMetadataAttribute[] = "user.org.netatalk.Metadata";
inline constexpr char kAfpInfoStreamAttribute[] = "user.DosStream.AFP_AfpInfo:$DATA";

// Where the 32 bytes of Finder information lie in the value of a netatalk
// metadata attribute, or in an AFP_AfpInfo stream attribute; nothing for a
// value that is not sound (such a copy is left alone and not read).
std::optional<std::size_t> NetatalkFinderInfoOffset(std::span<const std::uint8_t> value);
std::optional<std::size_t> AfpInfoFinderInfoOffset(std::span<const std::uint8_t> value);

// One server-held copy of an item's Finder information.
struct ServerFinderInfo {
  const char* attribute = nullptr;   // one of the names above
  std::vector<std::uint8_t> value;   // the attribute's whole value
  std::size_t finderInfoOffset = 0;  // where the 32 bytes lie in it

  AppleDoubleFinderInfo finderInfo() const;
};

// The sound server copies of the Finder information of `itemPath` (the
// netatalk one first), as this thread's open sidecar batches will leave them.
// Copies that are absent, cannot be read or are not sound are not given.
std::vector<ServerFinderInfo> ReadServerFinderInfo(const std::string& itemPath);

// True when Samba takes the Finder information over from this sidecar again
// (its filler reads "Mac OS X"), so that it, not a server copy, is what a Mac
// is served.
bool ServerTakesFinderInfoFromSidecar(const AppleDoubleFile& sidecar);

// The 32 bytes a Mac is served for `itemPath` whose sidecar is `sidecar`
// (none when it has none): the sidecar's, unless a server copy is served in
// its place; all zeros for an item with neither. An operation that changes
// the Finder information starts from these and gives the result to the
// sidecar and, through ServerFinderInfoUpdate, to the server copies.
AppleDoubleFinderInfo ServedFinderInfo(const std::string& itemPath,
                                       const std::optional<AppleDoubleFile>& sidecar);

// A change of the server copies of one or more items, planned from their
// values now and made as steps of the file group that changes the sidecars,
// so that the copies change with the sidecars or not at all, inside the
// same held window, and are put back with them on any failure.
class ServerFinderInfoUpdate {
 public:
  // Notes that the server copies of `itemPath` are to hold `info`, every
  // other byte of them kept. Items without a copy need nothing; a second
  // change of one item replaces the first.
  void add(const std::string& itemPath, const AppleDoubleFinderInfo& info);
  // Adds a step to `group` for each copy that changes, in the order noted;
  // memFullErr when memory ran out while noting or adding. The second form
  // adds only the copies whose change takes the custom-icon flag away
  // (`clearing`) or only the others, so that a caller can put the first
  // before the sidecars and the others after them: a run killed in between
  // then never has a server claim an icon that the sidecar lacks.
  OSErr addTo(FileGroupUpdate& group);
  OSErr addTo(FileGroupUpdate& group, bool clearing);

 private:
  void addWrites(const std::string& itemPath, const AppleDoubleFinderInfo& info);

  struct Write {
    std::string path;
    const char* attribute;
    std::vector<std::uint8_t> oldValue;
    std::vector<std::uint8_t> newValue;
    std::size_t finderInfoOffset;
    bool added = false;
  };
  OSErr addSome(FileGroupUpdate& group, int clearing);
  std::vector<Write> writes_;
  bool outOfMemory_ = false;
};

// Within an open sidecar batch, the server copies change when the batch
// commits, together with the sidecars: DeferServerFinderInfo notes the
// change for the innermost open batch (false when none is open);
// TakeDeferredServerFinderInfo hands over what batches at `level` and deeper
// noted, for their commit; DropDeferredServerFinderInfo forgets it.
// DeferServerFinderInfo also gives false when memory runs out.
bool DeferServerFinderInfo(const std::string& itemPath, const AppleDoubleFinderInfo& info);
ServerFinderInfoUpdate TakeDeferredServerFinderInfo(int level);
void DropDeferredServerFinderInfo(int level) noexcept;

}  // namespace glyphmint

// The Resource Manager over the resource forks that the AppleDouble store
// keeps: resource files are opened by file reference, become the current
// resource file, have resources looked up, removed and added, and are written
// back when closed.
//
// State belongs to the calling thread: the most recently opened file is the
// current one, and every call sets the result that ResError gives back, for
// that thread alone. Threads may use the calls at once, each on its own open
// files; a fork opened on one thread is used and closed on that thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/MacTypes.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/FSRef.h"
#include "platform/files/ResourceFork.h"
#include "platform/files/UnicodeNames.h"
#include "platform/memory/Handle.h"

namespace glyphmint {

using ResFileRefNum = std::int16_t;
using UniCharCount = std::uint16_t;

inline constexpr ResFileRefNum kResFileNotOpened = -1;
// Permissions for FSOpenResFile.
inline constexpr std::int8_t fsCurPerm = 0;
inline constexpr std::int8_t fsRdPerm = 1;
inline constexpr std::int8_t fsWrPerm = 2;
inline constexpr std::int8_t fsRdWrPerm = 3;

// The result of the last Resource Manager call.
OSErr ResError();

// Gives the item `name` in the folder `parentRef` an empty resource fork:
//  - nothing there: the file is made (empty) with an empty fork; noErr;
//  - a file whose fork is missing, empty or the blank placeholder macOS
//    writes: it gets an empty fork; noErr;
//  - a file with a real fork, a folder, or anything else of that name:
//    dupFNErr, and it is left alone.
// With noErr, `newRef` (when given) is filled, and when `whichInfo` holds
// kFSCatInfoFinderInfo the Finder information of `catalogInfo` is given to
// the file along with its fork. Other failures: fnfErr (no such folder),
// bdNamErr (an empty name, one with "/" or NUL, "." or "..", or over 255
// units), or the error of the sidecar (damaged sidecars are not touched).
// The result is given by ResError.
void FSCreateResFile(const FSRef& parentRef, UniCharCount nameLength, const UniChar* name,
                     FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo,
                     FSRef* newRef);

// Opens the resource fork of the file `ref` and makes it the current
// resource file. Its reference number, or kResFileNotOpened (-1) when the
// fork cannot be opened, with ResError telling why: fnfErr (no such file, or
// a folder), eofErr (no fork or an empty one), mapReadErr (not a sound
// resource fork: it is left untouched), tmfoErr (too many open). A file
// already open gives its reference number again.
ResFileRefNum FSOpenResFile(const FSRef& ref, std::int8_t permission);

// The current resource file, or kResFileNotOpened when none is open.
ResFileRefNum CurResFile();
// Makes an open file the current one; resFNotFound when it is not open.
void UseResFile(ResFileRefNum refNum);

// The resource of `type` and `id` in the current resource file, or null
// (resNotFound; resFNotFound when no file is open). The handle stays the
// file's: it remains valid until the resource is removed or replaced or the
// file is closed.
const Handle* GetResource(ResType type, ResID id);

// Takes a resource that GetResource gave out of the current file and
// disposes of it. rmvResFailed when it is not one of the file's or is
// protected; wrPermErr when the file may not be changed.
void RemoveResource(const Handle* resource);

// Makes `data` a resource of the current file with no attributes, taking
// ownership of it in every case (disposed of when it cannot be added). A
// resource of the same type and ID already there is replaced in its place,
// so that a file never holds two of them. An empty `name` stores no name.
// addResFailed for a null handle, a protected resource in the way, or a fork
// that would pass its size limit; wrPermErr when the file may not be changed
// (opened for reading, or its map marked read-only); paramErr for a name over
// 255 bytes; resFNotFound when no file is open.
void AddResource(Handle data, ResType type, ResID id, std::string_view name);

// Writes the file's changes, if it has any, to its fork (through the
// AppleDouble store: all or nothing), closes it and releases its resources,
// whatever the outcome. ResError: noErr, resFNotFound (not open), fnfErr (the
// file was replaced since it was opened), or the error of the write.
void CloseResFile(ResFileRefNum refNum);

}  // namespace glyphmint

/*
 * Loads libxcb at run time and hands out a table of its functions, so a program can start on a
 * system without it. The table is all or nothing: one missing symbol makes the library count as
 * absent. The outcome of the first attempt, good or bad, is kept for the life of the process.
 */
#include "platform/scrap/XcbLibrary.h"

#include <dlfcn.h>

#include "platform/core/LibrarySymbol.h"

namespace glyphmint {
namespace {

// Runs once, through LoadXcb.
const XcbLibrary* Open() {
  // Loaded for good: an owner process started from this one keeps using it.
  void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  // Static, because each XConnection keeps a reference to the table instead of a copy.
  static XcbLibrary table;
  XcbLibrary& t = table;
  // The chain stops at the first symbol that fails and leaves the later pointers unset; that is
  // harmless because the table is then withheld.
  bool ok =
      BindLibrarySymbol(library, "xcb_connect", &t.connect) &&
      BindLibrarySymbol(library, "xcb_disconnect", &t.disconnect) &&
      BindLibrarySymbol(library, "xcb_connection_has_error", &t.connection_has_error) &&
      BindLibrarySymbol(library, "xcb_get_setup", &t.get_setup) &&
      BindLibrarySymbol(library, "xcb_setup_roots_iterator", &t.setup_roots_iterator) &&
      BindLibrarySymbol(library, "xcb_get_file_descriptor", &t.get_file_descriptor) &&
      BindLibrarySymbol(library, "xcb_generate_id", &t.generate_id) &&
      BindLibrarySymbol(library, "xcb_flush", &t.flush) &&
      BindLibrarySymbol(library, "xcb_poll_for_event", &t.poll_for_event) &&
      BindLibrarySymbol(library, "xcb_request_check", &t.request_check) &&
      BindLibrarySymbol(library, "xcb_create_window_checked", &t.create_window_checked) &&
      BindLibrarySymbol(library, "xcb_change_window_attributes", &t.change_window_attributes) &&
      BindLibrarySymbol(library, "xcb_intern_atom", &t.intern_atom) &&
      BindLibrarySymbol(library, "xcb_intern_atom_reply", &t.intern_atom_reply) &&
      BindLibrarySymbol(library, "xcb_get_atom_name", &t.get_atom_name) &&
      BindLibrarySymbol(library, "xcb_get_atom_name_reply", &t.get_atom_name_reply) &&
      BindLibrarySymbol(library, "xcb_get_atom_name_name", &t.get_atom_name_name) &&
      BindLibrarySymbol(library, "xcb_get_atom_name_name_length", &t.get_atom_name_name_length) &&
      BindLibrarySymbol(library, "xcb_get_selection_owner", &t.get_selection_owner) &&
      BindLibrarySymbol(library, "xcb_get_selection_owner_reply", &t.get_selection_owner_reply) &&
      BindLibrarySymbol(library, "xcb_set_selection_owner", &t.set_selection_owner) &&
      BindLibrarySymbol(library, "xcb_convert_selection", &t.convert_selection) &&
      BindLibrarySymbol(library, "xcb_change_property", &t.change_property) &&
      BindLibrarySymbol(library, "xcb_delete_property", &t.delete_property) &&
      BindLibrarySymbol(library, "xcb_get_property", &t.get_property) &&
      BindLibrarySymbol(library, "xcb_get_property_reply", &t.get_property_reply) &&
      BindLibrarySymbol(library, "xcb_get_property_value", &t.get_property_value) &&
      BindLibrarySymbol(library, "xcb_get_property_value_length", &t.get_property_value_length) &&
      BindLibrarySymbol(library, "xcb_send_event", &t.send_event);
  return ok ? &table : nullptr;
}

}  // namespace

// Null means that clipboard work over X is not possible in this process; XConnection::Open passes
// that on as null.
const XcbLibrary* LoadXcb() {
  // Initialised on the first call, with other threads waiting for it to finish. A null result is
  // kept too, so installing the library later has no effect until a restart. A forked owner
  // inherits the filled table together with the mapped library.
  static const XcbLibrary* table = Open();
  return table;
}

}  // namespace glyphmint

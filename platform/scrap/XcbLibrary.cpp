/*
 * Opens libxcb at run time and fills one table of function pointers, so the code here needs no
 * link-time reference to the library. LoadXcb runs Open on its first call, and Open fetches each
 * symbol through Bind. The table is handed out only when every lookup succeeded, so a caller has
 * one null check to make and may then use any slot.
 */
#include "platform/scrap/XcbLibrary.h"

#include <dlfcn.h>

namespace glyphmint {
namespace {

// Function is deduced from the slot, so the cast takes its type from the header. Nothing ties
// `name` to the slot: a wrong string would store a function under another's signature.
template <typename Function>
bool Bind(void* library, const char* name, Function* slot) {
  *slot = reinterpret_cast<Function>(dlsym(library, name));
  return *slot != nullptr;
}

const XcbLibrary* Open() {
  // Loaded for good: an owner process started from this one keeps using it.
  void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  static XcbLibrary table;
  XcbLibrary& t = table;
  // The chain stops at the first missing symbol and leaves later slots null, which is why the
  // table is withheld then.
  bool ok =
      Bind(library, "xcb_connect", &t.connect) && Bind(library, "xcb_disconnect", &t.disconnect) &&
      Bind(library, "xcb_connection_has_error", &t.connection_has_error) &&
      Bind(library, "xcb_get_setup", &t.get_setup) &&
      Bind(library, "xcb_setup_roots_iterator", &t.setup_roots_iterator) &&
      Bind(library, "xcb_get_file_descriptor", &t.get_file_descriptor) &&
      Bind(library, "xcb_generate_id", &t.generate_id) && Bind(library, "xcb_flush", &t.flush) &&
      Bind(library, "xcb_poll_for_event", &t.poll_for_event) &&
      Bind(library, "xcb_request_check", &t.request_check) &&
      Bind(library, "xcb_create_window_checked", &t.create_window_checked) &&
      Bind(library, "xcb_change_window_attributes", &t.change_window_attributes) &&
      Bind(library, "xcb_intern_atom", &t.intern_atom) &&
      Bind(library, "xcb_intern_atom_reply", &t.intern_atom_reply) &&
      Bind(library, "xcb_get_atom_name", &t.get_atom_name) &&
      Bind(library, "xcb_get_atom_name_reply", &t.get_atom_name_reply) &&
      Bind(library, "xcb_get_atom_name_name", &t.get_atom_name_name) &&
      Bind(library, "xcb_get_atom_name_name_length", &t.get_atom_name_name_length) &&
      Bind(library, "xcb_get_selection_owner", &t.get_selection_owner) &&
      Bind(library, "xcb_get_selection_owner_reply", &t.get_selection_owner_reply) &&
      Bind(library, "xcb_set_selection_owner", &t.set_selection_owner) &&
      Bind(library, "xcb_convert_selection", &t.convert_selection) &&
      Bind(library, "xcb_change_property", &t.change_property) &&
      Bind(library, "xcb_delete_property", &t.delete_property) &&
      Bind(library, "xcb_get_property", &t.get_property) &&
      Bind(library, "xcb_get_property_reply", &t.get_property_reply) &&
      Bind(library, "xcb_get_property_value", &t.get_property_value) &&
      Bind(library, "xcb_get_property_value_length", &t.get_property_value_length) &&
      Bind(library, "xcb_send_event", &t.send_event);
  return ok ? &table : nullptr;
}

}  // namespace

const XcbLibrary* LoadXcb() {
  // Initialised once, even with threads racing here. A null result is kept too, so a failed load
  // is not retried.
  static const XcbLibrary* table = Open();
  return table;
}

}  // namespace glyphmint

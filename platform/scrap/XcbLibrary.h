// libxcb, opened when the clipboard is first used: a program that never
// touches the clipboard never maps it.
#pragma once

#include <xcb/xcb.h>

namespace glyphmint {

// The functions of libxcb that the clipboard uses.
struct XcbLibrary {
  decltype(&xcb_connect) connect;
  decltype(&xcb_disconnect) disconnect;
  decltype(&xcb_connection_has_error) connection_has_error;
  decltype(&xcb_get_setup) get_setup;
  decltype(&xcb_setup_roots_iterator) setup_roots_iterator;
  decltype(&xcb_get_file_descriptor) get_file_descriptor;
  decltype(&xcb_generate_id) generate_id;
  decltype(&xcb_flush) flush;
  decltype(&xcb_poll_for_event) poll_for_event;
  decltype(&xcb_request_check) request_check;
  decltype(&xcb_create_window_checked) create_window_checked;
  decltype(&xcb_change_window_attributes) change_window_attributes;
  decltype(&xcb_intern_atom) intern_atom;
  decltype(&xcb_intern_atom_reply) intern_atom_reply;
  decltype(&xcb_get_atom_name) get_atom_name;
  decltype(&xcb_get_atom_name_reply) get_atom_name_reply;
  decltype(&xcb_get_atom_name_name) get_atom_name_name;
  decltype(&xcb_get_atom_name_name_length) get_atom_name_name_length;
  decltype(&xcb_get_selection_owner) get_selection_owner;
  decltype(&xcb_get_selection_owner_reply) get_selection_owner_reply;
  decltype(&xcb_set_selection_owner) set_selection_owner;
  decltype(&xcb_convert_selection) convert_selection;
  decltype(&xcb_change_property) change_property;
  decltype(&xcb_delete_property) delete_property;
  decltype(&xcb_get_property) get_property;
  decltype(&xcb_get_property_reply) get_property_reply;
  decltype(&xcb_get_property_value) get_property_value;
  decltype(&xcb_get_property_value_length) get_property_value_length;
  decltype(&xcb_send_event) send_event;
};

// The table, or null when libxcb.so.1 is not installed. The library is opened
// once and stays open.
const XcbLibrary* LoadXcb();

}  // namespace glyphmint

// One connection to the X server named by DISPLAY, with the window and atoms
// that clipboard transfers use.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/scrap/XcbLibrary.h"

namespace glyphmint {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
using XEvent = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;

class XConnection {
 public:
  // Null when DISPLAY is unset, libxcb is missing, or the server cannot be
  // reached.
  static std::unique_ptr<XConnection> Open();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  const XcbLibrary& xcb() const { return xcb_; }
  xcb_connection_t* get() const { return connection_; }
  bool broken() const { return xcb_.connection_has_error(connection_) != 0; }

  // An unmapped window of our own that reports changes of its properties.
  xcb_window_t window() const { return window_; }
  // Atoms interned when the connection was opened.
  xcb_atom_t clipboard() const { return clipboard_; }
  xcb_atom_t targets() const { return targets_; }
  xcb_atom_t timestamp() const { return timestamp_; }
  xcb_atom_t incr() const { return incr_; }
  // The property of our window that selection data is delivered into.
  xcb_atom_t transferProperty() const { return transfer_; }

  // Interns `name`; XCB_ATOM_NONE on failure. With `onlyIfExists` no new
  // atom is made (XCB_ATOM_NONE when there is none of that name).
  xcb_atom_t Atom(const std::string& name, bool onlyIfExists = false);

  // Bytes of property data that one request may carry, without the
  // BIG-REQUESTS extension: larger data goes in INCR chunks.
  std::size_t maxPropertyChunk() const { return maxChunk_; }

  // The next event, waiting at most `timeout`; null when none came in time
  // or the connection broke.
  XEvent NextEvent(std::chrono::milliseconds timeout);
  // Waits for an event that `match` accepts, dropping others, for at most
  // `timeout` in all; null when none came.
  XEvent WaitFor(const std::function<bool(const xcb_generic_event_t&)>& match,
                 std::chrono::milliseconds timeout);

  // A timestamp of the server's clock, from a change to our window's property.
  xcb_timestamp_t ServerTime();

 private:
  XConnection(const XcbLibrary& xcb, xcb_connection_t* connection)
      : xcb_(xcb), connection_(connection) {}
  bool Setup();

  const XcbLibrary& xcb_;
  xcb_connection_t* connection_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t timestamp_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  xcb_atom_t transfer_ = XCB_ATOM_NONE;
  std::size_t maxChunk_ = 0;
};

// The event's kind without the bit that marks events sent by other clients.
inline std::uint8_t EventKind(const xcb_generic_event_t& event) {
  return event.response_type & 0x7F;
}

}  // namespace glyphmint

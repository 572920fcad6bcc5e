/*
 * Opens a display connection, prepares the window and atoms for clipboard work, and turns xcb's
 * event queue into waits with deadlines. Opening either yields a fully set up object or null, so
 * users never see a half-made one. NextEvent is the base of the waiting: WaitFor filters what it
 * returns, and ServerTime uses WaitFor to catch the notification of a change it makes itself.
 * Events that WaitFor passes over are gone for later callers.
 */
#include "platform/scrap/XConnection.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace glyphmint {

std::unique_ptr<XConnection> XConnection::Open() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  const XcbLibrary* xcb = LoadXcb();
  if (!xcb) return nullptr;
  xcb_connection_t* connection = xcb->connect(display, nullptr);
  if (!connection) return nullptr;
  // xcb reports a failed connection through an object in an error state, which still has to be
  // disconnected.
  if (xcb->connection_has_error(connection)) {
    xcb->disconnect(connection);
    return nullptr;
  }
  // From here the object owns the connection, so a failed Setup closes it through the destructor.
  // If allocation fails no object exists, and it is closed by hand.
  std::unique_ptr<XConnection> result(new (std::nothrow) XConnection(*xcb, connection));
  if (!result) {
    xcb->disconnect(connection);
    return nullptr;
  }
  if (!result->Setup()) return nullptr;
  return result;
}

XConnection::~XConnection() { xcb_.disconnect(connection_); }

bool XConnection::Setup() {
  const xcb_setup_t* setup = xcb_.get_setup(connection_);
  if (!setup) return false;
  xcb_screen_iterator_t screens = xcb_.setup_roots_iterator(setup);
  if (!screens.rem) return false;
  // A ChangeProperty request has a 24-byte header; the rest is data.
  const std::size_t maxRequest = std::size_t(setup->maximum_request_length) * 4;
  // Leaves ample room for the header: a limit of 65535 units is 262140 bytes and gives chunks of
  // 258044.
  maxChunk_ = maxRequest > 4096 ? maxRequest - 4096 : 1024;

  // The order must match the assignments from atoms[0] to atoms[4] below.
  const std::array<const char*, 5> names = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "INCR",
                                            "GLYPHMINT_CLIPBOARD"};
  std::array<xcb_intern_atom_cookie_t, 5> cookies;
  // All requests go out before any reply is awaited, so the five atoms cost about one round trip.
  for (std::size_t i = 0; i < names.size(); ++i)
    cookies[i] = xcb_.intern_atom(connection_, 0, std::uint16_t(std::strlen(names[i])), names[i]);
  std::array<xcb_atom_t, 5> atoms{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    xcb_intern_atom_reply_t* reply = xcb_.intern_atom_reply(connection_, cookies[i], nullptr);
    if (reply) atoms[i] = reply->atom;
    std::free(reply);
  }
  for (xcb_atom_t atom : atoms)
    if (atom == XCB_ATOM_NONE) return false;
  clipboard_ = atoms[0];
  targets_ = atoms[1];
  timestamp_ = atoms[2];
  incr_ = atoms[3];
  transfer_ = atoms[4];

  window_ = xcb_.generate_id(connection_);
  // ServerTime and incoming INCR chunks depend on these notifications.
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // The checked form waits for the server's verdict, so a refused window fails here and not at a
  // later request.
  xcb_generic_error_t* error = xcb_.request_check(
      connection_,
      xcb_.create_window_checked(connection_, XCB_COPY_FROM_PARENT, window_, screens.data->root, 0,
                                 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                 XCB_CW_EVENT_MASK, &events));
  if (error) {
    std::free(error);
    return false;
  }
  return true;
}

xcb_atom_t XConnection::Atom(const std::string& name, bool onlyIfExists) {
  // The protocol holds the length in 16 bits; a longer name would be cut and give another atom.
  if (name.size() > 0xFFFF) return XCB_ATOM_NONE;
  xcb_intern_atom_reply_t* reply = xcb_.intern_atom_reply(
      connection_,
      xcb_.intern_atom(connection_, onlyIfExists, std::uint16_t(name.size()), name.data()),
      nullptr);
  xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

XEvent XConnection::NextEvent(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The queue is looked at before the socket, since xcb may already have read events that poll
    // would no longer see. Queued events are thus delivered even when the timeout is zero.
    if (xcb_generic_event_t* event = xcb_.poll_for_event(connection_)) return XEvent(event);
    if (broken()) return nullptr;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    pollfd fd = {xcb_.get_file_descriptor(connection_), POLLIN, 0};
    // The cast rounds down, so one millisecond is added to keep the loop from waking just before
    // the deadline. An interrupted wait starts again with the time that is left.
    if (poll(&fd, 1, int(left.count()) + 1) < 0 && errno != EINTR) return nullptr;
  }
}

XEvent XConnection::WaitFor(const std::function<bool(const xcb_generic_event_t&)>& match,
                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The awaited event is often the answer to a request still in the buffer.
  xcb_.flush(connection_);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Zero is let through, so that a zero timeout still examines what is queued.
    if (left.count() < 0) return nullptr;
    XEvent event = NextEvent(left);
    if (!event) return nullptr;
    if (match(*event)) return event;
  }
}

xcb_timestamp_t XConnection::ServerTime() {
  // Appending nothing changes no value but makes the server report the change
  // with its time.
  xcb_.change_property(connection_, XCB_PROP_MODE_APPEND, window_, transfer_, XCB_ATOM_STRING, 8, 0,
                       "");
  XEvent event = WaitFor(
      [&](const xcb_generic_event_t& e) {
        if (EventKind(e) != XCB_PROPERTY_NOTIFY) return false;
        const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(e);
        return notify.window == window_ && notify.atom == transfer_;
      },
      std::chrono::seconds(2));
  // XCB_CURRENT_TIME is 0, so a caller that compares times sees this as earlier than any real one.
  if (!event) return XCB_CURRENT_TIME;
  return reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time;
}

}  // namespace glyphmint

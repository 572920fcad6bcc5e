#include "platform/scrap/SelectionReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

namespace glyphmint {
namespace {

constexpr std::size_t kMaxTargets = 4096;

using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, FreeDeleter>;

// Reads the whole transfer property of our window and deletes it (which, in
// an INCR transfer, asks the owner for the next chunk). Null when it passes
// `limit` bytes or the server fails; the property is deleted either way.
PropertyReply TakeProperty(XConnection& x, std::size_t limit) {
  const XcbLibrary& xcb = x.xcb();
  // One 32-bit unit more than the limit, so that data beyond it shows.
  const std::uint32_t units = std::uint32_t(limit / 4 + 1);
  PropertyReply reply(
      xcb.get_property_reply(x.get(),
                             xcb.get_property(x.get(), 1, x.window(), x.transferProperty(),
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, units),
                             nullptr));
  if (!reply || reply->bytes_after != 0 ||
      std::size_t(xcb.get_property_value_length(reply.get())) > limit) {
    // Deleted only when read to its end; make sure it goes.
    xcb.delete_property(x.get(), x.window(), x.transferProperty());
    xcb.flush(x.get());
    return nullptr;
  }
  return reply;
}

void Append(const XcbLibrary& xcb, xcb_get_property_reply_t* reply,
            std::vector<std::uint8_t>* bytes) {
  const auto* data = static_cast<const std::uint8_t*>(xcb.get_property_value(reply));
  bytes->insert(bytes->end(), data, data + xcb.get_property_value_length(reply));
}

using Clock = std::chrono::steady_clock;

// What is left of the transfer's time for one more step, at most one step's
// time; zero once the transfer's time is up.
std::chrono::milliseconds StepTime(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return std::chrono::milliseconds(0);
  return std::min(left, kSelectionAnswerTimeout);
}

// True when data of property type `type` is what was asked for as `target`:
// the same type, except that TARGETS comes as ATOM and TEXT in whatever text
// encoding the owner chose.
bool IsOfTarget(XConnection& x, xcb_atom_t type, xcb_atom_t target, const std::string& name) {
  if (type == target) return true;
  if (target == x.targets()) return type == XCB_ATOM_ATOM;
  return name == "TEXT";
}

// Asks the owner to convert CLIPBOARD to `target` into our transfer property;
// the SelectionNotify it answers with, or null when none comes in time.
XEvent Convert(XConnection& x, xcb_atom_t target, Clock::time_point deadline) {
  const XcbLibrary& xcb = x.xcb();
  xcb.delete_property(x.get(), x.window(), x.transferProperty());
  xcb.convert_selection(x.get(), x.window(), x.clipboard(), target, x.transferProperty(),
                        XCB_CURRENT_TIME);
  return x.WaitFor(
      [&](const xcb_generic_event_t& e) {
        if (EventKind(e) != XCB_SELECTION_NOTIFY) return false;
        const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
        return notify.requestor == x.window() && notify.selection == x.clipboard() &&
               notify.target == target;
      },
      StepTime(deadline));
}

// Collects the chunks of an INCR transfer whose announcement has just been
// deleted. The announced size is only a hint: the chunks decide. Each chunk
// must be of the target's type; all of them must come before `deadline`.
OSStatus ReadIncrementally(XConnection& x, std::size_t limit, Clock::time_point deadline,
                           const std::function<bool(xcb_atom_t)>& ofTarget,
                           std::vector<std::uint8_t>* bytes) {
  for (;;) {
    const std::chrono::milliseconds step = StepTime(deadline);
    if (step.count() == 0) return internalScrapErr;
    XEvent event = x.WaitFor(
        [&](const xcb_generic_event_t& e) {
          if (EventKind(e) != XCB_PROPERTY_NOTIFY) return false;
          const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(e);
          return notify.window == x.window() && notify.atom == x.transferProperty() &&
                 notify.state == XCB_PROPERTY_NEW_VALUE;
        },
        step);
    if (!event) return internalScrapErr;
    PropertyReply chunk = TakeProperty(x, limit - bytes->size());
    if (!chunk) return illegalScrapFlavorSizeErr;
    if (x.xcb().get_property_value_length(chunk.get()) == 0) return noErr;
    if (!ofTarget(chunk->type)) return noTypeErr;
    Append(x.xcb(), chunk.get(), bytes);
  }
}

}  // namespace

xcb_window_t ClipboardOwner(XConnection& x) {
  const XcbLibrary& xcb = x.xcb();
  xcb_get_selection_owner_reply_t* reply = xcb.get_selection_owner_reply(
      x.get(), xcb.get_selection_owner(x.get(), x.clipboard()), nullptr);
  xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
  std::free(reply);
  return owner;
}

OSStatus ReadClipboardTargets(XConnection& x, std::vector<std::string>* names) {
  names->clear();
  if (ClipboardOwner(x) == XCB_WINDOW_NONE) return noErr;
  std::vector<std::uint8_t> bytes;
  OSStatus status = ReadClipboardTarget(x, "TARGETS", kMaxTargets * 4, &bytes);
  if (status == noTypeErr) return noErr;  // an owner that lists nothing
  if (status != noErr) return status;

  const XcbLibrary& xcb = x.xcb();
  std::vector<xcb_get_atom_name_cookie_t> cookies;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    xcb_atom_t atom;
    std::memcpy(&atom, bytes.data() + i, 4);
    cookies.push_back(xcb.get_atom_name(x.get(), atom));
  }
  for (xcb_get_atom_name_cookie_t cookie : cookies) {
    xcb_get_atom_name_reply_t* reply = xcb.get_atom_name_reply(x.get(), cookie, nullptr);
    if (!reply) continue;
    names->emplace_back(xcb.get_atom_name_name(reply),
                        std::size_t(xcb.get_atom_name_name_length(reply)));
    std::free(reply);
  }
  return noErr;
}

OSStatus ReadClipboardTarget(XConnection& x, const std::string& target, std::size_t limit,
                             std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  if (ClipboardOwner(x) == XCB_WINDOW_NONE) return noTypeErr;
  // A name that the server has never seen is offered by no one.
  const xcb_atom_t targetAtom = target == "TARGETS" ? x.targets() : x.Atom(target, true);
  if (targetAtom == XCB_ATOM_NONE) return noTypeErr;

  const Clock::time_point deadline = Clock::now() + kSelectionTransferTimeout;
  XEvent answer = Convert(x, targetAtom, deadline);
  if (!answer) return internalScrapErr;
  const auto& notify = *reinterpret_cast<xcb_selection_notify_event_t*>(answer.get());
  if (notify.property == XCB_ATOM_NONE) return noTypeErr;

  const auto ofTarget = [&](xcb_atom_t type) { return IsOfTarget(x, type, targetAtom, target); };
  PropertyReply first = TakeProperty(x, limit);
  if (!first) return illegalScrapFlavorSizeErr;
  if (first->type != x.incr()) {
    // Data of another type than asked for is not this target's.
    if (!ofTarget(first->type)) return noTypeErr;
    Append(x.xcb(), first.get(), bytes);
    return noErr;
  }
  // Deleting the announcement (done by TakeProperty) starts the chunks.
  x.xcb().flush(x.get());
  OSStatus status = ReadIncrementally(x, limit, deadline, ofTarget, bytes);
  if (status != noErr) bytes->clear();
  return status;
}

OSStatus ClearClipboard(XConnection& x) {
  // Any client may leave a selection without owner; the owner is told so.
  x.xcb().set_selection_owner(x.get(), XCB_WINDOW_NONE, x.clipboard(), x.ServerTime());
  if (ClipboardOwner(x) != XCB_WINDOW_NONE) return internalScrapErr;
  return noErr;
}

}  // namespace glyphmint

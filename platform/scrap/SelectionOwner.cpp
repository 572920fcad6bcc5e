/*
 * Puts data on the X clipboard from a detached process that outlives its caller. The starter forks
 * twice, reaps the middle child and waits on a pipe for the grandchild to report its pid and
 * window; end of file or a timeout there means failure. The grandchild first cuts itself loose,
 * then opens its own display connection, takes the selection and reports, in that order. From then
 * on one event loop answers requests from the forked copy of the flavours, and large data moves
 * one chunk per property deletion.
 */
#include "platform/scrap/SelectionOwner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>

#include "platform/scrap/FlavorTargets.h"
#include "platform/scrap/XConnection.h"

namespace glyphmint {
namespace {

using Clock = std::chrono::steady_clock;

// A requestor that stops taking chunks is dropped after this long.
constexpr std::chrono::seconds kIncrStallTimeout{10};

// What the owner tells its starter once it owns the clipboard.
struct Ready {
  // Crosses the pipe as raw bytes, which works because both ends are forks of one program and
  // share the layout.
  pid_t pid;
  xcb_window_t window;
};

struct Offered {
  xcb_atom_t target;
  // Borrowed from the flavours given to Owner, which must outlive it unchanged.
  const std::vector<std::uint8_t>* bytes;
};

// One INCR transfer in progress: the next chunk goes when the requestor has
// deleted the previous one.
struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  // The announcement carries the type INCR, so the type for the chunks has to be kept here.
  xcb_atom_t type;
  const std::vector<std::uint8_t>* bytes;
  std::size_t sent = 0;
  bool finished = false;  // the closing empty chunk went out
  Clock::time_point lastActivity;
};

class Owner {
 public:
  Owner(XConnection& x, const std::vector<ScrapFlavor>& flavors) : x_(x) {
    for (const ScrapFlavor& flavor : flavors) {
      xcb_atom_t atom = x_.Atom(TargetNameForFlavor(flavor.type));
      // A flavour without an atom is left out: neither listed under TARGETS nor served.
      if (atom != XCB_ATOM_NONE) offered_.push_back({atom, &flavor.bytes});
    }
  }

  // Takes the clipboard; false when the server gave it to someone else.
  bool Take() {
    const XcbLibrary& xcb = x_.xcb();
    // Kept because Answer compares request times with it and TIMESTAMP hands it out.
    since_ = x_.ServerTime();
    xcb.set_selection_owner(x_.get(), x_.window(), x_.clipboard(), since_);
    // Setting the owner has no reply, and the server silently ignores a time older than the last
    // change of owner, so the result has to be asked for.
    xcb_get_selection_owner_reply_t* reply = xcb.get_selection_owner_reply(
        x_.get(), xcb.get_selection_owner(x_.get(), x_.clipboard()), nullptr);
    const bool owned = reply && reply->owner == x_.window();
    std::free(reply);
    return owned;
  }

  // Serves requests until the clipboard is taken from us and the transfers
  // under way have ended, or the display goes away.
  void Serve() {
    while (!x_.broken()) {
      // After a loss the loop goes on for transfers already announced, while Answer refuses new
      // requests.
      if (lost_ && transfers_.empty()) return;
      // The short wait bounds how late a stall is noticed: on a quiet connection, a transfer is
      // dropped some 10 to 11 seconds after its last activity.
      XEvent event = x_.NextEvent(std::chrono::seconds(1));
      if (event) Handle(*event);
      DropStalledTransfers();
      // NextEvent does not flush, so answers queued by Handle must be pushed out here before the
      // next wait.
      x_.xcb().flush(x_.get());
    }
  }

 private:
  void Handle(const xcb_generic_event_t& event) {
    switch (EventKind(event)) {
      case XCB_SELECTION_REQUEST:
        Answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        break;
      case XCB_SELECTION_CLEAR: {
        const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
        if (clear.selection == x_.clipboard()) lost_ = true;
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        // Our own writes raise this event too, with state NEW_VALUE; reacting to those would
        // overwrite chunks not yet read.
        if (notify.state == XCB_PROPERTY_DELETE) Continue(notify.window, notify.atom);
        break;
      }
      // Errors of unchecked requests arrive as events of kind 0 and end here, for instance when a
      // requestor's window is gone; its transfer then times out.
      default:
        break;
    }
  }

  void Answer(const xcb_selection_request_event_t& request) {
    // Old clients name no property: the target is then the property.
    const xcb_atom_t property =
        request.property == XCB_ATOM_NONE ? request.target : request.property;
    bool served = false;
    // Requests dated before we became owner are refused: with since_ at 5000, time 4999 fails and
    // 5000 passes. XCB_CURRENT_TIME carries no date and is accepted.
    if (!lost_ && request.selection == x_.clipboard() &&
        (request.time == XCB_CURRENT_TIME || request.time >= since_))
      served = Provide(request.requestor, request.target, property);
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    // A property of None tells the requestor that the conversion was refused.
    notify.property = served ? property : xcb_atom_t(XCB_ATOM_NONE);
    x_.xcb().send_event(x_.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                        reinterpret_cast<const char*>(&notify));
  }

  bool Provide(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    const XcbLibrary& xcb = x_.xcb();
    if (target == x_.targets()) {
      std::vector<xcb_atom_t> atoms = {x_.targets(), x_.timestamp()};
      for (const Offered& offered : offered_) atoms.push_back(offered.target);
      xcb.change_property(x_.get(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          std::uint32_t(atoms.size()), atoms.data());
      return true;
    }
    if (target == x_.timestamp()) {
      xcb.change_property(x_.get(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER,
                          32, 1, &since_);
      return true;
    }
    for (const Offered& offered : offered_) {
      if (offered.target != target) continue;
      const std::vector<std::uint8_t>& bytes = *offered.bytes;
      if (bytes.size() <= x_.maxPropertyChunk()) {
        xcb.change_property(x_.get(), XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                            std::uint32_t(bytes.size()), bytes.data());
        return true;
      }
      // Too large for one request: announce the size, then send chunks as the
      // requestor deletes each one.
      const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
      // Must precede the announcement, or the deletion that starts the chunks could go unreported.
      // Event masks are kept per client, so the requestor's own mask is untouched.
      xcb.change_window_attributes(x_.get(), requestor, XCB_CW_EVENT_MASK, &events);
      const std::uint32_t size = std::uint32_t(bytes.size());
      xcb.change_property(x_.get(), XCB_PROP_MODE_REPLACE, requestor, property, x_.incr(), 32, 1,
                          &size);
      transfers_.push_back({requestor, property, target, &bytes, 0, false, Clock::now()});
      return true;
    }
    return false;
  }

  void Continue(xcb_window_t window, xcb_atom_t property) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != window || it->property != property) continue;
      if (it->finished) {
        transfers_.erase(it);
        return;
      }
      // With a chunk limit of 258044, 600000 bytes go out as 258044, 258044, 83912 and then 0; the
      // empty chunk tells the requestor that the data is complete.
      const std::size_t count = std::min(x_.maxPropertyChunk(), it->bytes->size() - it->sent);
      x_.xcb().change_property(x_.get(), XCB_PROP_MODE_REPLACE, window, property, it->type, 8,
                               std::uint32_t(count), it->bytes->data() + it->sent);
      it->sent += count;
      it->finished = count == 0;
      it->lastActivity = Clock::now();
      if (it->finished) transfers_.erase(it);
      return;
    }
  }

  void DropStalledTransfers() {
    const auto now = Clock::now();
    transfers_.remove_if(
        [&](const Transfer& t) { return now - t.lastActivity > kIncrStallTimeout; });
  }

  XConnection& x_;
  std::vector<Offered> offered_;
  std::list<Transfer> transfers_;
  xcb_timestamp_t since_ = XCB_CURRENT_TIME;
  bool lost_ = false;
};

// Repeats after short writes and interruptions. A closed read end gives false rather than a fatal
// signal, since Detach has set SIGPIPE to be ignored.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

// Leaves everything of the starting process behind but memory: its signal
// settings, its session and terminal, its working folder, its descriptors
// (but `keep`, moved to 3).
int Detach(int keep) {
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  // SIGKILL and SIGSTOP cannot be changed; those calls fail without effect. The two ignored
  // signals must be set after this loop, which would reset them.
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  // With the pipe at 3, everything from 4 up can be closed in one call, including the pipe's old
  // number.
  if (keep != 3) {
    if (dup2(keep, 3) < 0) return -1;
    keep = 3;
  }
  close_range(4, ~0U, 0);
  // Becomes the standard streams, which must stay open across exec.
  int null = open("/dev/null", O_RDWR);  // NOLINT(android-cloexec-open)
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // If a standard stream was closed at the start, open may have returned 0, 1 or 2, which must
    // then stay open. It cannot return 3, which the pipe holds.
    if (null > 3) close(null);
  }
  (void)!chdir("/");
  return keep;
}

// The owner itself, in the grandchild: never returns.
[[noreturn]] void RunOwner(int readyFd, const std::vector<ScrapFlavor>& flavors) {
  // Has to come before the display is opened, because it closes every descriptor above 3 and would
  // take the new socket with it.
  readyFd = Detach(readyFd);
  std::unique_ptr<XConnection> x = XConnection::Open();
  if (!x) _exit(1);
  Owner owner(*x, flavors);
  if (!owner.Take()) _exit(1);
  const Ready ready{getpid(), x->window()};
  const bool told = WriteAll(readyFd, &ready, sizeof ready);
  close(readyFd);
  // Nobody is waiting for the answer any more; exiting drops the connection and with it the
  // clipboard.
  if (!told) _exit(1);
  owner.Serve();
  // Leaves without running destructors or exit handlers inherited from the starting process.
  _exit(0);
}

// Gathers the struct over as many reads as it takes, all within one deadline. An owner that exits
// without reporting shows as end of file, so failure is seen at once.
bool ReadReady(int fd, Ready* ready, std::chrono::milliseconds timeout) {
  auto* p = reinterpret_cast<char*>(ready);
  std::size_t got = 0;
  const auto deadline = Clock::now() + timeout;
  while (got < sizeof *ready) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd = {fd, POLLIN, 0};
    int r = poll(&pfd, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = read(fd, p + got, sizeof *ready - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += std::size_t(n);
  }
  return true;
}

}  // namespace

OSStatus StartSelectionOwner(const std::vector<ScrapFlavor>& flavors,
                             SelectionOwnerProcess* started) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return internalScrapErr;
  const pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return internalScrapErr;
  }
  if (child == 0) {
    // A second fork, so that the owner is nobody's child here and is not
    // left a zombie when it ends.
    close(ready[0]);
    // Done in the middle child, so the owner belongs to the new session without leading it and
    // cannot pick up a controlling terminal by opening one.
    setsid();
    const pid_t owner = fork();
    if (owner == 0) RunOwner(ready[1], flavors);
    _exit(owner < 0 ? 1 : 0);
  }
  // Our copy of the write end would keep the pipe open and hide the end of file that ReadReady
  // relies on.
  close(ready[1]);
  int status = 0;
  // Where child exits are reaped automatically, this fails with status still 0, which passes the
  // test below and leaves the verdict to ReadReady.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Ready answer{};
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                  ReadReady(ready[0], &answer, std::chrono::seconds(10));
  // An owner that reports after this finds the pipe closed and exits.
  close(ready[0]);
  if (!ok) return internalScrapErr;
  started->pid = answer.pid;
  started->window = answer.window;
  return noErr;
}

}  // namespace glyphmint

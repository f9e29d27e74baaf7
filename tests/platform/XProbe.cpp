/*
 * Implements XProbe as a separate Xlib client: Impl holds the display connection, opened in the
 * constructor and closed in the destructor, and the probe's window. openWindow creates and focuses
 * a window that selects input events, and eventsUntil then turns that connection's events into
 * Event values. setMonitors and deleteMonitors define RandR monitors on the root window, deleting
 * the given names first. clipboardText runs a selection request, creating a 1x1 window to receive
 * it if none exists, and keycodeOf opens a separate connection for a current keymap.
 */
#include "XProbe.h"

#include <QDeadlineTimer>

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

// Keeps all Xlib types in this file, so the header needs no X includes.
struct XProbe::Impl {
    Display* dpy = nullptr;
    // 0 until openWindow or clipboardText creates a window.
    Window window = 0;
};

XProbe::XProbe(const QString& display) : d(std::make_unique<Impl>())
{
    // The connection is null when the display cannot be opened; isOpen reports that.
    d->dpy = XOpenDisplay(display.toLocal8Bit().constData());
}

XProbe::~XProbe()
{
    if (d->dpy)
        XCloseDisplay(d->dpy);
}

bool XProbe::isOpen() const
{
    return d->dpy != nullptr;
}

bool XProbe::openWindow(int x, int y, int width, int height)
{
    Display* dpy = d->dpy;
    XSetWindowAttributes attrs{};
    // override_redirect keeps the window manager from moving or decorating the window, so it sits
    // at exactly x, y.
    attrs.override_redirect = True;
    attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask
                       | StructureNotifyMask;
    d->window = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(width), unsigned(height), 0,
                              CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(dpy, d->window);
    XEvent ev;
    // Blocks until the server reports the window mapped; input focus can only go to a viewable
    // window.
    do {
        XWindowEvent(dpy, d->window, StructureNotifyMask, &ev);
    } while (ev.type != MapNotify);
    XSetInputFocus(dpy, d->window, RevertToPointerRoot, CurrentTime);
    // Waits for the server to process the focus change, so input sent afterwards reaches this
    // window.
    XSync(dpy, False);
    return true;
}

std::vector<XProbe::Event> XProbe::eventsUntil(const std::function<bool(const Event&)>& last, int timeoutMs)
{
    std::vector<Event> out;
    Display* dpy = d->dpy;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (XPending(dpy) == 0) {
            pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
            // Sleeps on the connection's socket for the remaining time, but at least 1 ms, then
            // loops to re-check the deadline and XPending.
            poll(&pfd, 1, int(std::max<qint64>(1, deadline.remainingTime())));
            continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        Event e;
        switch (ev.type) {
        case MappingNotify:
            // Refreshes Xlib's cached keymap so later lookups use the new mapping; the event
            // itself is not reported.
            XRefreshKeyboardMapping(&ev.xmapping);
            continue;
        case KeyPress:
        case KeyRelease: {
            e.kind = ev.type == KeyPress ? Kind::KeyDown : Kind::KeyUp;
            char buf[32] = {};
            KeySym sym = NoSymbol;
            // Leaves room for a terminating zero in buf; the text is kept only for presses.
            const int n = XLookupString(&ev.xkey, buf, sizeof buf - 1, &sym, nullptr);
            e.keysym = sym;
            if (ev.type == KeyPress)
                e.text = QString::fromLatin1(buf, n);
            e.state = ev.xkey.state;
            e.x = ev.xkey.x;
            e.y = ev.xkey.y;
            break;
        }
        case ButtonPress:
        case ButtonRelease:
            e.kind = ev.type == ButtonPress ? Kind::ButtonDown : Kind::ButtonUp;
            e.button = int(ev.xbutton.button);
            e.state = ev.xbutton.state;
            e.x = ev.xbutton.x;
            e.y = ev.xbutton.y;
            break;
        case MotionNotify:
            e.kind = Kind::Motion;
            e.state = ev.xmotion.state;
            e.x = ev.xmotion.x;
            e.y = ev.xmotion.y;
            break;
        // Other event types are skipped and never added to out.
        default:
            continue;
        }
        out.push_back(e);
        // The event that satisfies last is included before the loop stops.
        if (last(e))
            break;
    }
    return out;
}

void XProbe::discardEvents()
{
    // Passing True discards every event queued so far after the round trip.
    XSync(d->dpy, True);
}

QPoint XProbe::pointer(unsigned* mask)
{
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned m = 0;
    XQueryPointer(d->dpy, DefaultRootWindow(d->dpy), &root, &child, &rx, &ry, &wx, &wy, &m);
    if (mask)
        *mask = m;
    return {rx, ry};
}

namespace {

// Returning 0 swallows the error, where Xlib's default handler would exit the process.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

bool XProbe::setMonitors(const std::vector<Monitor>& monitors)
{
    Display* dpy = d->dpy;
    const Window root = DefaultRootWindow(dpy);
    XRRScreenResources* res = XRRGetScreenResources(dpy, root);
    if (!res)
        return false;
    // A monitor is replaced by deleting it first (the server refuses a
    // second one of the same name).
    std::vector<QString> names;
    for (const Monitor& m : monitors)
        names.push_back(m.name);
    deleteMonitors(names);
    for (const Monitor& m : monitors) {
        // Attaches the server's first output only when asked to and when the server has one.
        const bool output = m.takesOutput && res->noutput > 0;
        XRRMonitorInfo* info = XRRAllocateMonitor(dpy, output ? 1 : 0);
        info->name = XInternAtom(dpy, m.name.toLatin1().constData(), False);
        info->primary = m.primary;
        info->x = m.x;
        info->y = m.y;
        info->width = m.width;
        info->height = m.height;
        // Physical size in millimetres is pixels/4; for example, width 1280 gives 320 mm.
        info->mwidth = m.width / 4;
        info->mheight = m.height / 4;
        if (output)
            info->outputs[0] = res->outputs[0];
        XRRSetMonitor(dpy, root, info);
        XRRFreeMonitors(info);
    }
    XRRFreeScreenResources(res);
    XSync(dpy, False);
    return true;
}

void XProbe::deleteMonitors(const std::vector<QString>& names)
{
    // Deleting a monitor that does not exist is an error to ignore.
    XSync(d->dpy, False);
    // The first XSync sends earlier errors to the previous handler; the second makes the delete
    // errors arrive while they are being ignored.
    const XErrorHandler previous = XSetErrorHandler(&ignoreErrors);
    for (const QString& name : names)
        XRRDeleteMonitor(d->dpy, DefaultRootWindow(d->dpy), XInternAtom(d->dpy, name.toLatin1().constData(), False));
    XSync(d->dpy, False);
    XSetErrorHandler(previous);
}

std::optional<QString> XProbe::clipboardText(const std::function<void()>& pump, int timeoutMs)
{
    Display* dpy = d->dpy;
    // A selection request needs a requestor window to receive the property.
    if (!d->window)
        d->window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom property = XInternAtom(dpy, "CORVANE_PROBE", False);
    // Asks the CLIPBOARD owner to store the text as UTF8_STRING in property CORVANE_PROBE on the
    // probe's window.
    XConvertSelection(dpy, clipboard, utf8, property, d->window, CurrentTime);
    XFlush(dpy);
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Runs the caller's loop each round, so an owner in this same process can answer.
        pump();
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != SelectionNotify)
                continue;
            // None means the conversion was refused, including when no client owns CLIPBOARD.
            if (ev.xselection.property == None)
                return std::nullopt;
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // Reads up to 1<<20 32-bit units and deletes the property (True) once read.
            XGetWindowProperty(dpy, d->window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                               &after, &data);
            const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(items));
            if (data)
                XFree(data);
            return text;
        }
        pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&pfd, 1, 5);
    }
    return std::nullopt;
}

unsigned XProbe::keycodeOf(unsigned long keysym)
{
    // A new connection reads the keymap as it is now.
    Display* fresh = XOpenDisplay(DisplayString(d->dpy));
    if (!fresh)
        return 0;
    const unsigned code = XKeysymToKeycode(fresh, keysym);
    XCloseDisplay(fresh);
    return code;
}

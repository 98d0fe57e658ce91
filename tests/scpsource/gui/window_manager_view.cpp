/*
 * Starts openbox on the tests' display and reads over Xlib how the windows are stacked. The
 * WindowManager constructor waits until the root window's properties show a running manager, or
 * leaves the reason in error_. WindowManagerView keeps a connection of its own and reads the
 * stacking list anew on each call, so an answer holds only for that moment. Both rely on
 * property(), which turns a failed or absent read into no items.
 */
#include "window_manager_view.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace guitest {

namespace {

// A window property: its items (of `type`, 32-bit format as longs, else bytes).
std::vector<unsigned char> property(Display* display, Window w, const char* name, Atom type, unsigned long* count) {
    Atom actual = None;
    int format = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> out;
    *count = 0;
    // The length 4096 counts 32-bit units, so at most 16384 bytes are read. Xlib hands out format
    // 32 items as longs: two window ids take 16 bytes where a long has 8.
    if (XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 4096, False, type, &actual, &format, count,
                           &left, &data) == Success &&
        data != nullptr)
        out.assign(data, data + *count * (format == 32 ? sizeof(long) : format / 8));
    if (data != nullptr) XFree(data);
    return out;
}

int ignore_error(Display*, XErrorEvent*) { return 0; }

// Whether a window manager that follows the desktop conventions runs on the display: the root
// window names its check window, and that window (gone with a window manager that ended) names itself.
bool managed(Display* display) {
    unsigned long count = 0;
    const std::vector<unsigned char> check =
        property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &count);
    if (count == 0) return false;
    const Window w = reinterpret_cast<const unsigned long*>(check.data())[0];
    // The check window may be gone, and Xlib's default handler would end the process on that
    // error. The second read resets count to 0, so a stale id yields false.
    auto* previous = XSetErrorHandler(ignore_error);
    property(display, w, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &count);
    XSync(display, False);
    XSetErrorHandler(previous);
    return count > 0;
}

}  // namespace

WindowManager::WindowManager() {
    const std::string openbox = peers::find_program("openbox");
    if (openbox.empty()) {
        error_ = "openbox is not installed (package openbox)";
        return;
    }
    if (!process_.start({openbox, "--sm-disable"}, "/", dir_ / "openbox.log")) {
        error_ = process_.error();
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        error_ = "the display cannot be opened";
        return;
    }
    if (!process_.wait_ready([&] { return managed(display); }, "manage the display")) error_ = process_.error();
    XCloseDisplay(display);
}

WindowManagerView::WindowManagerView() : display_(XOpenDisplay(nullptr)) {}

WindowManagerView::~WindowManagerView() {
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

std::vector<std::string> WindowManagerView::stack() const {
    std::vector<std::string> titles;
    auto* display = static_cast<Display*>(display_);
    if (display == nullptr) return titles;
    unsigned long count = 0;
    const std::vector<unsigned char> ids =
        property(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, &count);
    // The list runs from the bottom window to the top one. A window without a UTF-8 title adds an
    // empty string.
    for (unsigned long i = 0; i < count; ++i) {
        const Window w = reinterpret_cast<const unsigned long*>(ids.data())[i];
        unsigned long length = 0;
        const std::vector<unsigned char> name =
            property(display, w, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False), &length);
        titles.emplace_back(name.begin(), name.end());
    }
    return titles;
}

bool WindowManagerView::above(const std::string& upper, const std::string& lower) const {
    const std::vector<std::string> s = stack();
    auto up = std::find(s.begin(), s.end(), upper);
    auto low = std::find(s.begin(), s.end(), lower);
    // With the stack {"Main", "Log"}, "Log" is above "Main" since 1 > 0. A missing title gives
    // false; of equal titles the lowest counts.
    return up != s.end() && low != s.end() && up > low;
}

}  // namespace guitest

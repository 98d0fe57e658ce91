#include "scpsource/gui/modal_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <glib-object.h>

#include <wx/utils.h>

namespace panelgui {

namespace {

// The X window of a GDK window. The program is built without GTK's headers: the function is
// found in the GDK library that the toolkit has loaded.
using XidOf = unsigned long (*)(GObject* gdk_window);

// Whether a GTK window is modal.
bool is_modal(GObject* window) {
    gboolean modal = FALSE;
    g_object_get(window, "modal", &modal, nullptr);
    return modal != FALSE;
}

// Whether a GTK window's owner (the window it is transient for) is itself a modal window on the
// screen: then it stays transient for that owner, as GTK made it, and so above it.
bool owned_by_modal(GObject* window) {
    GObject* owner = nullptr;
    g_object_get(window, "transient-for", &owner, nullptr);
    if (owner == nullptr) return false;
    gboolean visible = FALSE;
    g_object_get(owner, "visible", &visible, nullptr);
    const bool modal_owner = visible && is_modal(owner);
    g_object_unref(owner);
    return modal_owner;
}

// Runs as GTK maps a widget, before the window manager is asked to show it: a modal window with
// no modal owner is made transient for the group (WM_TRANSIENT_FOR the root window) in place of
// its owner.
gboolean on_map(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
    static const GType window_type = g_type_from_name("GtkWindow");
    static const GType x11_window_type = g_type_from_name("GdkX11Window");
    static const auto xid_of = reinterpret_cast<XidOf>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    Display* display = wxGetX11Display();
    if (count == 0 || display == nullptr || xid_of == nullptr || x11_window_type == 0) return TRUE;
    GObject* widget =
        G_VALUE_HOLDS_OBJECT(&params[0]) ? static_cast<GObject*>(g_value_get_object(&params[0])) : nullptr;
    if (widget == nullptr || !g_type_is_a(G_OBJECT_TYPE(widget), window_type)) return TRUE;
    if (!is_modal(widget) || owned_by_modal(widget)) return TRUE;
    GObject* gdk_window = nullptr;
    g_object_get(widget, "window", &gdk_window, nullptr);
    if (gdk_window != nullptr && g_type_is_a(G_OBJECT_TYPE(gdk_window), x11_window_type))
        XSetTransientForHint(display, xid_of(gdk_window), DefaultRootWindow(display));
    if (gdk_window != nullptr) g_object_unref(gdk_window);
    return TRUE;  // stays for every later window
}

}  // namespace

void gui_keep_modal_windows_on_top() {
    const GType widget_type = g_type_from_name("GtkWidget");
    const guint map = widget_type != 0 ? g_signal_lookup("map", widget_type) : 0;
    if (map != 0) g_signal_add_emission_hook(map, 0, on_map, nullptr, nullptr);
}

}  // namespace panelgui

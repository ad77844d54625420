// SPDX-License-Identifier: MIT
#include "close_request_filter.hpp"

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "form1.hpp"

namespace {

// Interns the named atom and waits for the server's reply. Because only_if_exists is 0, the server
// creates the atom if it is missing. XCB_ATOM_NONE comes back only when no reply arrives. The
// reply is allocated by xcb and must be freed by the caller.
std::uint32_t InternAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

// Without an X connection (for example under Wayland or offscreen) or without both atoms, the
// filter stays uninstalled, and the destructor then has nothing to remove.
TCloseRequestFilter::TCloseRequestFilter(TForm1& form) : form_(form) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return;
    protocols_ = InternAtom(x11->connection(), "WM_PROTOCOLS");
    delete_window_ = InternAtom(x11->connection(), "WM_DELETE_WINDOW");
    if (protocols_ == XCB_ATOM_NONE || delete_window_ == XCB_ATOM_NONE) return;
    qApp->installNativeEventFilter(this);
    installed_ = true;
}

TCloseRequestFilter::~TCloseRequestFilter() {
    if (installed_) qApp->removeNativeEventFilter(this);
}

bool TCloseRequestFilter::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t" || !form_.Running()) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit of response_type marks events that another client sent with SendEvent, as window
    // managers send WM_DELETE_WINDOW, so it is masked off first.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    const QWindow* window = form_.windowHandle();
    // Only the delete-window protocol message for the form's own window is taken. Messages for any
    // other window, the dialog's included, go on to Qt.
    if (window == nullptr || client->window != window->winId() || client->type != protocols_ ||
        client->data.data32[0] != delete_window_)
        return false;
    // Returning true consumes the event, so Qt does not handle it as well.
    form_.RequestClose();
    return true;
}

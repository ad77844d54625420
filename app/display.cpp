// SPDX-License-Identifier: MIT
#include "display.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <qel/block_text.hpp>

namespace {

constexpr const char* kWhere =
    "; start qel-bench in a desktop session or on an X server (for example Xvfb), or with "
    "QT_QPA_PLATFORM=offscreen";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string XDisplayProblem() {
    const std::string display = Environment("DISPLAY");
    if (display.empty()) return std::string("no display: DISPLAY is not set") + kWhere;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0) return {};
    const char* reason = "the server closed the connection";
    if (error == XCB_CONN_ERROR)
        reason = "no X server answers there, or it refuses this user";
    else if (error == XCB_CONN_CLOSED_PARSE_ERR)
        reason = "not a display name";
    else if (error == XCB_CONN_CLOSED_INVALID_SCREEN)
        reason = "the X server has no such screen";
    return "cannot reach the X display " + qel::QuoteText(display) + " (DISPLAY): " + reason +
           kWhere;
}

std::string WaylandDisplayProblem() {
    const std::string name = Environment("WAYLAND_DISPLAY");
    if (name.empty()) return "no Wayland display: WAYLAND_DISPLAY is not set";
    std::string path = name;
    if (name[0] != '/') {
        const std::string runtime = Environment("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return "cannot reach the Wayland display " + qel::QuoteText(name) +
                   ": XDG_RUNTIME_DIR is not set";
        path = runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return "cannot reach the Wayland display " + qel::QuoteText(path) + ": path too long";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool reached =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (reached) return {};
    return "cannot reach the Wayland display " + qel::QuoteText(path) + ": " +
           std::strerror(error);
}

// The platform names of QT_QPA_PLATFORM: "name[:options]", several separated
// by ';' for Qt to try in turn.
std::vector<std::string> PlatformNames(const std::string& value) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = value.find(';', start);
        const std::string entry = value.substr(start, end - start);
        names.push_back(entry.substr(0, entry.find(':')));
        if (end == std::string::npos) return names;
        start = end + 1;
    }
}

}  // namespace

bool IsDesktopPlatform(std::string_view name) {
    return name == "xcb" || name.substr(0, 7) == "wayland";
}

TDisplayCheck CheckDisplay() {
    const std::string platform = Environment("QT_QPA_PLATFORM");
    if (platform.empty()) {
        // Qt's default is xcb; it tries Wayland first in a Wayland session.
        if (Environment("XDG_SESSION_TYPE") == "wayland" && WaylandDisplayProblem().empty())
            return {true, {}};
        return {true, XDisplayProblem()};
    }
    std::string first_problem;
    for (const std::string& name : PlatformNames(platform)) {
        if (!IsDesktopPlatform(name)) return {false, {}};  // Qt reports its own failures
        std::string problem = name == "xcb" ? XDisplayProblem() : WaylandDisplayProblem();
        if (problem.empty()) return {true, {}};
        if (first_problem.empty()) first_problem = std::move(problem);
    }
    return {true, first_problem};
}

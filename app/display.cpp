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

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QStringList>

#include "quote_text.hpp"

namespace {

// Appended to every X display problem, so each message also says how to start the program.
constexpr const char* kWhere =
    "; start qel-bench in a desktop session or on an X server (for example Xvfb), or with "
    "QT_QPA_PLATFORM=offscreen";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Opens and at once closes a connection to DISPLAY, and gives an empty string when that worked. On
// failure xcb_connect still returns a connection object, whose error code picks the reason and
// which xcb_disconnect frees.
std::string XDisplayProblem() {
    const std::string display = Environment("DISPLAY");
    if (display.empty()) return std::string("no display: DISPLAY is not set") + kWhere;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0) return {};
    // Any other error code keeps this general reason.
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

// Finds the socket as Wayland clients do: an absolute name as it stands, a relative one under
// XDG_RUNTIME_DIR. It then tries to connect, and gives an empty string on success.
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
    // sun_path must also hold the terminating NUL, copied below as the extra byte, so a path
    // exactly its size is rejected.
    if (path.size() >= sizeof address.sun_path)
        return "cannot reach the Wayland display " + qel::QuoteText(path) + ": path too long";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool reached =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // errno is saved before close() can change it. When socket() itself failed, this is socket's
    // error.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (reached) return {};
    return "cannot reach the Wayland display " + qel::QuoteText(path) + ": " + std::strerror(error);
}

// The platform names of QT_QPA_PLATFORM as Qt reads them: entries separated
// by ';', each "name[:options]" with empty parts skipped, the name in lower
// case; Qt tries them in turn.
std::vector<std::string> PlatformNames(const std::string& value) {
    std::vector<std::string> names;
    // For example, "wayland;XCB:foo;;" gives "wayland" and "xcb"; the empty entries after it give
    // nothing.
    for (const QString& entry : QString::fromLocal8Bit(value).split(u';', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(u':', Qt::SkipEmptyParts);
        if (!parts.isEmpty()) names.push_back(parts.first().toLower().toStdString());
    }
    return names;
}

// The interface every platform plugin implements, before its version.
constexpr char16_t kPlatformInterface[] =
    u"org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface";

// Only plugins whose IID starts with the platform interface, whatever version follows, add keys.
// The keys are lower-cased to match the names PlatformNames returns.
void AddPlatformKeys(const QJsonObject& metadata, QStringList& keys) {
    const QString interface = metadata.value(QStringLiteral("IID")).toString();
    if (!interface.startsWith(QStringView(kPlatformInterface))) return;
    const QJsonObject plugin = metadata.value(QStringLiteral("MetaData")).toObject();
    for (const QJsonValue& key : plugin.value(QStringLiteral("Keys")).toArray())
        keys.append(key.toString().toLower());
}

// The names of the platform plugins Qt can find, lower-cased and sorted: the
// static ones, and those in QT_QPA_PLATFORM_PLUGIN_PATH and in "platforms"
// below each of Qt's library paths and the program's folder. Only the
// plugins' metadata is read; none is loaded.
QStringList PlatformPluginNames() {
    QStringList keys;
    for (const QStaticPlugin& plugin : QPluginLoader::staticPlugins())
        AddPlatformKeys(plugin.metaData(), keys);
    QStringList folders;
    const QString direct = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    // The variable's folder is searched both itself and through its "platforms" subfolder.
    if (!direct.isEmpty()) folders << direct << direct + QStringLiteral("/platforms");
    for (const QString& path : QCoreApplication::libraryPaths())
        folders << path + QStringLiteral("/platforms");
    // The program's folder comes from /proc/self/exe with symbolic links resolved, so a link to
    // the program does not change which folder is searched.
    const QFileInfo program(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    folders << program.absolutePath() + QStringLiteral("/platforms");
    for (const QString& folder : folders)
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
            if (QLibrary::isLibrary(file.fileName()))
                AddPlatformKeys(QPluginLoader(file.filePath()).metaData(), keys);
    // Sorting first lists the names in order in PluginProblem's message; removeDuplicates then
    // drops names found in more than one folder.
    keys.sort();
    keys.removeDuplicates();
    return keys;
}

// Empty when name is among the installed keys. Otherwise the message lists the keys that were
// found, or "none".
std::string PluginProblem(const std::string& name, const QStringList& installed) {
    if (installed.contains(QString::fromStdString(name))) return {};
    return "QT_QPA_PLATFORM: no Qt platform plugin " + qel::QuoteText(name) +
           " is installed (found: " +
           (installed.isEmpty() ? std::string("none")
                                : installed.join(QStringLiteral(", ")).toStdString()) +
           ")";
}

}  // namespace

// Case-insensitive. The prefix match also accepts variants such as "wayland-egl".
bool IsDesktopPlatform(std::string_view name) {
    const QString lower = QString::fromUtf8(name.data(), qsizetype(name.size())).toLower();
    return lower == u"xcb" || lower.startsWith(u"wayland");
}

TDisplayCheck CheckDisplay() {
    const QStringList installed = PlatformPluginNames();
    const std::string platform = Environment("QT_QPA_PLATFORM");
    // With no QT_QPA_PLATFORM, Wayland is accepted only when its socket answers and its plugin is
    // installed. Otherwise xcb is checked, and only xcb's problem is reported; the reason Wayland
    // failed is never shown.
    if (platform.empty()) {
        // Qt's default is xcb; it tries Wayland first where WAYLAND_DISPLAY is
        // set or the session is a Wayland one.
        if ((!Environment("WAYLAND_DISPLAY").empty() ||
             Environment("XDG_SESSION_TYPE") == "wayland") &&
            WaylandDisplayProblem().empty() && PluginProblem("wayland", installed).empty())
            return {true, {}};
        std::string problem = XDisplayProblem();
        if (problem.empty()) problem = PluginProblem("xcb", installed);
        return {true, problem};
    }
    const std::vector<std::string> names = PlatformNames(platform);
    // A value made only of separators, such as ";;", names nothing.
    if (names.empty())
        return {true, "QT_QPA_PLATFORM: " + qel::QuoteText(platform) + " names no platform"};
    std::string first_problem;
    // The names are tried in order and the first that can start wins. Example: "wayland;xcb" with
    // no Wayland socket but a reachable X server and an installed xcb plugin returns {true, ""} on
    // the second name. An installed non-desktop plugin returns desktop false.
    for (const std::string& name : names) {
        std::string problem;
        if (IsDesktopPlatform(name)) {
            // The names are already lower-cased, so any desktop name other than exactly "xcb" is
            // checked as Wayland.
            problem = name == "xcb" ? XDisplayProblem() : WaylandDisplayProblem();
            if (problem.empty()) problem = PluginProblem(name, installed);
            if (problem.empty()) return {true, {}};
        } else {
            problem = PluginProblem(name, installed);
            if (problem.empty()) return {false, {}};  // Qt reports its own failures
        }
        if (first_problem.empty()) first_problem = std::move(problem);
    }
    // No name can start: the first name's problem is reported.
    return {true, first_problem};
}

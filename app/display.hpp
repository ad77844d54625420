// SPDX-License-Identifier: MIT
// Whether the window's platform can start, found out before Qt starts: Qt
// aborts the process, after several lines of its own, when its platform's
// display cannot be reached.
#pragma once

#include <string>
#include <string_view>

struct TDisplayCheck {
    // The platform QT_QPA_PLATFORM names (or Qt's default, xcb) shows windows
    // to a person: xcb or wayland, not offscreen or minimal.
    bool desktop;
    // Why that platform cannot start, in one line; empty when it can.
    std::string problem;
};

TDisplayCheck CheckDisplay();

// True for the names of platforms that show windows to a person.
bool IsDesktopPlatform(std::string_view name);

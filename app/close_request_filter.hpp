// SPDX-License-Identifier: MIT
// The X window manager's close requests for the form while a modal dialog
// blocks it. They arrive as WM_DELETE_WINDOW client messages, which Qt drops
// for a blocked window: this filter hands them to the form instead, so that
// closing the window during a run is not lost.
#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>

class TForm1;

class TCloseRequestFilter : public QAbstractNativeEventFilter {
public:
    // Installs itself on the application when it runs on X; otherwise does
    // nothing.
    explicit TCloseRequestFilter(TForm1& form);
    ~TCloseRequestFilter() override;
    TCloseRequestFilter(const TCloseRequestFilter&) = delete;
    TCloseRequestFilter& operator=(const TCloseRequestFilter&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    TForm1& form_;
    bool installed_ = false;
    std::uint32_t protocols_ = 0;      // the atom WM_PROTOCOLS
    std::uint32_t delete_window_ = 0;  // the atom WM_DELETE_WINDOW
};

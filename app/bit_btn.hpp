// SPDX-License-Identifier: MIT
// A push button of a predefined kind. The close kind reads "&Fermer" (so
// Alt+F presses it), shows the style's close glyph and closes the window it
// sits on; it sets no modal result.
#pragma once

#include <QPushButton>

class TBitBtn : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(TBitBtnKind Kind READ kind WRITE setKind)

public:
    enum TBitBtnKind { bkCustom, bkClose };
    Q_ENUM(TBitBtnKind)

    explicit TBitBtn(QWidget* parent = nullptr);

    TBitBtnKind kind() const { return kind_; }
    void setKind(TBitBtnKind kind);

private:
    void CloseWindow();

    TBitBtnKind kind_ = bkCustom;
};

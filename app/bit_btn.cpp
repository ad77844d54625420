// SPDX-License-Identifier: MIT
#include "bit_btn.hpp"

#include <QStyle>

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {
    // Pressed by Return as well as Space when focused, outside dialogs too.
    setAutoDefault(true);
    connect(this, &QPushButton::clicked, this, &TBitBtn::CloseWindow);
}

void TBitBtn::setKind(TBitBtnKind kind) {
    kind_ = kind;
    if (kind_ == bkClose) {
        setText(QStringLiteral("&Fermer"));
        setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton, nullptr, this));
    }
}

void TBitBtn::CloseWindow() {
    if (kind_ == bkClose) window()->close();
}

// SPDX-License-Identifier: MIT
// A label whose caption separates its lines by LF CR (or a lone LF or CR).
// Each line is drawn from the left edge, one line every LinePitch pixels,
// never wrapped and clipped to the label; text() keeps every character.
#pragma once

#include <QLabel>
#include <QStringList>

class TLabel : public QLabel {
    Q_OBJECT

public:
    // The stored form's text height, in pixels at 96 dpi.
    static constexpr int LinePitch = 13;

    using QLabel::QLabel;

    // The caption's lines, without their line breaks.
    static QStringList CaptionLines(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// SPDX-License-Identifier: MIT
#include "label.hpp"

#include <QPainter>
#include <QRegularExpression>

QStringList TLabel::CaptionLines(const QString& caption) {
    // "\n\r" and "\r\n" come before the single characters so that each pair counts as one break,
    // not two. For example, "a\n\rb" gives "a" and "b".
    static const QRegularExpression kBreak(QStringLiteral("\n\r|\r\n|\n|\r"));
    return caption.split(kBreak);
}

void TLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.setClipRect(area);
    painter.setFont(font());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const int ascent = fontMetrics().ascent();
    int top = area.top();
    for (const QString& line : CaptionLines(text())) {
        // Stops once a line would begin below the area. A partly visible last line is still drawn
        // and the clip cuts it.
        if (top >= area.bottom() + 1) break;
        painter.drawText(QPoint(area.left(), top + ascent), line);
        top += LinePitch;
    }
}

// SPDX-License-Identifier: MIT
#include "form1.hpp"

#include <QCloseEvent>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include <benchmark_run/benchmark_run.hpp>
#include <qel/qel.hpp>

TForm1* Form1 = nullptr;

namespace qel_app {
namespace {

constexpr int kChainedBlocks = 1000;
constexpr int kSmallestPixelSize = 6;

// Centred on the screen and kept inside its available area. On a narrow
// screen the box wraps its lines itself and takes its final size after the
// first show, so it is placed again whenever its size changes.
class ScreenCentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        // The box has its final size only once its own show handling ran.
        QMessageBox::showEvent(event);
        Place();
    }

    void resizeEvent(QResizeEvent* event) override {
        QMessageBox::resizeEvent(event);
        if (isVisible()) Place();
    }

private:
    void Place() {
        const QScreen* screen = this->screen();
        if (screen == nullptr) return;
        // Until the window manager has framed the box, its frame is taken
        // to be as wide as the parent's.
        QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        if (margins.isNull() && parentWidget() && parentWidget()->windowHandle())
            margins = parentWidget()->windowHandle()->frameMargins();
        const QRect available = screen->availableGeometry();
        const int widest = available.width() - margins.left() - margins.right();
        if (width() > widest && widest > 0) {
            // Its lines wrap rather than run off the screen's edge; the
            // resize this causes places the box again.
            for (QLabel* label : findChildren<QLabel*>()) label->setWordWrap(true);
            setFixedSize(widest, heightForWidth(widest) > 0 ? heightForWidth(widest) : height());
            return;
        }
        QRect frame = geometry().marginsAdded(margins);
        frame.moveCenter(available.center());
        move(FrameInside(frame, available).topLeft());
    }
};

QString FormFamily() {
    const QString preferred = QStringLiteral("Liberation Sans");
    if (QFontDatabase::families().contains(preferred)) return preferred;
    QFont sans;
    sans.setStyleHint(QFont::SansSerif);
    return QFontInfo(sans).family();
}

}  // namespace

QString ExplanationText() {
    static const char16_t* const kLines[] = {
        u"L'algorithme QEL va être exécuté 1000 fois.",
        u"Entre les deux opérations DLM une multiplication",
        u"modulaire est effectuée.",
        u"Au début, la clef, le message et le vecteur XOR sont",
        u"pris au hasard. ",
        u"Ensuite, à chaque chiffrement, la clef et le message",
        u"sont le résultat du chiffrement précédent.",
        u"Le vecteur XOR reste inchangé.",
        u"Cela correspond au chiffrement d'un message de",
        u"16000 caractères.",
    };
    QString text;
    for (const char16_t* line : kLines) {
        if (!text.isEmpty()) text += QStringLiteral("\n\r");
        text += QString::fromUtf16(line);
    }
    return text;
}

TTimingReport RunTimedBenchmark() {
    const qel::TEngine& engine = qel::ActiveEngine();
    const qel::TChainedRunTimes times = qel::MeasureChainedRun(engine, kChainedBlocks);
    return {QString::fromStdString(qel::TimingMessage(times.Seconds)),
            QString::fromStdString(
                qel::PreciseTimingLine(kChainedBlocks, times.Precise, qel::EngineName(engine)))};
}

void ShowTimingMessage(QWidget* parent, const TTimingReport& report) {
    ScreenCentredMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                                report.message, QMessageBox::Ok, parent);
    box.setInformativeText(report.precise);
    // One line, however narrow the sentence above it: the box widens instead.
    for (QLabel* label : box.findChildren<QLabel*>())
        if (label->text() == report.precise) label->setWordWrap(false);
    box.exec();
}

QRect FrameInside(const QRect& frame, const QRect& available) {
    QRect placed = frame;
    placed.moveLeft(
        std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width())));
    placed.moveTop(
        std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height())));
    return placed;
}

QFont FittingFont(const QString& family, const QStringList& lines, int width, int pitch,
                  qreal dpi) {
    QFont font(family);
    const int largest = int(std::floor(8.0 * dpi / 72.0 + 1e-9));
    for (int pixels = largest; pixels >= kSmallestPixelSize; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetrics metrics(font);
        int widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        if (widest <= width && metrics.height() <= pitch) return font;
    }
    font.setPixelSize(kSmallestPixelSize);
    return font;
}

}  // namespace qel_app

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    // uic applies the form's size but not its place on the screen, which the
    // form keeps in its storedPosition property.
    stored_frame_ = QRect(property("storedPosition").toPoint(), size());
    setFont(qel_app::FittingFont(qel_app::FormFamily(),
                                 TLabel::CaptionLines(qel_app::ExplanationText()), Label1->width(),
                                 TLabel::LinePitch, logicalDpiY()));
    // Where the stored rectangle does not fit the screen (a small screen, a
    // scale factor), the window is moved inside it.
    const QScreen* screen = QGuiApplication::screenAt(stored_frame_.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    placed_frame_ =
        screen ? qel_app::FrameInside(stored_frame_, screen->availableGeometry()) : stored_frame_;
    // A top-level move() places the frame; its size follows in FitFrame.
    move(placed_frame_.topLeft());
}

bool TForm1::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate) {
        FitFrame();
        FormActivate();
    }
    return handled;
}

void TForm1::FitFrame() {
    if (frame_fitted_ || windowHandle() == nullptr) return;
    const QMargins frame = windowHandle()->frameMargins();
    if (frame.isNull()) return;
    frame_fitted_ = true;
    resize(stored_frame_.width() - frame.left() - frame.right(),
           stored_frame_.height() - frame.top() - frame.bottom());
    move(placed_frame_.topLeft());
}

void TForm1::RequestClose() {
    if (running_)
        close_requested_ = true;
    else
        close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (running_) {
        close_requested_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::FormActivate() {
    Label1->setText(qel_app::ExplanationText());
    // Button1 is first in tab order.
    if (focusWidget() == nullptr) Button1->setFocus(Qt::ActiveWindowFocusReason);
}

void TForm1::Button1Click() {
    Button1->setEnabled(false);
    running_ = true;
    const qel_app::TTimingReport report = qel_app::RunTimedBenchmark();
    qel_app::ShowTimingMessage(this, report);
    running_ = false;
    Button1->setEnabled(true);
    Button1->setFocus(Qt::OtherFocusReason);
    if (close_requested_) {
        close_requested_ = false;
        close();
    }
}

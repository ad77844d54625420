// SPDX-License-Identifier: MIT
#include "form1.hpp"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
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

class ScreenCentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        // The box has its final size only once its own show handling ran.
        QMessageBox::showEvent(event);
        if (const QScreen* screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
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
    // A top-level move() places the frame; its size follows in FitFrame.
    move(stored_frame_.topLeft());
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
    move(stored_frame_.topLeft());
}

void TForm1::FormActivate() {
    Label1->setText(qel_app::ExplanationText());
    // Button1 is first in tab order.
    if (focusWidget() == nullptr) Button1->setFocus(Qt::ActiveWindowFocusReason);
}

void TForm1::Button1Click() {
    Button1->setEnabled(false);
    const qel_app::TTimingReport report = qel_app::RunTimedBenchmark();
    qel_app::ShowTimingMessage(this, report);
    Button1->setEnabled(true);
    Button1->setFocus(Qt::OtherFocusReason);
}

// SPDX-License-Identifier: MIT
// Widget tests of the benchmark window, on Qt's offscreen platform.
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <cmath>
#include <functional>
#include <memory>

#include <qel/qel.hpp>
#include "form1.hpp"

namespace {

// Written out independently of the program, character by character.
const QString kExplanation = QString::fromUtf8(
    "L'algorithme QEL va \u00eatre ex\u00e9cut\u00e9 1000 fois.\n\r"
    "Entre les deux op\u00e9rations DLM une multiplication\n\r"
    "modulaire est effectu\u00e9e.\n\r"
    "Au d\u00e9but, la clef, le message et le vecteur XOR sont\n\r"
    "pris au hasard. \n\r"
    "Ensuite, \u00e0 chaque chiffrement, la clef et le message\n\r"
    "sont le r\u00e9sultat du chiffrement pr\u00e9c\u00e9dent.\n\r"
    "Le vecteur XOR reste inchang\u00e9.\n\r"
    "Cela correspond au chiffrement d'un message de\n\r"
    "16000 caract\u00e8res.");

// What a test saw of one timing dialog while it was open.
struct DialogSeen {
    // Read from the form's run button when the dialog is seen, not from the dialog, so a test can
    // tell whether the button stayed disabled while the report was up.
    bool button1_enabled = true;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QString informative_text;
    // Stays false unless one of the dialog's labels carries exactly the informative text.
    bool informative_one_line = false;  // shown whole, unwrapped
    QList<QAbstractButton*>::size_type buttons = 0;
    bool ok_button = false;
    bool modal = false;
    // Centre of the dialog's outer frame, compared later with the centre of the screen's available
    // area.
    QPoint centre;
};

}  // namespace

// The timing dialog's two lines: the sentence, its number padded to at least
// five characters; then the 1000 blocks' time in milliseconds with two
// decimals, whole nanoseconds a block and the engine in use. The second
// line's figures are one measurement, which encloses the sentence's: they
// agree with each other within their rounding, and the milliseconds are not
// below the sentence's seconds less theirs.
void CheckReport(const QString& message, const QString& precise) {
    // Up to three leading spaces may sit inside the captured number, so the size check below
    // counts the padding: " 0.50" has five characters and passes, while a bare "0.50" would fail.
    const QRegularExpression sentence(
        QStringLiteral("^La temps mis est de ( {0,3}\\d+\\.\\d\\d) secondes$"));
    const QRegularExpressionMatch number = sentence.match(message);
    QVERIFY2(number.hasMatch(), qPrintable(message));
    QVERIFY(number.captured(1).size() >= 5);
    // Spaces are stripped before parsing, so the padding never reaches the number.
    const double seconds = number.captured(1).trimmed().toDouble();

    // The engine name is whatever lies between "(moteur " and the closing ")." at the end of the
    // line.
    const QRegularExpression line(QStringLiteral(
        "^1000 chiffrements en (\\d+\\.\\d\\d) ms, soit (\\d+) ns par bloc \\(moteur (.+)\\)\\.$"));
    const QRegularExpressionMatch figures = line.match(precise);
    QVERIFY2(figures.hasMatch(), qPrintable(precise));
    // The name must be the one qel gives for the engine it reports as active at check time.
    QCOMPARE(figures.captured(3), QString::fromUtf8(qel::EngineName(qel::ActiveEngine())));
    const double ms = figures.captured(1).toDouble();
    const double ns_per_block = figures.captured(2).toDouble();
    // Both sides are the run's total in nanoseconds. Milliseconds rounded to 0.01 ms can be off by
    // 5000 ns, and nanoseconds per block rounded to a whole number can be off by 0.5 ns, which is
    // 500 ns over 1000 blocks, so the bound is 5500.
    QVERIFY2(std::abs(ns_per_block * 1000 - ms * 1e6) <= 5500, qPrintable(precise));
    // The sentence rounds to 0.01 s, so its figure can sit up to 0.005 s above its own
    // measurement. The 1e-9 absorbs binary error in the parsed decimals.
    QVERIFY2(ms / 1000 >= seconds - 0.005 - 1e-9, qPrintable(message + u' ' + precise));
}

// Each test slot gets a new form from init, already shown and active, and loses it in cleanup.
class AppTest : public QObject {
    Q_OBJECT

private:
    // Owns the window under test. The global Form1 points at the same object from init until
    // cleanup.
    std::unique_ptr<TForm1> form_;
    // Filled only by WatchDialogs, one entry per dialog seen.
    QList<DialogSeen> dialogs_;

    // Records and closes every timing dialog while action runs.
    void WatchDialogs(const std::function<void()>& action) {
        // Cleared first, so each call's list holds only that action's dialogs.
        dialogs_.clear();
        // A timer only fires while an event loop runs. Because action blocks inside the modal
        // dialog's own loop, the ticks land there and can inspect the dialog while it is open.
        QTimer watcher;
        watcher.setInterval(10);
        connect(&watcher, &QTimer::timeout, [this] {
            // Ticks are ignored unless the active modal widget is a visible QMessageBox.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            DialogSeen seen;
            seen.button1_enabled = form_->Button1->isEnabled();
            seen.title = box->windowTitle();
            seen.icon = box->icon();
            seen.text = box->text();
            seen.informative_text = box->informativeText();
            // Every label of the box is checked. The one showing the informative text counts as
            // one line only if wrapping is off and its contents are at least as wide as the text's
            // advance.
            for (const QLabel* label : box->findChildren<QLabel*>())
                if (label->text() == seen.informative_text)
                    seen.informative_one_line =
                        !label->wordWrap() &&
                        label->contentsRect().width() >=
                            QFontMetrics(label->font()).horizontalAdvance(label->text());
            seen.buttons = box->buttons().size();
            seen.ok_button = box->button(QMessageBox::Ok) != nullptr;
            seen.modal = box->isModal();
            seen.centre = box->frameGeometry().center();
            dialogs_.append(seen);
            // Pressing Ok ends the dialog's loop, so action can return. Without it the call would
            // block until the dialog was closed some other way.
            box->button(QMessageBox::Ok)->click();
        });
        watcher.start();
        action();
        // The timer keeps running for 50 ms after action returns. Events queued by the end of the
        // run are processed, and a late second dialog would still be recorded.
        QTest::qWait(50);
    }

private slots:
    // Any warning that mentions QObject::connect or connectSlotsByName fails the test, so a signal
    // connection that does not resolve while the form is built shows up as a failure.
    void init() {
        QTest::failOnWarning(
            QRegularExpression(QStringLiteral("QObject::connect|connectSlotsByName")));
        form_ = std::make_unique<TForm1>();
        // Form1 is set before show, so it already points at the form when the window is first
        // shown and activated.
        Form1 = form_.get();
        form_->show();
        // The tests that follow expect the state left by the first activation, so the window has
        // to be active first.
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    }

    // The global is cleared before the form is destroyed, so it never points at a freed window.
    void cleanup() {
        Form1 = nullptr;
        form_.reset();
    }

    // This form is never shown. It still holds the stored design values, including the placeholder
    // caption that activation later replaces.
    void storedFormBeforeActivation() {
        TForm1 fresh;
        QCOMPARE(fresh.Label1->text(), QStringLiteral("texte"));
        QCOMPARE(fresh.windowTitle(),
                 QString::fromUtf8("Rapidit\u00e9 du chiffrement en Quenor 5"));
        QCOMPARE(fresh.Button1->text(), QString::fromUtf8("ex\u00e9cuter"));
        QCOMPARE(fresh.BitBtnQuitter->text(), QStringLiteral("&Fermer"));
        QVERIFY(!fresh.BitBtnQuitter->icon().isNull());
        QCOMPARE(fresh.StoredFrame(), QRect(270, 134, 307, 221));
        QCOMPARE(fresh.Label1->geometry(), QRect(24, 16, 249, 129));
        QCOMPARE(fresh.Button1->geometry(), QRect(104, 160, 81, 25));
        QCOMPARE(fresh.BitBtnQuitter->geometry(), QRect(8, 160, 75, 25));
        QVERIFY(!fresh.Label1->wordWrap());
    }

    // The size check pins the expected caption itself. With every line ending in LF then CR, an
    // edit to the constant changes the count.
    void firstActivationSetsCaptionAndFocus() {
        QCOMPARE(kExplanation.size(), 388);
        QCOMPARE(form_->Label1->text(), kExplanation);
        QCOMPARE(form_->Label1->size(), QSize(249, 129));
        QCOMPARE(QApplication::focusWidget(), form_->Button1);
        QCOMPARE(form_->Label1->focusPolicy(), Qt::NoFocus);
    }

    // Without frame margins the frame equals the client area, so the comparison would mean
    // nothing. QTRY allows for placement that arrives after showing.
    void outerFrameHasStoredRectangle() {
        if (form_->windowHandle()->frameMargins().isNull())
            QSKIP("this platform reports no window frame");
        QTRY_COMPARE(form_->frameGeometry(), form_->StoredFrame());
    }

    // Tab and Backtab move focus back and forth between the two buttons only. The label has no
    // focus policy, so it is never reached.
    void tabOrderSkipsLabel() {
        QTest::keyClick(form_->Button1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form_->BitBtnQuitter);
        QTest::keyClick(form_->BitBtnQuitter, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form_->Button1);
        QTest::keyClick(form_->Button1, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form_->BitBtnQuitter);
    }

    // Focus is moved to the close button first, so a second activation that reset focus to
    // Button1, rewrote the caption or moved the window would be caught.
    void secondActivationChangesNothing() {
        form_->BitBtnQuitter->setFocus();
        const QRect frame = form_->frameGeometry();
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QCOMPARE(form_->Label1->text(), kExplanation);
        QCOMPARE(QApplication::focusWidget(), form_->BitBtnQuitter);
        QCOMPARE(form_->frameGeometry(), frame);
    }

    // Eight points converted to pixels at the label's DPI: at 96 DPI the limit is 8 * 96 / 72,
    // about 10.67 px.
    void everyLineShowsWhole() {
        const QFontMetrics metrics(form_->Label1->font());
        const qreal dpi = form_->Label1->logicalDpiY();
        QVERIFY(form_->Label1->font().pixelSize() <= 8.0 * dpi / 72.0);
        QVERIFY(metrics.height() <= TLabel::LinePitch);
        const QStringList lines = TLabel::CaptionLines(form_->Label1->text());
        // The caption splits into ten lines, and the fifth keeps its trailing blank after
        // "hasard.".
        QCOMPARE(lines.size(), 10);
        QVERIFY(lines[4].endsWith(u' '));
        for (const QString& line : lines)
            QVERIFY2(metrics.horizontalAdvance(line) <= form_->Label1->width(), qPrintable(line));
        // Ten lines take nine pitches plus the last line's own height. They must fit in the label,
        // with one pixel of slack.
        QVERIFY(9 * TLabel::LinePitch + metrics.height() <= form_->Label1->height() + 1);

        // Each line's ink starts within a glyph's side bearing of the left
        // edge: no blank is drawn for the CR that follows every LF.
        const QImage image = form_->Label1->grab().toImage();
        // The top-right pixel is taken as the background colour.
        const QRgb background = image.pixel(image.width() - 1, 0);
        // Each line is scanned over its own band of LinePitch rows, clipped to the image. Each
        // band is searched for its leftmost non-background pixel; once ink is found, later rows
        // only scan columns left of it.
        for (int line = 0; line < 10; ++line) {
            int leftmost = image.width();
            for (int y = line * TLabel::LinePitch;
                 y < std::min(image.height(), (line + 1) * TLabel::LinePitch); ++y)
                for (int x = 0; x < leftmost; ++x)
                    if (image.pixel(x, y) != background) leftmost = x;
            QVERIFY2(
                leftmost <= 1,
                qPrintable(QStringLiteral("line %1 starts at x=%2").arg(line + 1).arg(leftmost)));
        }
    }

    // Families that are not installed are skipped rather than failed.
    void fittingFontIsLargestThatFits_data() {
        QTest::addColumn<QString>("family");
        QTest::newRow("Liberation Sans") << QStringLiteral("Liberation Sans");
        QTest::newRow("DejaVu Sans") << QStringLiteral("DejaVu Sans");
    }

    // The check is that FittingFont returns the largest fitting size. The result must be at most
    // 10 px and fit the 249 px width, and, when below that cap, one pixel larger must be either
    // too wide or taller than 13.
    void fittingFontIsLargestThatFits() {
        QFETCH(QString, family);
        if (!QFontDatabase::families().contains(family)) QSKIP("font not installed");
        const QStringList lines = TLabel::CaptionLines(kExplanation);
        auto widest = [&](const QFont& font) {
            const QFontMetrics metrics(font);
            int width = 0;
            for (const QString& line : lines)
                width = std::max(width, metrics.horizontalAdvance(line));
            return width;
        };
        const QFont font = qel_app::FittingFont(family, lines, 249, 13, 96);
        QVERIFY(font.pixelSize() <= 10);
        QVERIFY(widest(font) <= 249);
        if (font.pixelSize() < 10) {
            QFont larger = font;
            larger.setPixelSize(font.pixelSize() + 1);
            QVERIFY(widest(larger) > 249 || QFontMetrics(larger).height() > 13);
        }
    }

    // The run button is pressed by mouse, Return and Space, and each must behave the same.
    void runReportsInOneModalDialog_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("mouse click") << 0;
        QTest::newRow("Return") << 1;
        QTest::newRow("Space") << 2;
    }

    // A single dialog is expected, with the run button disabled while it is up. The report text is
    // checked by CheckReport.
    void runReportsInOneModalDialog() {
        QFETCH(int, how);
        WatchDialogs([&] {
            if (how == 0) QTest::mouseClick(form_->Button1, Qt::LeftButton);
            if (how == 1) QTest::keyClick(form_->Button1, Qt::Key_Return);
            if (how == 2) QTest::keyClick(form_->Button1, Qt::Key_Space);
        });
        QCOMPARE(dialogs_.size(), 1);
        const DialogSeen& seen = dialogs_.front();
        QVERIFY(!seen.button1_enabled);
        QCOMPARE(seen.title, QStringLiteral("Information"));
        QCOMPARE(seen.icon, QMessageBox::Information);
        QVERIFY(seen.modal);
        QCOMPARE(seen.buttons, 1);
        QVERIFY(seen.ok_button);
        CheckReport(seen.text, seen.informative_text);
        // A failing QVERIFY inside CheckReport only returns from that helper, so the test stops
        // here explicitly.
        if (QTest::currentTestFailed()) return;
        QVERIFY(seen.informative_one_line);
        // The dialog must be centred on the screen's available area, within a Manhattan distance
        // of 2 px.
        const QPoint screen_centre = form_->screen()->availableGeometry().center();
        QVERIFY2((seen.centre - screen_centre).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("dialog centre (%1, %2)")
                                .arg(seen.centre.x())
                                .arg(seen.centre.y())));

        // After Ok, the run button is enabled again and holds the form's focus.
        QVERIFY(form_->Button1->isEnabled());
        QCOMPARE(form_->focusWidget(), form_->Button1);
        // Bringing the window back is the window manager's part; there is
        // none here.
        form_->activateWindow();
        // Re-activating after a run must keep focus on Button1 and leave the caption untouched.
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QCOMPARE(QApplication::focusWidget(), form_->Button1);
        QCOMPARE(form_->Label1->text(), kExplanation);
    }

    // A close request that arrives during a run, before or while its dialog
    // is shown, leaves the dialog up and closes the window once it is closed.
    void closeRequestDuringRunWaitsForTheDialog_data() {
        QTest::addColumn<bool>("before_dialog");
        QTest::newRow("queued before the run") << true;
        QTest::newRow("while the dialog is open") << false;
    }

    // requested makes the close happen on only the first tick that sees the dialog. dialog_stayed
    // records that tick's observation.
    void closeRequestDuringRunWaitsForTheDialog() {
        QFETCH(bool, before_dialog);
        bool requested = false;
        bool dialog_stayed = false;
        QTimer watcher;
        watcher.setInterval(10);
        connect(&watcher, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            // In the open-dialog case, the close is requested from inside the dialog's loop. Its
            // events are processed at once, before the dialog is checked.
            if (!before_dialog && !requested) {
                requested = true;
                form_->close();
                QCoreApplication::processEvents();
            }
            // The dialog, the window and the running flag must all still hold after the close
            // request.
            dialog_stayed = box->isVisible() && form_->isVisible() && form_->Running();
            // Closing the dialog lets the run finish, so the pending close can then take effect.
            box->button(QMessageBox::Ok)->click();
        });
        watcher.start();
        // Queued, so the close is delivered only once an event loop runs during the click's run,
        // not before the click.
        if (before_dialog) QMetaObject::invokeMethod(form_.get(), "close", Qt::QueuedConnection);
        // The click returns only after the run, dialog included, has ended.
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        QVERIFY(dialog_stayed);
        QVERIFY(!form_->Running());
        // QTRY, since hiding may follow the run through further events.
        QTRY_VERIFY(!form_->isVisible());
    }

    // FrameInside shifts a frame by the least amount needed to fit. For 320 x 240: x = 320 - 307 =
    // 13 and y = 240 - 221 = 19. For the top panel: x = 400 - 307 = 93 and y = 30 + 300 - 221 =
    // 109. For the second screen: x = 1024 + 400 - 307 = 1117 and y = 300 - 221 = 79. A frame
    // larger than the area goes to the area's top-left.
    void windowMovesInsideSmallScreens_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("placed");
        const QRect stored(270, 134, 307, 221);
        QTest::newRow("fits") << stored << QRect(0, 0, 1024, 768) << stored;
        QTest::newRow("fits exactly") << stored << QRect(270, 134, 307, 221) << stored;
        QTest::newRow("320 x 240") << stored << QRect(0, 0, 320, 240) << QRect(13, 19, 307, 221);
        QTest::newRow("scale factor 3 on 1024 x 768")
            << stored << QRect(0, 0, 341, 256) << QRect(34, 35, 307, 221);
        QTest::newRow("panel on top")
            << stored << QRect(0, 30, 400, 300) << QRect(93, 109, 307, 221);
        QTest::newRow("left of the screen")
            << QRect(-50, 10, 307, 221) << QRect(0, 0, 800, 600) << QRect(0, 10, 307, 221);
        QTest::newRow("larger than the screen")
            << stored << QRect(0, 0, 200, 100) << QRect(0, 0, 307, 221);
        QTest::newRow("second screen")
            << QRect(1300, 134, 307, 221) << QRect(1024, 0, 400, 300) << QRect(1117, 79, 307, 221);
    }

    void windowMovesInsideSmallScreens() {
        QFETCH(QRect, frame);
        QFETCH(QRect, available);
        QFETCH(QRect, placed);
        QCOMPARE(qel_app::FrameInside(frame, available), placed);
    }

    // Runs the benchmark directly, without a dialog. The strings must follow the same rules as the
    // dialog's.
    void timingReportHasTheSentenceAndThePreciseLine() {
        const qel_app::TTimingReport report = qel_app::RunTimedBenchmark();
        CheckReport(report.message, report.precise);
    }

    // Alt+F reaches the close button through the F marked by the ampersand in its caption.
    void closeButtonEndsEventLoop_data() {
        QTest::addColumn<bool>("by_key");
        QTest::newRow("click") << false;
        QTest::newRow("Alt+F") << true;
    }

    void closeButtonEndsEventLoop() {
        QFETCH(bool, by_key);
        // The press is scheduled with a zero delay, so it happens once exec's loop is running.
        QTimer::singleShot(0, form_.get(), [&] {
            if (by_key)
                QTest::keyClick(form_.get(), Qt::Key_F, Qt::AltModifier);
            else
                QTest::mouseClick(form_->BitBtnQuitter, Qt::LeftButton);
        });
        // If closing does not end the loop, exec returns 2 after ten seconds. The compare then
        // fails instead of the test hanging.
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(2); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!form_->isVisible());
    }
};

int main(int argc, char** argv) {
    // The platform is chosen when QApplication is built, so the variable must be set first. A
    // platform given in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    AppTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "app_test.moc"

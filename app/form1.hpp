// SPDX-License-Identifier: MIT
// The benchmark's window: an explanatory label, the run button and the close
// button, built from form1.ui.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include "ui_form1.h"

class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);

public slots:
    // Runs on every activation: puts the explanation into Label1 and gives
    // Button1 the focus when no control has it.
    void FormActivate();
    // Times 1000 chained encryptions and reports them in a modal dialog;
    // Button1 is disabled until the dialog has been closed.
    void Button1Click();

    // The outer frame's stored rectangle, title bar included, at 96 dpi: the
    // form's storedPosition and size in form1.ui.
    QRect StoredFrame() const { return stored_frame_; }

    // True from the start of a run until its dialog has been closed.
    bool Running() const { return running_; }

    // Asks for the window to close: at once, or once the run under way and
    // its dialog are over. The window system's close requests come here too,
    // also those it sends while the dialog blocks the window.
    void RequestClose();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Gives the outer frame its rectangle once the window system has
    // reported the frame's margins.
    void FitFrame();

    QRect stored_frame_;
    // The stored rectangle, moved inside the screen where it does not fit.
    QRect placed_frame_;
    bool frame_fitted_ = false;
    bool running_ = false;
    bool close_requested_ = false;
};

// The program's one window.
extern TForm1* Form1;

namespace qel_app {

// Label1's caption: ten lines separated by LF CR, 388 characters.
QString ExplanationText();

// What the timing dialog reports of one run.
struct TTimingReport {
    QString message;  // the sentence, "La temps mis est de  0.00 secondes"
    QString precise;  // the same run's precise figure, below it
};

// The chained run of 1000 encryptions on the engine in use, timed.
TTimingReport RunTimedBenchmark();

// The modal information dialog, centred on the screen, with one OK button:
// the report's sentence as its message, the precise figure as its
// informative text.
void ShowTimingMessage(QWidget* parent, const TTimingReport& report);

// frame where it lies inside available; otherwise moved, keeping its size,
// as little as brings it inside (its top left corner inside when it is larger).
QRect FrameInside(const QRect& frame, const QRect& available);

// The largest pixel size up to 8 points (at dpi) of family at which every
// line fits in width and one line in pitch; the smallest size tried (6 px)
// when none fits.
QFont FittingFont(const QString& family, const QStringList& lines, int width, int pitch, qreal dpi);

}  // namespace qel_app

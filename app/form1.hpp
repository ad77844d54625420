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

protected:
    bool event(QEvent* event) override;

private:
    // Gives the outer frame the stored rectangle once the window system has
    // reported the frame's margins.
    void FitFrame();

    QRect stored_frame_;
    bool frame_fitted_ = false;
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

// The largest pixel size up to 8 points (at dpi) of family at which every
// line fits in width and one line in pitch; the smallest size tried (6 px)
// when none fits.
QFont FittingFont(const QString& family, const QStringList& lines, int width, int pitch, qreal dpi);

}  // namespace qel_app

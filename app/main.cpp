// SPDX-License-Identifier: MIT
// qel-bench: the window that times 1000 chained encryptions.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <string>

#include <qel/qel.hpp>
#include "display.hpp"
#include "form1.hpp"

int main() {
    // The program's name alone: Qt reads no command-line options. The
    // platform plugin still follows QT_QPA_PLATFORM.
    static char name[] = "qel-bench";
    static char* arguments[] = {name, nullptr};
    int count = 1;

    const std::string engine_error = qel::EngineEnvironmentError();
    const TDisplayCheck display = CheckDisplay();
    if (!engine_error.empty()) {
        std::fprintf(stderr, "qel-bench: %s\n", engine_error.c_str());
        // A message box waits for a person to close it: only where one sees it.
        if (display.desktop && display.problem.empty()) {
            QApplication application(count, arguments);
            if (IsDesktopPlatform(QGuiApplication::platformName().toStdString()))
                QMessageBox::critical(nullptr, QStringLiteral("qel-bench"),
                                      QString::fromStdString(engine_error));
        }
        return 1;
    }
    if (!display.problem.empty()) {
        std::fprintf(stderr, "qel-bench: %s\n", display.problem.c_str());
        return 1;
    }

    QApplication application(count, arguments);
    application.setApplicationVersion(QStringLiteral(QEL_VERSION_STRING));
    // The icon and desktop entry installed under the program's name.
    application.setWindowIcon(QIcon(QStringLiteral(":/icons/qel-bench.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("qel-bench"));
    TForm1 form;
    Form1 = &form;
    form.show();
    const int status = application.exec();
    Form1 = nullptr;
    return status;
}

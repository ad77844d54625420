// SPDX-License-Identifier: MIT
// qel-bench: the window that times 1000 chained encryptions.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <string>

#include <qel/qel.hpp>
#include "close_request_filter.hpp"
#include "display.hpp"
#include "form1.hpp"

namespace {

constexpr const char* kUsage =
    "usage: qel-bench [--help | --version]\n"
    "Opens the window that times 1000 chained encryptions with the QEL block\n"
    "cipher; its button \"ex\u00e9cuter\" runs them and shows the time in a dialog.\n"
    "Needs a display (DISPLAY, or QT_QPA_PLATFORM for another Qt platform);\n"
    "QEL_ENGINE chooses the engine. Any other argument is ignored.\n"
    "See qel-bench(1); 'qel speed' times the same run from the command line.\n";

bool HasArgument(int argc, char** argv, const char* wanted) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], wanted) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The two informational options print and end without a display; every
    // other argument is ignored.
    if (HasArgument(argc, argv, "--help")) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (HasArgument(argc, argv, "--version")) {
        std::printf("qel-bench %s\n", QEL_VERSION_STRING);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }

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
    const TCloseRequestFilter close_requests(form);
    form.show();
    const int status = application.exec();
    Form1 = nullptr;
    return status;
}

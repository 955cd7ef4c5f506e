// Runs the program's own main() and closes its window as soon as the event
// loop runs, the way a user would; the process must then end with 0 whatever
// arguments it was given.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

int updaterMain(int argc, char *argv[]);

namespace {
void closeWindowsOnceShown()
{
    QTimer::singleShot(0, [] {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (window->isVisible())
                window->close();
        }
    });
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(closeWindowsOnceShown)

int main(int, char *argv[])
{
    char arg1[] = "--not-an-option";
    char arg2[] = "some/file.dfu";
    char *args[] = {argv[0], arg1, arg2, nullptr};
    const int result = updaterMain(3, args);
    std::printf("main returned %d\n", result);
    return result == 0 ? 0 : 1;
}

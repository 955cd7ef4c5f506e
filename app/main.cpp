/*
 * Settles the command line first and constructs QApplication only when the window is wanted; the
 * help and version paths return 0 without an event loop.
 */
#include "app/UpdaterCommandLine.h"
#include "ui/ArtnetUpdater.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // A separate copy without argv[0]; argc and argv stay as they were for QApplication to parse.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    switch (UpdaterCommandLine::action(arguments)) {
    case UpdaterCommandLine::Action::ShowHelp:
        UpdaterCommandLine::show(UpdaterCommandLine::helpText());
        return 0;
    case UpdaterCommandLine::Action::ShowVersion:
        UpdaterCommandLine::show(UpdaterCommandLine::versionText());
        return 0;
    case UpdaterCommandLine::Action::OpenWindow:
        break;
    }

    QApplication app(argc, argv);
    ArtnetUpdater window;
    window.show();
    return app.exec();
}

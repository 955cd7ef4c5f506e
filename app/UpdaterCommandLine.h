#pragma once

#include <QString>
#include <QStringList>

// The window program's own command line: --help and --version print their
// text and end the program before any window-system connection is made, so
// that they work without a display (and for help2man at build time). Every
// other argument is left to QApplication, which takes Qt's own options
// (-platform, -style, ...) and ignores the rest, as the window always has.
class UpdaterCommandLine
{
public:
    enum class Action { OpenWindow, ShowHelp, ShowVersion };

    // What the arguments (without the program name) ask for. The first of
    // -h/--help/--version decides; "--" ends the options.
    static Action action(const QStringList &arguments);

    static QString helpText();
    static QString versionText();

    // Puts the text where the user who started the program sees it: on its
    // standard output. A Windows GUI program started from a console or a
    // shortcut has no standard output (only a pipe or a file its caller gave
    // it), so there the text is shown in a message box instead.
    static void show(const QString &text);
};

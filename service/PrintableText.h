#pragma once
// Text that came from outside (a device's strings, its identity, a name) as
// a terminal or a log may show it: control characters written as \n, \r, \t
// or \xNN, so that none moves the cursor or clears the screen. JSON output
// needs none of this: its encoder escapes them.

#include <QString>

QString printableText(const QString &text);

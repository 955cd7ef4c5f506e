#pragma once
// Text that came from outside (a device's USB strings, its identity, an
// Art-Net reply's names and report) as a terminal or a log may show it:
// control characters (C0, DEL, C1) written as \n, \r, \t or \xNN, so that
// none moves the cursor, rings, clears the screen or forges a line. Every
// command's text output shows outside strings through it; JSON output needs
// none of this: its encoder escapes them.

#include <QString>

QString printableText(const QString &text);

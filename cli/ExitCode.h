#pragma once
// The exit statuses of artnet-dfu in words, for the help text; the values
// and the rules between them live with the per-node report (service/ExitCode.h).

#include "service/ExitCode.h"

#include <QList>
#include <QString>

struct ExitCodeText {
    ExitCode code;
    const char *meaning;
};

// Every exit status with its meaning in words, in ascending order, for the
// help text.
const QList<ExitCodeText> &exitCodeTexts();

// The help text's section that lists them.
QString exitCodeHelp();

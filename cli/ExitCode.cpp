/*
 * Keeps the table of exit statuses with their meanings and lays it out as a section of the help
 * text. exitCodeHelp prints the rows in the order of the table, without sorting them, so a new
 * status needs a row at its place in ascending order to show up correctly.
 */
#include "cli/ExitCode.h"

const QList<ExitCodeText> &exitCodeTexts()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. The meanings are string literals and need no owner.
    static const QList<ExitCodeText> texts = {
        {ExitCode::Ok, "success"},
        {ExitCode::Failure, "other failure (read: its output file could not be written; nodes: UDP port 6454 "
                            "(Art-Net) cannot be had)"},
        {ExitCode::Usage, "usage error, or several devices present and none chosen (running nodes count); "
                          "detach, flash: two devices could each be the switched node (nothing written); read: a "
                          "range outside readable memory; nodes: an unknown --interface"},
        {ExitCode::NoDevice, "no DFU device found (list too), or none matches --device/--serial; erase, read, "
                             "check: the node chosen runs its application (detach or flash switches it); detach, "
                             "flash: the switched node did not appear in DFU mode within --wait; nodes: no Art-Net "
                             "node answered, or no adapter to poll"},
        {ExitCode::FileRefused, "firmware file refused (check, flash: unreadable, malformed, empty, wrong CRC, "
                                "does not fit the node)"},
        {ExitCode::DeviceError, "device error (cannot open, e.g. no permission; refused or lost a request); detach, "
                                "flash: a running node could not be switched; info: an identity could not be read"},
        {ExitCode::VerifyMismatch, "verify mismatch: the read-back differs from the image"},
        {ExitCode::NodeSkipped, "a node was skipped: its bootloader is not the one --require asks for"},
        {ExitCode::ReportFailed, "the --report file could not be written: some nodes' records are missing"},
        {ExitCode::NotRestarted, "flashed, but the new firmware did not start: the node came back in DFU mode, "
                                 "or it refused the request to leave"},
        {ExitCode::Interrupted, "stopped at once by a second Ctrl-C: the nodes being written are partly written"},
    };
    return texts;
}

QString exitCodeHelp()
{
    // Each meaning wrapped at 80 columns, its lines after the first indented
    // under its start, as QCommandLineParser lays out the options.
    constexpr int width = 80;
    // The column where the words start: two spaces, the number in three places, one space, and the
    // space that is put before every word.
    constexpr int indent = 7;
    QString text = QStringLiteral("Exit status:\n");
    for (const ExitCodeText &entry : exitCodeTexts()) {
        // Right-aligned in three places, so one-digit and two-digit codes both make a start of six
        // characters.
        QString line = QStringLiteral("  %1 ").arg(int(entry.code), 3);
        for (const QString &word : QString::fromLatin1(entry.meaning).split(QLatin1Char(' '))) {
            // A line may be exactly 80 characters long: at 74 a word of five letters still fits
            // (74 + 1 + 5), one of six moves to the next line.
            if (line.size() + 1 + word.size() > width) {
                text += line + QLatin1Char('\n');
                // One space short of the indent, because the append below adds the seventh.
                line = QString(indent - 1, QLatin1Char(' '));
            }
            line += QLatin1Char(' ') + word;
        }
        // The loop writes a line out only when the next word does not fit, so the last one is
        // still pending here.
        text += line + QLatin1Char('\n');
    }
    return text;
}

/*
 * Turns the program's arguments into one of three actions, supplies the help and version texts,
 * and puts a text where the user can read it. The functions keep no state between calls and use no
 * QApplication, so a caller can pick the action, fetch the matching text and pass it to show()
 * before any application object exists. The arguments are only read here, never removed or
 * changed.
 */
#include "app/UpdaterCommandLine.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

UpdaterCommandLine::Action UpdaterCommandLine::action(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        // Stops the scan, not the program: "-- --help" opens the window, while "--help --" shows
        // the help.
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help"))
            return Action::ShowHelp;
        if (argument == QLatin1String("--version"))
            return Action::ShowVersion;
    }
    return Action::OpenWindow;
}

QString UpdaterCommandLine::helpText()
{
    return QStringLiteral(
        "Usage: artnet-updater [options]\n"
        "Opens the window of the Zemvar Artnet Firmware Updater, which writes firmware\n"
        "into Zemvar Art-Net nodes in their DfuSe bootloader (USB DFU mode): Scan finds\n"
        "the node and reads its identity, Update Firmware writes a .dfu file into it\n"
        "and starts the new firmware, Erase Device erases its memory. The command-line\n"
        "tool artnet-dfu does the same from a shell or a script.\n"
        "\n"
        "Options:\n"
        "  -h, --help     Show this help and exit.\n"
        "  --version      Show the program's version and exit.\n"
        "\n"
        "Qt's own options are taken as well, such as -platform NAME or -style NAME.\n"
        "\n"
        "Environment:\n"
        "  ARTNET_DFU_SIMULATE  Talk to simulated nodes instead of USB: a personality\n"
        "                       name (zemvar-node, stm32f4-rom, stm32f4-discovery) or\n"
        "                       a JSON file that describes the nodes.\n"
        "  ARTNET_DFU_VENDOR_LIBRARY  Windows: the chip maker's 64-bit STDFU.dll (the\n"
        "                       file or its folder), for nodes on its DfuSe driver;\n"
        "                       without it, STDFU.dll beside the program is used.\n");
}

QString UpdaterCommandLine::versionText()
{
    // The preprocessor's ARTNET_VERSION must expand to a plain string literal, since the compiler
    // joins it with its neighbours into the one literal that QStringLiteral needs.
    return QStringLiteral("artnet-updater " ARTNET_VERSION "\n");
}

void UpdaterCommandLine::show(const QString &text)
{
#ifdef Q_OS_WIN
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    // Both values mean there is nothing to write to: GetStdHandle gives null when the process has
    // no such handle and INVALID_HANDLE_VALUE when the call fails.
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        const QString title = QStringLiteral("Zemvar Artnet Firmware Updater");
        // The casts hold because wchar_t is 16 bits wide on Windows and utf16() ends its data with
        // a NUL. The title is a named variable so that its characters outlive the call.
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(text.utf16()),
                    reinterpret_cast<const wchar_t *>(title.utf16()), MB_OK | MB_ICONINFORMATION);
        return;
    }
#endif
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

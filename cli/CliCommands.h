#pragma once
// The subcommands of artnet-dfu, one function each, all over one DfuFirmware
// object: every device and file operation goes through DfuFirmware and
// DfuSeFile, exactly as the window's do.
//
// Output contract: data goes to out (plain text, or one JSON object with
// --json); progress goes to out only on text output; every failure is also
// said in words on err. run() returns the exit status.

#include "cli/CliOptions.h"
#include "cli/DeviceReport.h"
#include "cli/ExitCode.h"
#include "cli/RuntimeNodes.h"
#include "service/NodeResult.h"
#include "dfu/DfuFirmware.h"
#include "cli/DeviceChooser.h"
#include "dfu/RestartWatch.h"
#include "firmware/DfuSeFile.h"

#include <QJsonObject>
#include <QTextStream>
#include <functional>

struct CliStreams {
    QTextStream &out;
    QTextStream &err;
    bool outIsTerminal = false; // out may be redrawn in place (progress bars)
    int outColumns = 0;         // the terminal's width; 0: unknown
    // How many times the run was asked to stop so far (safe from any
    // thread); empty: ConsoleControl::interruptCount(), the process's signals.
    std::function<int()> stopRequests = {};
};

class StopWatcher;

class CliCommands {
public:
    CliCommands(const CliOptions &options, DfuFirmware &firmware, CliStreams streams);

    ExitCode run();

    // Why flash refuses a file with this verdict (a wrong CRC counts unless
    // force), the reader's own words followed by their explanation; empty
    // when it takes it.
    static QString fileRefusal(const DfuSeFile::Check &check, bool force);

private:
    ExitCode list();
    ExitCode info();
    ExitCode check();
    ExitCode flash();
    ExitCode erase();
    ExitCode read();
    ExitCode detach();

    // Says which node is switched (not with --json), then switches it into
    // DFU mode and waits for it there: detach and the switch before flash.
    RuntimeNodes::Switched switchToDfu(const usb::UsbDeviceInfo &node, const std::function<bool()> &stopped);
    // stopped (may be empty): whether a stop ends the wait for the switch.
    // What openOne() does with nodes that run their application: they are
    // candidates that it switches first (flash), candidates that it names
    // and sends to artnet-dfu detach (erase, read, check), or none (flash
    // --no-detach).
    enum class Running { Switch, Advise, Ignore };
    // Scans, chooses the one node among the candidates (NodeCandidates),
    // switches it when it runs its application and running is Switch, and
    // opens it into device; on failure reports and returns the exit status
    // (Advise: a running node chosen is a failure that says how to switch it).
    ExitCode openOne(DfuDevice &device, int &index, Running running = Running::Advise, StopWatcher *stop = nullptr);
    // How messages name the node openOne() switched from its application;
    // empty when it switched none.
    QString switchedName_;
    // The candidates' refusal: the message, and the list with its indexes.
    ExitCode refuseChoice(const DeviceChooser::Choice &choice, const NodeCandidates &candidates,
                          const std::vector<usb::UsbDeviceInfo> &runtime);
    // The node chosen was switched to DFU mode at dfuPath: its index now.
    ExitCode findSwitched(const usb::UsbDeviceInfo &node, const QString &dfuPath, int &index);
    DeviceReport describe(int index);
    // Prints flash's result; returns it as printed (its code: Ok, or
    // NotRestarted when the new firmware did not start).
    NodeResult reportFlash(int index, const DfuSeFile::Check &verdict, NodeResult result, const RestartWatch &restart);
    // What the last update did to the node, as flash's JSON and report say it.
    NodeResult flashResult() const;
    // Puts result's counts and state into the failure JSON's fields.
    void setFlashFields(const NodeResult &result);
    // The names of the sectors an erase leaves alone, once each.
    static QString keptKinds(const QList<MemorySector> &sectors);
    // Fills bytes from the device memory at --address; false with
    // lastError() set when a read fails.
    bool readBlocks(DfuDevice &device, QByteArray &bytes);
    // Writes bytes to path (read -o); the reason when it could not. Standard
    // output named through /dev/stdout (or the like) is written through its
    // descriptor, as are devices and FIFOs; a named regular file is replaced
    // through a temporary file.
    static QString writeOutput(const QString &path, const QByteArray &bytes);
    // Why read could not write path, found before anything is read (a
    // folder, a missing or read-only folder); empty when it may try.
    static QString outputProblem(const QString &path);
    // Reads the file into bytes; FileRefused with the reason when it cannot.
    ExitCode readFile(const QString &path, QByteArray &bytes);
    // A word on a file whose suffix names another USB ID than the node's;
    // empty when it names the node's, or 0xFFFF.
    static QString idNote(const DfuSeFile::Suffix &suffix, const DfuDevice &device);

    // Prints the failure on err, followed by textDetail's lines (and, with
    // --json, as an object on out: the command's fields in jsonBase_, the
    // failure's, then the extra keys), and returns code.
    ExitCode fail(ExitCode code, const QString &message, const QJsonObject &extra = QJsonObject(),
                  const QString &textDetail = QString(), DfuFailureKind kind = DfuFailureKind::None);
    // The same for a failure of the device layer: its status and kind come
    // from failure; message replaces its words when given.
    ExitCode failDevice(const DfuFailure &failure, const QString &message = QString());
    // A command stopped by a stop request (at once by a second one, or
    // before it touched the node): Interrupted.
    ExitCode interrupted(const QString &message);
    // text with its first letter in upper case, for a sentence of its own.
    static QString upperFirst(const QString &text);
    void printJson(const QJsonObject &object);
    QJsonObject deviceRef(int index) const;

    const CliOptions &options_;
    DfuFirmware &firmware_;
    CliStreams io_;
    // The fields of the running command's JSON shape as far as they are
    // known; a failure's object is made from them.
    QJsonObject jsonBase_;
};

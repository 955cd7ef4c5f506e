#pragma once
// What went wrong in the device layer, as one value that every caller reads:
// the window, the tool's exit statuses and its JSON. A caller decides on the
// kind and shows the message; it never looks into the words.
//
// Qt Core only, so that code which only parses layouts or files needs no
// QObject.

#include <QString>
#include <QtGlobal>
#include <stdexcept>
#include <string>

enum class DfuFailureKind : quint8 {
    None,           // nothing failed
    FileRefused,    // the firmware file is unreadable, malformed or empty, or does not fit the node; nothing was sent
    NoDevice,       // there is no such device, or no node is open
    AccessDenied,   // the device is there but may not be opened (Linux: no permission; Windows: no WinUSB driver)
    Busy,           // another program or a driver holds the device
    Refused,        // the device refused a request; deviceStatus holds its bStatus
    Lost,           // the device stopped answering, or a library call failed on the way
    Stuck,          // the device stayed busy past the wait's bound, or would not clear its state
    VerifyMismatch, // the read-back differs from the image
    Other,          // none of the above: a layout text that cannot be read, a block too long for the node
    Interrupted,    // the program was told to stop at once while the node was being written (a second Ctrl-C)
};

struct DfuFailure {
    DfuFailureKind kind = DfuFailureKind::None;
    QString message;          // in words, for the user
    quint32 libraryCode = 0;  // the failing vendor call's STDFU_* code; 0 when no call failed
    int deviceStatus = -1;    // the device's bStatus when it refused (Refused, or Lost/Stuck after a refusal); -1 otherwise
    qint64 address = -1;      // the address concerned; -1 when none is known

    DfuFailure() = default;
    DfuFailure(DfuFailureKind kind, const QString &message, quint32 libraryCode = 0, qint64 address = -1)
        : kind(kind)
        , message(message)
        , libraryCode(libraryCode)
        , address(address)
    {
    }

    bool failed() const { return kind != DfuFailureKind::None; }
    // "file-refused", "no-device", "access-denied", "busy", "refused", "lost",
    // "stuck", "verify-mismatch", "other", "interrupted"; empty for None. Scripts read these
    // in the tool's JSON: never rename one.
    static QString kindName(DfuFailureKind kind);
    // The kind of a failed vendor call's code: AccessDenied for no permission
    // or no usable driver, Busy, NoDevice when opening finds no device at the
    // path (a device already open that disappears is Lost), Lost otherwise.
    static DfuFailureKind kindOfCode(quint32 libraryCode, bool opening);
};

// Raised by EraseSectors when a step of the erase fails, and by
// MemoryLayout::parse for a layout text it cannot read; what() says which
// call or sector failed and why, failure() says the same as a value.
class DfuError : public std::runtime_error {
public:
    explicit DfuError(const std::string &what)
        : std::runtime_error(what)
        , failure_(DfuFailureKind::Other, QString::fromStdString(what))
    {
    }
    explicit DfuError(const char *what)
        : DfuError(std::string(what))
    {
    }
    explicit DfuError(const DfuFailure &failure)
        : std::runtime_error(failure.message.toStdString())
        , failure_(failure)
    {
    }
    const DfuFailure &failure() const { return failure_; }

private:
    DfuFailure failure_;
};

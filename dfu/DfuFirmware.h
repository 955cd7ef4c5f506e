#pragma once
// The device-service object: discovery, opening a device and reading its
// memory map, the DfuSe commands, reading firmware files and the whole update.
// It knows nothing of widgets; the window and the command-line tool share it.
//
// Threading: every operation runs synchronously on the thread that owns the
// object (the GUI thread in the window) and emits its signals by direct call.

#include "dfu/DfuBackend.h"
#include "dfu/DfuDevice.h"
#include "dfu/DfuDeviceInfo.h"
#include "firmware/DfuImage.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <stdexcept>

// How the update ends; the window always uses the defaults.
struct UpdateOptions {
    bool verify = false; // read every written block back before leaving DFU mode
    bool leave = true;   // tell the device to leave DFU mode at the end
};

// Raised by EraseSectors when a step of the erase fails; what() says which
// call or sector failed and why.
class DfuError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DfuFirmware : public QObject {
    Q_OBJECT

public:
    // Uses the platform layers that the environment selects (DfuBackend::fromEnvironment).
    DfuFirmware();
    // Uses the given layers (tests, tools).
    explicit DfuFirmware(DfuBackend backend);
    ~DfuFirmware() override;

    const DfuBackend &backend() const { return backend_; }

    // --- Discovery ---------------------------------------------------------
    // Rebuilds the device list from the DFU interfaces present now; returns
    // its number of entries. Logs nothing, raises nothing.
    qint32 ScanDevices();
    const QList<DfuDeviceInfo> &devices() const { return devices_; }

    // --- Connection and memory map -------------------------------------------
    // Opens entry index of the device list into device: transfer size from the
    // bootloader version, memory map from the layout texts. On failure
    // lastError() says why.
    bool OpenDevice(DfuDevice &device, int index);
    // Appends the sectors of every alternate setting to device's map.
    bool CreateMappingFromDevice(DfuDevice &device);

    // --- DfuSe commands --------------------------------------------------------
    // Each waits for dfuIDLE around its requests (WaitForIdle). A failure
    // writes one log line and leaves its reason in lastError(), naming the
    // device's status and the address concerned.
    //
    // Sets the device's address pointer. False when no device is open, the
    // device refused the command or it stopped answering.
    bool SetAddressPointer(DfuDevice &device, quint32 address);
    // Uploads count bytes into buffer: from the start of Zemvar's info setting
    // when the device has one (the identity text), else from address in the
    // setting selected before. buffer is zero-filled first, so a failed read
    // leaves zeros. True when the final upload succeeded;
    // false also when the info setting the map announces cannot be selected.
    bool Read(DfuDevice &device, quint32 address, quint32 count, quint8 *buffer, quint16 blockNumber);
    // Downloads one block of count <= transferSize bytes as block number
    // blockIndex + 2, so it lands at address + blockIndex * transferSize; at
    // index 0 it first sets the address pointer to address. False when the
    // block is too long, or the device refused it or stopped answering.
    bool WriteBlock(DfuDevice &device, quint32 address, const quint8 *bytes, quint32 count,
                    quint32 blockIndex);
    // Erases every erasable sector of the map through alternate setting 0 and
    // emits SetUpdateTick 1..n, one per sector, skipped ones included. Throws
    // DfuError, naming the sector and the call or device status, when a step
    // fails; returns true otherwise.
    bool EraseSectors(DfuDevice &device);
    // Whether EraseSectors erases sector rather than skipping it; the one
    // rule for tools that say how much an erase covered.
    static bool erasesSector(const MemorySector &sector);
    // Points the device at address and makes it leave DFU mode. True when it
    // answered from the manifestation phase (it then detaches, and the
    // requests that find it gone are expected); false with the reason when the
    // pointer could not be set or the device stayed in DFU mode.
    bool LeaveDfu(DfuDevice &device, quint32 address);
    // Selects an alternate setting for the requests that follow, then brings
    // the device to dfuIDLE. False with the reason when the device refused
    // the setting or stopped answering.
    bool SelectAlternate(DfuDevice &device, quint8 alternate);
    // Uploads count bytes of device memory from address, in the alternate
    // setting selected now, into buffer (plain DfuSe addressing: set the
    // pointer, then blocks from number 2 on).
    bool ReadMemory(DfuDevice &device, quint32 address, quint32 count, quint8 *buffer);

    // --- Firmware files and the update ---------------------------------------
    // Reads and checks a DfuSe file; on failure logs and returns false, and
    // *error (when given) holds the reason.
    bool LoadDfuFile(const QString &path, DfuImage &image, QString *error = nullptr);
    // The whole update: file, erase (when erase), blocks, leave. True when it
    // ran to its end; otherwise lastError() says why.
    bool UpdateFirmware(DfuDevice &device, const QString &path, bool erase);
    bool UpdateFirmware(DfuDevice &device, const QString &path, bool erase,
                        const UpdateOptions &options);
    // The same update for an image already read and checked (a tool that
    // must read its file only once: a pipe gives its bytes one time).
    bool UpdateImage(DfuDevice &device, const DfuImage &image, bool erase, const UpdateOptions &options);
    // Why image cannot go to device (it does not lie wholly within writable,
    // erasable sectors of the setting the update writes to); empty when it fits.
    QString imageFitProblem(const DfuDevice &device, const DfuImage &image) const;
    // True when the last update failed because read-back differed from the image.
    bool lastUpdateWasVerifyMismatch() const { return verifyMismatch_; }

    // The reason of the last failed operation, in words for the user; empty
    // after an operation that succeeded. After an update that wrote the image
    // but could not make the node leave DFU mode, it says why the node stayed.
    QString lastError() const { return lastError_; }

signals:
    void SetMaxBlocks(int maxblock);
    void SetUpdateTick(int tick);
    void UpdateMessage(QString mes);

private:
    void setError(const QString &reason) { lastError_ = reason; }
    void clearError() { lastError_.clear(); }
    DfuLibrary &lib() { return *backend_.library; }

    DfuBackend backend_;
    QList<DfuDeviceInfo> devices_;
    qint32 enumerationCounter_ = 0;
    InterfaceClassId interfaceClass_ = DFU_INTERFACE_CLASS;
    QString lastError_;

    // Private helpers of the connection layer (dfu/DfuFirmwareOpen.cpp).
    // -- connection helpers --
    // Sets transferSize from the device's bcdDevice (the bootloader version);
    // true when the version is one the table knows.
    bool chooseTransferSize(DfuDevice &device);
    // Appends the sectors that one alternate setting's layout text announces;
    // false (with the reason set) when its interface descriptor or its text
    // cannot be read.
    bool mapAlternate(DfuDevice &device, quint32 interfaceNumber, quint32 alternate);
    // wTransferSize of the functional descriptor that the last
    // CreateMappingFromDevice read; 0 when it read none.
    quint16 functionalTransferSize_ = 0;

    // Private helpers of the command layer (dfu/DfuFirmwareCommands.cpp).
    // -- command helpers --
public:
    // Where a status wait stands: after a request, a dfuERROR the device
    // reports before the wait sent any CLRSTATUS is the device's refusal of
    // that request; before a request the wait only clears what it finds.
    enum class WaitPoint : quint8 { BeforeRequest, AfterRequest };

    // How a status wait ended.
    struct IdleWait {
        enum class Outcome : quint8 {
            Idle,    // the device reports dfuIDLE and refused nothing
            Refused, // the device refused the request (refusedStatus) and is back in dfuIDLE
            Gone,    // a GETSTATUS failed (code): unplugged, garbled, or stalled again and again
            Stuck,   // the device stayed busy past the wait's bound, or would not clear
        };
        Outcome outcome = Outcome::Idle;
        bool refused = false;     // set with Refused, and kept when Gone or Stuck follow it
        quint8 refusedStatus = 0; // the device's bStatus for the refused request
        quint8 bState = 0;        // the state the device last reported
        quint32 code = STDFU_NOERROR; // Gone: the failing GETSTATUS's library code
        quint32 elapsedMs = 0;    // Stuck: how long the wait ran, in milliseconds
        bool idle() const { return outcome == Outcome::Idle; }
        bool lost() const { return outcome == Outcome::Gone || outcome == Outcome::Stuck; }
    };

    // Brings the device to dfuIDLE: polls GETSTATUS while the device is busy,
    // waiting the bwPollTimeout it reports, and clears any other state with
    // CLRSTATUS. Bounded in time (see DfuFirmwareCommands.cpp); sends only
    // GETSTATUS and CLRSTATUS; sets no error and writes no log line.
    IdleWait WaitForIdle(DfuDevice &device, WaitPoint point = WaitPoint::BeforeRequest);

private:
    // How one download between two status waits ended; reason is set (in words,
    // for the user) unless it succeeded.
    struct DownloadStep {
        enum class Kind : quint8 { Done, Refused, Lost } kind = Kind::Done;
        QString reason;
        quint32 dnloadCode = STDFU_NOERROR; // set when the DNLOAD call itself failed
        bool done() const { return kind == Kind::Done; }
    };
    // One GETSTATUS into status, asked again after a stall while clock has
    // not passed boundMs (milliseconds); the last call's code.
    quint32 askStatus(DfuDevice &device, DfuStatus &status, const QElapsedTimer &clock, quint32 boundMs);
    // Continues a wait from a status already read.
    IdleWait waitFrom(DfuDevice &device, WaitPoint point, DfuStatus status);
    // Status wait, DNLOAD of length bytes with blockNumber, status wait.
    DownloadStep download(DfuDevice &device, const quint8 *bytes, quint32 length, quint16 blockNumber);
    // The same for a 5-byte DfuSe command (block 0) carrying an address.
    DownloadStep sendCommand(DfuDevice &device, quint8 command, quint32 address);
    // The wait's outcome in words ("the node refused it with errTARGET (...)").
    static QString describeWait(const IdleWait &wait);
    // Records a failure: lastError() and one log line. Returns false.
    bool fail(const QString &reason);
    // Selects Zemvar's info setting and points it at its region (Read); the
    // reason when the device was lost on the way, else empty.
    QString enterInfoSetting(DfuDevice &device);
    void eraseSector(DfuDevice &device, const MemorySector &sector);
    [[noreturn]] void throwEraseError(const QString &reason);

    // Private helpers of the update (firmware/DfuFirmwareUpdate.cpp).
    // -- update helpers --
    bool runUpdateSteps(DfuDevice &device, const DfuImage &image, bool erase,
                        const UpdateOptions &options);
    bool writeImage(DfuDevice &device, const DfuImage &image);
    bool verifyImage(DfuDevice &device, const DfuImage &image);
    bool verifyMismatch_ = false;
};

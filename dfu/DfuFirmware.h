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
#include "dfu/DfuError.h"
#include "firmware/DfuImage.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

// How the update ends; the window always uses the defaults.
struct UpdateOptions {
    bool verify = false; // read every written block back before leaving DFU mode
    bool leave = true;   // tell the device to leave DFU mode at the end
    // After the erase, leave out blocks that are all 0xFF: the flash reads
    // 0xFF there already. The pointer is set again at the next written block.
    bool skipBlankBlocks = false;
    // Read back each sector the image touches first, and neither erase nor
    // write those that already hold what the update would leave there.
    bool skipUnchanged = false;
};

// What the last update or erase did to the node, counted as the node
// confirmed it: an erase or a block counts once the node reported it done.
struct NodeWork {
    bool eraseSent = false;   // an erase command went out (a sector may be erased even if it failed)
    int sectorsErased = 0;    // sectors whose erase the node reported done
    int blocksWritten = 0;    // blocks the node took
    quint64 bytesWritten = 0; // the image's bytes in those blocks (the last block's padding not counted)
    int blocksLeftOut = 0;    // blocks not sent: blank after the erase, or in sectors left unchanged
    bool imageWritten = false; // every block of the image is in place (written or left out as unchanged)
};

// The requests the command layer sends around each DfuSe command and block.
enum class RequestSequence : quint8 {
    // A status wait before and after every request, dfuDNLOAD-IDLE cleared
    // with CLRSTATUS, the setting selected before every erase: how the
    // node's own bootloader has always been driven. The window's.
    Standard,
    // DNLOAD, then GETSTATUS until the device is no longer busy, with
    // dfuDNLOAD-IDLE taken as done; a status wait before a request only when
    // the last reply did not show the device ready; CLRSTATUS only in
    // dfuERROR; the setting selected once; ABORT before an upload and after
    // the last one. Refusals are caught after every request all the same.
    Lean,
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

    // The request sequence of the DfuSe commands from now on (Standard at
    // first). Read, the identity read, always runs the standard sequence.
    void setRequestSequence(RequestSequence sequence) { sequence_ = sequence; }
    RequestSequence requestSequence() const { return sequence_; }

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
    // The bcdDevice (bootloader version) that the last OpenDevice read from
    // the device descriptor; -1 when it read none.
    int openedBootloaderVersion() const { return bootloaderVersion_; }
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
    // Whether EraseSectors erases sector rather than skipping it (an erasable
    // sector of the flash setting); the one rule for the update's sectors and
    // for tools that say how much an erase covered.
    static bool erasesSector(const MemorySector &sector);
    // The same for the given sectors only, in their order (the update passes
    // imageSectors()); ticks 1..n for the n sectors given.
    bool EraseSectors(DfuDevice &device, const QList<MemorySector> &sectors);
    // Points the device at address and makes it leave DFU mode. True when it
    // answered from the manifestation phase (it then detaches, and the
    // requests that find it gone are expected); false with the reason when the
    // pointer could not be set or the device stayed in DFU mode.
    bool LeaveDfu(DfuDevice &device, quint32 address);
    // Selects an alternate setting for the requests that follow, then brings
    // the device to dfuIDLE. False with the reason when the device refused
    // the setting or stopped answering.
    bool SelectAlternate(DfuDevice &device, quint8 alternate);
    // True when a device is open, answers a GETSTATUS and is in DFU mode in
    // a state from which the next command's status wait brings it to dfuIDLE
    // (dfuIDLE, dfuDNLOAD-IDLE, dfuUPLOAD-IDLE, dfuERROR). Sends that one
    // request; sets no error and writes no log line.
    bool answersInDfuMode(DfuDevice &device);
    // Uploads count bytes of device memory from address, in the alternate
    // setting selected now, into buffer (plain DfuSe addressing: set the
    // pointer, then blocks from number 2 on). With firstTick >= 0 it emits
    // SetUpdateTick firstTick, firstTick + 1, ... after each block read.
    bool ReadMemory(DfuDevice &device, quint32 address, quint32 count, quint8 *buffer, int firstTick = -1);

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
    // Why image cannot go to device: it is empty, or its blocks, the last one
    // padded to the transfer size, do not lie wholly within writable, erasable
    // sectors of the setting the update writes to. Empty when it fits.
    QString imageFitProblem(const DfuDevice &device, const DfuImage &image) const;
    // Why image is refused on any device (it is empty); empty when it is not.
    static QString imageProblem(const DfuImage &image);
    // The sectors of the update's setting that image's padded blocks overlap,
    // in address order: what the update erases.
    QList<MemorySector> imageSectors(const DfuDevice &device, const DfuImage &image) const;
    // The same for a map and block size without a device (the benchmarks'
    // floor of an update).
    static QList<MemorySector> imageSectors(const QList<MemorySector> &sectors, quint32 transferSize,
                                            const DfuImage &image);
    // True when the reader accepts the file at path but its suffix CRC does
    // not match: the file may be damaged, and the user should be asked before
    // it is written. False for a good file and for one the reader refuses
    // (the update refuses that itself).
    bool checksumMismatch(const QString &path) const;
    // What the last update with skipUnchanged found: the sectors it left
    // alone, of those the image touches, and why it could not compare (then
    // it updated every sector; empty when it could).
    int lastUpdateSkippedSectors() const { return skippedSectors_; }
    int lastUpdateTouchedSectors() const { return touchedSectors_; }
    QString lastUpdateSkipNote() const { return skipNote_; }
    // What the last update, or the last EraseSectors, did to the node; kept
    // after a failure, so that a caller can say what state the node is in.
    const NodeWork &lastWork() const { return work_; }

    // The reason of the last failed operation, in words for the user; empty
    // after an operation that succeeded. After an update that wrote the image
    // but could not make the node leave DFU mode, it says why the node stayed.
    QString lastError() const { return lastFailure_.message; }
    // The same failure as a value: its kind (what a caller decides on), the
    // library code, the device's status and the address where known. Kind
    // None after an operation that succeeded.
    const DfuFailure &lastFailure() const { return lastFailure_; }

signals:
    void SetMaxBlocks(int maxblock);
    void SetUpdateTick(int tick);
    void UpdateMessage(QString mes);

private:
    void setError(const DfuFailure &failure) { lastFailure_ = failure; }
    void clearError() { lastFailure_ = DfuFailure(); }
    DfuLibrary &lib() { return *backend_.library; }

    DfuBackend backend_;
    RequestSequence sequence_ = RequestSequence::Standard;
    QList<DfuDeviceInfo> devices_;
    qint32 enumerationCounter_ = 0;
    InterfaceClassId interfaceClass_ = DFU_INTERFACE_CLASS;
    DfuFailure lastFailure_;

    // Private helpers of the connection layer (dfu/DfuFirmwareOpen.cpp).
    // -- connection helpers --
    // The block size that the table of bootloader versions gives for the
    // device's bcdDevice; 0 when the version is unknown or unreadable.
    quint16 tableTransferSize(DfuDevice &device);
    // Sets transferSize: the device's own wTransferSize when its functional
    // descriptor gives one, else tableSize, else it stays as it was.
    void chooseTransferSize(DfuDevice &device, quint16 tableSize);
    // Appends the sectors that one alternate setting's layout text announces;
    // false (with the reason set) when its interface descriptor or its text
    // cannot be read.
    bool mapAlternate(DfuDevice &device, quint32 interfaceNumber, quint32 alternate);
    // wTransferSize of the functional descriptor that the last
    // CreateMappingFromDevice read; 0 when it read none.
    quint16 functionalTransferSize_ = 0;
    int bootloaderVersion_ = -1;

    // Private helpers of the command layer (dfu/DfuFirmwareCommands.cpp).
    // -- command helpers --
public:
    // Where a status wait stands: after a request, a dfuERROR the device
    // reports before the wait sent any CLRSTATUS is the device's refusal of
    // that request; before a request the wait only clears what it finds.
    enum class WaitPoint : quint8 { BeforeRequest, AfterRequest, BeforeDownload, AfterDownload };

    // BeforeDownload and AfterDownload belong to the lean sequence: there
    // dfuDNLOAD-IDLE counts as ready for the next download, like dfuIDLE.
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
        IdleWait wait;                      // the status wait that ended it, when no call failed
        bool done() const { return kind == Kind::Done; }
    };
    // The failure a step or a wait ended with, its message being message.
    static DfuFailure stepFailure(const DownloadStep &step, const QString &message, qint64 address);
    static DfuFailure waitFailure(const IdleWait &wait, const QString &message, qint64 address);
    // One GETSTATUS into status, asked again after a stall while clock has
    // not passed boundMs (milliseconds); the last call's code.
    quint32 askStatus(DfuDevice &device, DfuStatus &status, const QElapsedTimer &clock, quint32 boundMs);
    // The lean sequence's view of the device between its requests.
    struct LeanState {
        bool ready = false;          // the last reply showed dfuIDLE or dfuDNLOAD-IDLE
        quint8 state = 0;            // that state
        qint32 alternate = -1;       // the setting selected last; -1: not known
        bool pointerKnown = false;   // the device's address pointer is pointer
        quint32 pointer = 0;
    };
    bool lean() const { return sequence_ == RequestSequence::Lean; }
    // Forgets what the lean sequence knew of the device (a new open, a
    // request outside it).
    void forgetDeviceState() { leanState_ = LeanState(); }
    LeanState leanState_;
    // Lean: ABORT when the device may be in dfuDNLOAD-IDLE or dfuUPLOAD-IDLE,
    // so that an upload or the next download finds it in dfuIDLE.
    quint32 abortTransfer(DfuDevice &device);
    // Continues a wait from a status already read.
    IdleWait waitFrom(DfuDevice &device, WaitPoint point, DfuStatus status);
    // Status wait, DNLOAD of length bytes with blockNumber, status wait.
    DownloadStep download(DfuDevice &device, const quint8 *bytes, quint32 length, quint16 blockNumber);
    // The same for a 5-byte DfuSe command (block 0) carrying an address.
    DownloadStep sendCommand(DfuDevice &device, quint8 command, quint32 address);
    // The wait's outcome in words ("the node refused it with errTARGET (...)").
    static QString describeWait(const IdleWait &wait);
    // Records a failure: lastFailure() and one log line. Returns false.
    bool fail(const DfuFailure &failure);
    // Selects Zemvar's info setting and points it at its region (Read); the
    // failure when the device was lost on the way, else kind None.
    DfuFailure enterInfoSetting(DfuDevice &device);
    void eraseSector(DfuDevice &device, const MemorySector &sector);
    // Read's requests, always in the standard sequence.
    bool readIdentity(DfuDevice &device, quint32 address, quint32 count, quint8 *buffer, quint16 blockNumber);
    // Whether the erase can reach sector, and why not; empty when it can.
    static QString eraseSkipReason(const MemorySector &sector);
    [[noreturn]] void throwEraseError(const DfuFailure &failure);

    // Private helpers of the update (firmware/DfuFirmwareUpdate.cpp).
    // -- update helpers --
    // Which blocks the write sends: all but those left out for being blank
    // (after an erase) or for lying wholly outside the sectors in only.
    struct WritePlan {
        bool skipBlank = false;
        const QList<MemorySector> *only = nullptr; // null: every sector the image touches
    };
    bool runUpdateSteps(DfuDevice &device, const DfuImage &image, bool erase,
                        const UpdateOptions &options, const QList<MemorySector> &rewritten);
    static bool blockWanted(const WritePlan &plan, quint64 address, const quint8 *bytes, quint32 length);
    bool writeImage(DfuDevice &device, const DfuImage &image, const WritePlan &plan);
    bool verifyImage(DfuDevice &device, const DfuImage &image);
    // Reads the block at address alone and compares it with expected.
    bool strideHolds(DfuDevice &device, quint32 address, const char *expected);
    // Compares length read-back bytes from address with the image's; on a
    // difference sets the mismatch error and returns false.
    bool matches(quint32 address, const char *actual, const char *expected, quint32 length);
    int skippedSectors_ = 0;
    int touchedSectors_ = 0;
    NodeWork work_;
    QString skipNote_;
    // The sectors of sectors (in order) whose content on the device differs
    // from what the update leaves there; all of them, with skipNote_ set,
    // when the device cannot be read.
    QList<MemorySector> changedSectors(DfuDevice &device, const DfuImage &image, const QList<MemorySector> &sectors);
};

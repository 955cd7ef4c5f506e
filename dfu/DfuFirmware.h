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
    bool SetAddressPointer(DfuDevice &device, quint32 address);
    // Uploads count bytes into buffer (see the command layer for the address).
    bool Read(DfuDevice &device, quint32 address, quint32 count, quint8 *buffer, quint16 blockNumber);
    bool WriteBlock(DfuDevice &device, quint32 address, const quint8 *bytes, quint32 count,
                    quint32 blockIndex);
    // Erases every erasable sector of the map; throws DfuError on failure.
    bool EraseSectors(DfuDevice &device);
    // Points the device at address and tells it to leave DFU mode; false when
    // the request could not be made.
    bool LeaveDfu(DfuDevice &device, quint32 address);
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
    // Why image cannot go to device (it does not lie wholly within writable,
    // erasable sectors of the setting the update writes to); empty when it fits.
    QString imageFitProblem(const DfuDevice &device, const DfuImage &image) const;
    // True when the last update failed because read-back differed from the image.
    bool lastUpdateWasVerifyMismatch() const { return verifyMismatch_; }

    // The reason of the last failed operation, in words for the user; empty
    // after an operation that succeeded.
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

    // Private helpers of the command layer (dfu/DfuFirmwareCommands.cpp).
    // -- command helpers --

    // Private helpers of the update (firmware/DfuFirmwareUpdate.cpp).
    // -- update helpers --
    bool runUpdateSteps(DfuDevice &device, const DfuImage &image, bool erase,
                        const UpdateOptions &options);
    bool writeImage(DfuDevice &device, const DfuImage &image);
    bool verifyImage(DfuDevice &device, const DfuImage &image);
    bool verifyMismatch_ = false;
};

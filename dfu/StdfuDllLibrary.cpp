/*
 * Adapts the program's DFU calls to the C functions of a loaded library: it unwraps the handle,
 * copies arguments where the C side wants writable memory, and converts what comes back. Calls
 * into the function table go through call() and so take turns on mutex_, while checks and copies
 * happen outside the lock. Each handle shares ownership of the module, so the library stays loaded
 * while a handle exists, even after this object is gone.
 */
#include "dfu/StdfuDllLibrary.h"

#include <cstring>
#include <vector>

// The library's device handle, and the table that keeps its module loaded.
class StdfuDllLibrary::Handle : public DfuLibraryHandle {
public:
    Handle(void *device, std::shared_ptr<void> module)
        : device(device)
        , module_(std::move(module))
    {
    }
    static Handle *from(DfuHandle *handle)
    {
        // Gives null for a handle of another class as well, so a wrapper made by RoutedDfuLibrary
        // must be unwrapped before it gets here.
        return handle && *handle ? dynamic_cast<Handle *>(handle->get()) : nullptr;
    }

    // The library's functions take the address of this field, so a value they change in place is
    // what the next call passes.
    void *device;

private:
    std::shared_ptr<void> module_;
};

StdfuDllLibrary::StdfuDllLibrary(StdfuFunctions functions)
    : functions_(std::move(functions))
{
}

template <typename Call>
quint32 StdfuDllLibrary::call(Call &&into)
{
    // The mutex is not recursive: into() must not call a method of this object that goes through
    // call() again, or the thread would wait for itself. The lock is released after into() has
    // returned its code.
    std::lock_guard<std::mutex> lock(mutex_);
    return into();
}

quint32 StdfuDllLibrary::STDFU_Open(const char *path, DfuHandle *handle)
{
    if (!path || !handle)
        return STDFU_BADPARAMETER;
    // The library takes a writable text; it gets a copy of ours.
    std::vector<char> text(path, path + std::strlen(path) + 1);
    void *device = nullptr;
    const quint32 code = call([&] { return functions_.open(text.data(), &device); });
    // On failure the caller's *handle is left as it was, and device is dropped.
    if (code == STDFU_NOERROR)
        *handle = std::make_shared<Handle>(device, functions_.module);
    return code;
}

quint32 StdfuDllLibrary::STDFU_GetDeviceDescriptor(DfuHandle *handle, quint8 *descriptor)
{
    Handle *h = Handle::from(handle);
    return h ? call([&] { return functions_.getDeviceDescriptor(&h->device, descriptor); }) : STDFU_DRIVERISCLOSED;
}

quint32 StdfuDllLibrary::STDFU_GetDFUDescriptor(DfuHandle *handle, quint32 *interfaceNumber,
                                                quint32 *alternateSettings, quint8 *functionalDescriptor)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    // The library always gets valid addresses, even where the caller passed null for a number it
    // doesn't need. Both start at 0, which is what the caller sees if a failed call wrote nothing.
    uint32_t number = 0;
    uint32_t alternates = 0;
    const quint32 code =
        call([&] { return functions_.getDfuDescriptor(&h->device, &number, &alternates, functionalDescriptor); });
    if (interfaceNumber)
        *interfaceNumber = number;
    if (alternateSettings)
        *alternateSettings = alternates;
    return code;
}

quint32 StdfuDllLibrary::STDFU_GetInterfaceDescriptor(DfuHandle *handle, quint32 configuration,
                                                      quint32 interfaceNumber, quint32 alternateSetting,
                                                      quint8 *descriptor)
{
    Handle *h = Handle::from(handle);
    return h ? call([&] {
        return functions_.getInterfaceDescriptor(&h->device, configuration, interfaceNumber, alternateSetting,
                                                 descriptor);
    })
             : STDFU_DRIVERISCLOSED;
}

quint32 StdfuDllLibrary::STDFU_GetStringDescriptor(DfuHandle *handle, quint32 index, char *buffer,
                                                   quint32 length)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    // With length 0, the index length - 1 below would wrap round to 4294967295.
    if (!buffer || length == 0)
        return STDFU_BADPARAMETER;
    const quint32 code = call([&] { return functions_.getStringDescriptor(&h->device, index, buffer, length); });
    // Done after a failed call too, so the caller can read the buffer as text whatever the code.
    // The last byte is given up for this: a length of 64 leaves room for 63 characters.
    buffer[length - 1] = 0;
    return code;
}

quint32 StdfuDllLibrary::STDFU_SelectCurrentConfiguration(DfuHandle *handle, quint32 configuration,
                                                          quint32 interfaceNumber, quint32 alternateSetting)
{
    Handle *h = Handle::from(handle);
    return h ? call([&] {
        return functions_.selectCurrentConfiguration(&h->device, configuration, interfaceNumber, alternateSetting);
    })
             : STDFU_DRIVERISCLOSED;
}

quint32 StdfuDllLibrary::STDFU_Dnload(DfuHandle *handle, const quint8 *buffer, quint32 length,
                                      quint16 blockNumber)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    // The library takes a writable buffer; it gets a copy of the block.
    std::vector<uint8_t> block(buffer && length ? buffer : nullptr, buffer && length ? buffer + length : nullptr);
    // A download of length 0, which ends the transfer in DFU, goes out with a null buffer. The
    // copy lives until the call has returned.
    return call([&] { return functions_.dnload(&h->device, block.empty() ? nullptr : block.data(), length, blockNumber); });
}

quint32 StdfuDllLibrary::STDFU_Upload(DfuHandle *handle, quint8 *buffer, quint32 length, quint16 blockNumber)
{
    Handle *h = Handle::from(handle);
    // No copy here: the library writes straight into the caller's buffer, which must have room for
    // length bytes.
    return h ? call([&] { return functions_.upload(&h->device, buffer, length, blockNumber); }) : STDFU_DRIVERISCLOSED;
}

quint32 StdfuDllLibrary::STDFU_Getstatus(DfuHandle *handle, DfuStatus *status)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    // Zeroed, so a failed call that writes nothing gives a status of zeros. Zero also means "no
    // error" in bStatus, so the returned code has to be checked before the status is believed.
    quint8 record[STDFU_STATUS_BYTES] = {};
    const quint32 code = call([&] { return functions_.getstatus(&h->device, record); });
    if (status) {
        status->bStatus = record[0];
        // Puts the three bytes together with the lowest first: 0x2C, 0x01, 0x00 become 0x00012C, a
        // wait of 300 ms.
        status->bwPollTimeout = quint32(record[1]) | quint32(record[2]) << 8 | quint32(record[3]) << 16;
        status->bState = record[4];
        status->iString = record[5];
    }
    return code;
}

quint32 StdfuDllLibrary::STDFU_Clrstatus(DfuHandle *handle)
{
    Handle *h = Handle::from(handle);
    return h ? call([&] { return functions_.clrstatus(&h->device); }) : STDFU_DRIVERISCLOSED;
}

quint32 StdfuDllLibrary::STDFU_Abort(DfuHandle *handle)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return STDFU_DRIVERISCLOSED;
    // The one table entry tested before use; the loader must have filled the others.
    return functions_.abort ? call([&] { return functions_.abort(&h->device); }) : STDFU_NOTIMPLEMENTED;
}

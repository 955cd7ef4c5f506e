/*
 * Forwards each vendor DFU call to the wrapped library with arguments and return code unchanged,
 * and keeps a running count of erase commands. STDFU_Dnload alone inspects what passes through,
 * because erases travel as downloads. The count is never reset, so a figure per node needs a fresh
 * object for that node.
 */
#include "service/CountingDfuLibrary.h"

#include "usb/DfuStandard.h"

// Shares ownership of inner, which must not be null because each call dereferences it.
CountingDfuLibrary::CountingDfuLibrary(std::shared_ptr<DfuLibrary> inner)
    : inner_(std::move(inner))
{
}

quint32 CountingDfuLibrary::STDFU_Open(const char *path, DfuHandle *handle)
{
    // The handle comes from the inner library, so later calls on it must reach that same library.
    return inner_->STDFU_Open(path, handle);
}

quint32 CountingDfuLibrary::STDFU_GetDeviceDescriptor(DfuHandle *handle, quint8 *descriptor)
{
    return inner_->STDFU_GetDeviceDescriptor(handle, descriptor);
}

quint32 CountingDfuLibrary::STDFU_GetDFUDescriptor(DfuHandle *handle, quint32 *interfaceNumber,
                                                   quint32 *alternateSettings, quint8 *functionalDescriptor)
{
    return inner_->STDFU_GetDFUDescriptor(handle, interfaceNumber, alternateSettings, functionalDescriptor);
}

quint32 CountingDfuLibrary::STDFU_GetInterfaceDescriptor(DfuHandle *handle, quint32 configuration,
                                                         quint32 interfaceNumber, quint32 alternateSetting,
                                                         quint8 *descriptor)
{
    return inner_->STDFU_GetInterfaceDescriptor(handle, configuration, interfaceNumber, alternateSetting,
                                                descriptor);
}

quint32 CountingDfuLibrary::STDFU_GetStringDescriptor(DfuHandle *handle, quint32 index, char *buffer,
                                                      quint32 length)
{
    return inner_->STDFU_GetStringDescriptor(handle, index, buffer, length);
}

quint32 CountingDfuLibrary::STDFU_SelectCurrentConfiguration(DfuHandle *handle, quint32 configuration,
                                                             quint32 interfaceNumber, quint32 alternateSetting)
{
    return inner_->STDFU_SelectCurrentConfiguration(handle, configuration, interfaceNumber, alternateSetting);
}

quint32 CountingDfuLibrary::STDFU_Dnload(DfuHandle *handle, const quint8 *buffer, quint32 length,
                                         quint16 blockNumber)
{
    // The call comes first because only a command that returned STDFU_NOERROR counts. Bytes 41 00
    // C0 00 08 in block 0 add one, while image data that happens to begin with 41 in another block
    // adds none.
    const quint32 code = inner_->STDFU_Dnload(handle, buffer, length, blockNumber);
    // DfuSe Erase: block 0 carrying 0x41 and an address (UM0391), or 0x41
    // alone for a mass erase.
    if (code == STDFU_NOERROR && blockNumber == dfu::DFUSE_COMMAND_BLOCK && buffer && length >= 1
        && buffer[0] == dfu::DFUSE_CMD_ERASE)
        ++erases_;
    // The code goes back unaltered, so counting never changes what the caller sees.
    return code;
}

quint32 CountingDfuLibrary::STDFU_Upload(DfuHandle *handle, quint8 *buffer, quint32 length, quint16 blockNumber)
{
    return inner_->STDFU_Upload(handle, buffer, length, blockNumber);
}

quint32 CountingDfuLibrary::STDFU_Getstatus(DfuHandle *handle, DfuStatus *status)
{
    return inner_->STDFU_Getstatus(handle, status);
}

quint32 CountingDfuLibrary::STDFU_Clrstatus(DfuHandle *handle)
{
    return inner_->STDFU_Clrstatus(handle);
}

quint32 CountingDfuLibrary::STDFU_Abort(DfuHandle *handle)
{
    return inner_->STDFU_Abort(handle);
}

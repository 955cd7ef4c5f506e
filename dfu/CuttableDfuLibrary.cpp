/*
 * Gives callers a Handle of its own around each handle the inner library opens, and takes it off
 * again on every later call. Calls other than the open go through CUTTABLE_CALL, which asks
 * passable() for the inner handle and forwards only when it gets one; passable() also sends the
 * ABORT that a handle is due after the cut. The cut flag is atomic and may be set from any thread,
 * but a handle's aborted mark is a plain bool, so calls on one handle must not overlap.
 */
#include "dfu/CuttableDfuLibrary.h"

// The inner library's handle, and whether the ABORT after the cut was sent
// on it. Used by the thread that calls with it, as every handle is.
class CuttableDfuLibrary::Handle : public DfuLibraryHandle {
public:
    explicit Handle(DfuHandle inner)
        : inner(std::move(inner))
    {
    }
    // Gives null for a null pointer, an empty handle and a handle of another class; the
    // dynamic_cast finds the last case, so a foreign handle is never unwrapped.
    static Handle *from(DfuHandle *handle)
    {
        return handle && *handle ? dynamic_cast<Handle *>(handle->get()) : nullptr;
    }

    DfuHandle inner;
    bool aborted = false;
};

CuttableDfuLibrary::CuttableDfuLibrary(std::shared_ptr<DfuLibrary> inner)
    : inner_(std::move(inner))
{
}

bool CuttableDfuLibrary::isCut(const std::shared_ptr<DfuLibrary> &library)
{
    const auto *cuttable = dynamic_cast<const CuttableDfuLibrary *>(library.get());
    return cuttable && cuttable->isCut();
}

DfuHandle *CuttableDfuLibrary::passable(DfuHandle *handle)
{
    Handle *h = Handle::from(handle);
    if (!h)
        return nullptr;
    // Read once per call: a cut that comes just after this test lets the call through, and the
    // handle's next call sends the ABORT.
    if (!isCut())
        return &h->inner;
    if (!h->aborted) {
        // Marked before the answer is known, so a failed ABORT is not tried again. It goes
        // straight to inner_, because this class's own STDFU_Abort would come back here and be
        // held back.
        h->aborted = true;
        inner_->STDFU_Abort(&h->inner); // its answer changes nothing: the node is cut off either way
    }
    return nullptr;
}

quint32 CuttableDfuLibrary::STDFU_Open(const char *path, DfuHandle *handle)
{
    if (isCut())
        return STDFU_NOTFOUND;
    if (!handle)
        return STDFU_BADPARAMETER;
    // Opened into a local handle, so that the caller's *handle keeps its old value when the open
    // fails.
    DfuHandle inner;
    const quint32 code = inner_->STDFU_Open(path, &inner);
    if (code == STDFU_NOERROR)
        *handle = std::make_shared<Handle>(std::move(inner));
    return code;
}

// Passes a call on unless the node is cut off.
#define CUTTABLE_CALL(call, ...)                                                                        \
    do {                                                                                                \
        DfuHandle *inner = passable(handle);                                                            \
        return inner ? inner_->call(inner, ##__VA_ARGS__) : STDFU_DRIVERISCLOSED;                       \
    } while (false)

quint32 CuttableDfuLibrary::STDFU_GetDeviceDescriptor(DfuHandle *handle, quint8 *descriptor)
{
    CUTTABLE_CALL(STDFU_GetDeviceDescriptor, descriptor);
}

quint32 CuttableDfuLibrary::STDFU_GetDFUDescriptor(DfuHandle *handle, quint32 *interfaceNumber,
                                                   quint32 *alternateSettings, quint8 *functionalDescriptor)
{
    CUTTABLE_CALL(STDFU_GetDFUDescriptor, interfaceNumber, alternateSettings, functionalDescriptor);
}

quint32 CuttableDfuLibrary::STDFU_GetInterfaceDescriptor(DfuHandle *handle, quint32 configuration,
                                                         quint32 interfaceNumber, quint32 alternateSetting,
                                                         quint8 *descriptor)
{
    CUTTABLE_CALL(STDFU_GetInterfaceDescriptor, configuration, interfaceNumber, alternateSetting, descriptor);
}

quint32 CuttableDfuLibrary::STDFU_GetStringDescriptor(DfuHandle *handle, quint32 index, char *buffer,
                                                      quint32 length)
{
    CUTTABLE_CALL(STDFU_GetStringDescriptor, index, buffer, length);
}

quint32 CuttableDfuLibrary::STDFU_SelectCurrentConfiguration(DfuHandle *handle, quint32 configuration,
                                                             quint32 interfaceNumber, quint32 alternateSetting)
{
    CUTTABLE_CALL(STDFU_SelectCurrentConfiguration, configuration, interfaceNumber, alternateSetting);
}

quint32 CuttableDfuLibrary::STDFU_Dnload(DfuHandle *handle, const quint8 *buffer, quint32 length,
                                         quint16 blockNumber)
{
    CUTTABLE_CALL(STDFU_Dnload, buffer, length, blockNumber);
}

quint32 CuttableDfuLibrary::STDFU_Upload(DfuHandle *handle, quint8 *buffer, quint32 length, quint16 blockNumber)
{
    CUTTABLE_CALL(STDFU_Upload, buffer, length, blockNumber);
}

quint32 CuttableDfuLibrary::STDFU_Getstatus(DfuHandle *handle, DfuStatus *status)
{
    CUTTABLE_CALL(STDFU_Getstatus, status);
}

quint32 CuttableDfuLibrary::STDFU_Clrstatus(DfuHandle *handle)
{
    CUTTABLE_CALL(STDFU_Clrstatus);
}

// After the cut the caller's own ABORT is not forwarded: if it is the first call on the handle,
// passable() sends one in its place, and the answer is STDFU_DRIVERISCLOSED all the same.
quint32 CuttableDfuLibrary::STDFU_Abort(DfuHandle *handle)
{
    CUTTABLE_CALL(STDFU_Abort);
}

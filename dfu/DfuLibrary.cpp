/*
 * Turns the numeric result codes of the STDFU calls into text: a symbolic name for logs and a
 * phrase for the user. Both public functions look the code up in one constant table through the
 * same helper, so name and message come from the same row. A code without a row still gives usable
 * text, built from its hexadecimal value. Nothing here changes at run time, so the functions can
 * be called in any order.
 */
#include "dfu/DfuLibrary.h"

namespace {

// One row of the table. Both pointers refer to string literals, so a row owns nothing and needs no
// cleanup.
struct CodeText {
    quint32 code;
    const char *name;
    // Worded without a capital or a final full stop, because callers set it inside a longer
    // sentence: OpenDevice puts it after "Could not open ...:" and adds the full stop itself.
    const char *message;
};

// Every code of the vendor layer with its name for the log and a sentence
// for the user.
const CodeText codeTexts[] = {
    {STDFU_NOERROR, "STDFU_NOERROR", "no error"},
    {STDFU_MEMORY, "STDFU_MEMORY", "out of memory, or a buffer was too small"},
    {STDFU_BADPARAMETER, "STDFU_BADPARAMETER", "the request had an invalid argument"},
    {STDFU_NOTIMPLEMENTED, "STDFU_NOTIMPLEMENTED", "the request is not implemented"},
    {STDFU_ENUMFINISHED, "STDFU_ENUMFINISHED", "there are no more devices"},
    {STDFU_OPENDRIVERERROR, "STDFU_OPENDRIVERERROR",
     "USB could not be used on this computer (libusb did not start)"},
    {STDFU_ERRORDESCRIPTORBUILDING, "STDFU_ERRORDESCRIPTORBUILDING",
     "the device sent a malformed descriptor"},
    {STDFU_PIPECREATIONERROR, "STDFU_PIPECREATIONERROR", "a USB pipe could not be created"},
    {STDFU_PIPERESETERROR, "STDFU_PIPERESETERROR", "a USB pipe could not be reset"},
    {STDFU_PIPEABORTERROR, "STDFU_PIPEABORTERROR", "a USB transfer could not be aborted"},
    {STDFU_STRINGDESCRIPTORERROR, "STDFU_STRINGDESCRIPTORERROR",
     "the device sent a malformed string descriptor"},
    {STDFU_DRIVERISCLOSED, "STDFU_DRIVERISCLOSED", "no device is open"},
    {STDFU_VENDOR_RQ_PB, "STDFU_VENDOR_RQ_PB", "the device refused the request (stall)"},
    {STDFU_ERRORWHILEREADING, "STDFU_ERRORWHILEREADING", "reading from the device failed"},
    {STDFU_ERRORBEFOREREADING, "STDFU_ERRORBEFOREREADING", "a read could not be started"},
    {STDFU_ERRORWHILEWRITING, "STDFU_ERRORWHILEWRITING", "writing to the device failed"},
    {STDFU_ERRORBEFOREWRITING, "STDFU_ERRORBEFOREWRITING", "a write could not be started"},
    {STDFU_DEVICERESET, "STDFU_DEVICERESET", "the device was reset"},
    {STDFU_CANTUSEUNPLUGEVENT, "STDFU_CANTUSEUNPLUGEVENT", "unplug events are not available"},
    {STDFU_INCORRECTBUFFERSIZE, "STDFU_INCORRECTBUFFERSIZE", "a buffer had the wrong size"},
    {STDFU_DESCRIPTORNOTFOUND, "STDFU_DESCRIPTORNOTFOUND",
     "the device has no such descriptor"},
    {STDFU_PIPESARECLOSED, "STDFU_PIPESARECLOSED", "the USB pipes are closed"},
    {STDFU_PIPESAREOPEN, "STDFU_PIPESAREOPEN", "the USB pipes are already open"},
    {STDFU_TIMEOUTWAITINGFORRESET, "STDFU_TIMEOUTWAITINGFORRESET",
     "the device did not come back after a reset"},
    {STDFU_NODEVICE, "STDFU_NODEVICE",
     "the device is gone: it was unplugged or has left DFU mode; scan again"},
    {STDFU_ACCESSDENIED, "STDFU_ACCESSDENIED",
     "no permission to open the device. On Linux, install the udev rule "
     "packaging/linux/70-zemvar-artnet-dfu.rules as the README's \"Troubleshooting\" "
     "section describes, then plug the node in again"},
    {STDFU_BUSY, "STDFU_BUSY",
     "the device is in use by another program (close other DFU tools) or by a driver"},
    {STDFU_NOTFOUND, "STDFU_NOTFOUND",
     "the device was not found at its USB path; it may have been unplugged; scan again"},
    {STDFU_TIMEOUT, "STDFU_TIMEOUT", "the device did not answer in time"},
    {STDFU_SHORTREPLY, "STDFU_SHORTREPLY", "the device answered fewer bytes than asked for"},
    {STDFU_NODRIVER, "STDFU_NODRIVER",
     "the device is present but its driver is not one this program can use. On Windows, "
     "give the node in DFU mode the WinUSB driver as the README's \"Windows\" section "
     "describes (the chip maker's own DFU driver is not WinUSB: with that one, put the chip "
     "maker's 64-bit STDFU.dll beside the program instead), then plug it in again"},
    {STDFU_NOLIBRARY, "STDFU_NOLIBRARY",
     "the device has the chip maker's DfuSe driver, which this program reaches only through the "
     "chip maker's STDFU.dll, and that is not loaded: put the 64-bit STDFU.dll with its companion "
     "DLL beside the program (or name it with ARTNET_DFU_VENDOR_LIBRARY), or give the node the "
     "WinUSB driver; 'artnet-dfu list' says why the DLL was not loaded"},
};

// Scans from the top and returns the first row that matches, so a second row for the same code
// would never be reached. The pointer leads into the constant table and stays valid for the whole
// run.
const CodeText *find(quint32 code)
{
    for (const CodeText &entry : codeTexts) {
        if (entry.code == code)
            return &entry;
    }
    // An unknown code is an expected result, not an error: both callers test for null and fall
    // back to hex().
    return nullptr;
}

QString hex(quint32 code)
{
    // Pads with zeros to eight digits, the full width of 32 bits, so 255 becomes 0x000000ff.
    return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0'));
}

} // namespace

QString dfuLibraryCodeName(quint32 code)
{
    const CodeText *entry = find(code);
    // The table texts are read as Latin-1, so a character outside ASCII typed into a UTF-8 source
    // would come out garbled.
    return entry ? QString::fromLatin1(entry->name) : hex(code);
}

QString dfuLibraryCodeMessage(quint32 code)
{
    const CodeText *entry = find(code);
    // The fallback carries the number itself, so a caller that shows only the message still
    // reports which code came back.
    return entry ? QString::fromLatin1(entry->message)
                 : QStringLiteral("the DFU layer failed with the unknown code %1").arg(hex(code));
}

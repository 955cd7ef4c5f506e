// The vendor DFU calls over a USB transport: the control requests each call
// makes with their time-outs, descriptors read from a composite device,
// string conversion, how transport failures become codes, and the release
// of the device with its last handle.

#include "dfu/DfuProtocol.h"
#include "dfu/UsbDfuLibrary.h"
#include "usb/UsbStandard.h"

#include <QTest>

#include <cstring>
#include <functional>

// Lets a QVariant carry the error, which addColumn and QFETCH need. The macro specializes a Qt
// template, so it stands at global scope, before the anonymous namespace.
Q_DECLARE_METATYPE(usb::UsbError)

namespace {

// What a scripted device answers to one request: bytes, or an error.
struct Reply {
    // With an error set, the bytes are ignored and nothing is copied to the caller's buffer.
    usb::UsbError error = usb::UsbError::None;
    QByteArray bytes; // IN data; for OUT requests only its length counts
};

// One logged request. The tests compare these with what a library call should have put on the bus,
// time-out included.
struct Sent {
    usb::ControlSetup setup;
    unsigned timeoutMs;
};

// A link whose device is a function from the SETUP packet to a reply.
class ScriptedLink : public usb::UsbDeviceLink {
public:
    // sent and alive are borrowed pointers into the transport, so the transport must outlive each
    // link it opened. The flag is true for exactly the link's lifetime.
    ScriptedLink(std::function<Reply(const usb::ControlSetup &)> device, QList<Sent> *sent, bool *alive)
        : device_(std::move(device)), sent_(sent), alive_(alive)
    {
        *alive_ = true;
    }
    ~ScriptedLink() override { *alive_ = false; }

    usb::TransferResult control(const usb::ControlSetup &setup, uint8_t *data, unsigned timeoutMs) override
    {
        // Logged before the device function answers, so requests that fail are counted too.
        sent_->append({setup, timeoutMs});
        const Reply reply = device_(setup);
        usb::TransferResult result;
        result.error = reply.error;
        if (reply.error != usb::UsbError::None)
            return result;
        const bool in = setup.bmRequestType & usb::USB_DIR_IN;
        // An IN reply is cut to what was asked for: of the 45-byte configuration, a request for 9
        // bytes gets the first 9. A reply shorter than wLength is passed on with no error, so the
        // library has to notice it from transferred. An OUT request counts as fully taken.
        result.transferred = in ? qMin(int(setup.wLength), reply.bytes.size()) : setup.wLength;
        if (in)
            std::memcpy(data, reply.bytes.constData(), size_t(result.transferred));
        return result;
    }
    // The link has a method of its own for this and no SETUP packet, so one is built here to let
    // the tests check it like the other requests. The method takes no time-out, hence the logged
    // 0.
    usb::UsbError setAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override
    {
        usb::ControlSetup setup;
        setup.bmRequestType = usb::USB_RECIPIENT_INTERFACE;
        setup.bRequest = usb::USB_REQ_SET_INTERFACE;
        setup.wValue = alternateSetting;
        setup.wIndex = interfaceNumber;
        sent_->append({setup, 0});
        return device_(setup).error;
    }
    // Must agree with the DFU interface number in configuration() and with the wIndex that
    // requests() expects.
    uint8_t interfaceNumber() const override { return 2; }

private:
    std::function<Reply(const usb::ControlSetup &)> device_;
    QList<Sent> *sent_;
    bool *alive_;
};

class ScriptedTransport : public usb::UsbTransport {
public:
    // Copied into the link by open(), so it has to be set before; a later change does not reach a
    // link already open. When openError is set it may stay empty, since it is not called.
    std::function<Reply(const usb::ControlSetup &)> device;
    usb::UsbError openError = usb::UsbError::None;
    QList<Sent> sent;
    // One flag for the whole transport, so it is meaningful with one link open at a time.
    bool linkAlive = false;

    std::vector<usb::DfuInterfaceInfo> listDfuInterfaces() override { return {}; }
    // The path is ignored: whatever name a test opens, it gets this device, or openError and no
    // link.
    std::unique_ptr<usb::UsbDeviceLink> open(const std::string &, usb::UsbError *error) override
    {
        if (openError != usb::UsbError::None) {
            *error = openError;
            return nullptr;
        }
        return std::make_unique<ScriptedLink>(device, &sent, &linkAlive);
    }
};

QByteArray stringDescriptor(const QString &text)
{
    // Length byte, type, then UTF-16 with the low byte first. The 16 characters of Product give 2
    // + 32 = 34. The length is a single byte, so the text may have at most 126 UTF-16 units.
    QByteArray d;
    d.append(char(2 + 2 * text.size())).append(char(usb::USB_DT_STRING));
    for (QChar c : text)
        d.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return d;
}

QByteArray interfaceDescriptor(quint8 number, quint8 alternate, quint8 cls, quint8 subclass, quint8 iInterface)
{
    // Standard USB layout: alternate setting at offset 3, string index at offset 8, which
    // compositeDescriptors() reads back. The explicit size 9 is needed because the array holds
    // zero bytes.
    const char d[] = {9, 4, char(number), char(alternate), 0, char(cls), char(subclass), 2, char(iInterface)};
    return QByteArray(d, 9);
}

// A composite device: interface 0 is a CDC interface, interface 2 the DFU
// interface with two alternate settings and its functional descriptor
// (wTransferSize 2048) after the last one. German is its first language.
QByteArray configuration()
{
    // The functional descriptor contains zeros, so its length is given too; without it the literal
    // would end at the first one. Its bytes 5 and 6 are 00 08, low byte first: 0x0800 = 2048.
    QByteArray body = interfaceDescriptor(0, 0, 0x02, 0x02, 0)
        + interfaceDescriptor(2, 0, 0xFE, 0x01, 4) + interfaceDescriptor(2, 1, 0xFE, 0x01, 5)
        + QByteArray("\x09\x21\x0B\xFF\x00\x00\x08\x1A\x01", 9);
    // 9 + 4 * 9 = 45, the total length a reader needs from the header before it can fetch the
    // whole.
    const int total = 9 + body.size();
    // The interface count is 2 because alternate settings are not counted. The numbers are 0 and
    // 2, so a parser must go by the number in each descriptor and not by its position.
    const char header[] = {9, 2, char(total & 0xFF), char(total >> 8), 2, 1, 0, char(0xC0), 50};
    return QByteArray(header, 9) + body;
}

// The last two characters take 2 and 3 bytes in UTF-8, which makes 14 + 2 + 3 = 19 bytes for 16
// characters. The truncation row in strings_data() depends on these sizes.
const QString Product = QStringLiteral("Zemvar Knoten \u00FC\u20AC");

Reply compositeDevice(const usb::ControlSetup &setup)
{
    // Anything but a descriptor read succeeds; six bytes are enough for a GETSTATUS reply.
    if (setup.bRequest != usb::USB_REQ_GET_DESCRIPTOR || !(setup.bmRequestType & usb::USB_DIR_IN))
        return {usb::UsbError::None, QByteArray(6, '\0')};
    // GET_DESCRIPTOR carries the type in the high byte of wValue and the index in the low byte.
    const int type = setup.wValue >> 8;
    const int index = setup.wValue & 0xFF;
    if (type == usb::USB_DT_CONFIG)
        return {usb::UsbError::None, configuration()};
    // String 0 is the language list, low byte first: 0x0407, then 0x0409.
    if (type == usb::USB_DT_STRING && index == 0)
        return {usb::UsbError::None, QByteArray("\x06\x03\x07\x04\x09\x04", 6)};
    // Answered in 0x0407 alone, so a library that asked in a fixed 0x0409 instead of the first
    // listed language would get a stall.
    if (type == usb::USB_DT_STRING && index == 5 && setup.wIndex == 0x0407)
        return {usb::UsbError::None, stringDescriptor(Product)};
    // Also the answer for string 4, although the first DFU alternate setting names it.
    return {usb::UsbError::Stall, {}};
}

struct Rig {
    // Member order matters: destruction runs backwards, so the handle goes first and the link can
    // still clear linkAlive in a living transport.
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    UsbDfuLibrary library{transport};
    DfuHandle handle;
    explicit Rig(std::function<Reply(const usb::ControlSetup &)> device = compositeDevice)
    {
        transport->device = std::move(device);
        // The result is dropped; a failed open would show in the calls the tests make with the
        // handle.
        library.STDFU_Open("usb:1-1:2", &handle);
    }
};

} // namespace

class TestUsbDfuLibrary : public QObject {
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
    void transportErrors_data();
    void transportErrors();
    void openErrors_data();
    void openErrors();
    void compositeDescriptors();
    void strings_data();
    void strings();
    void lastHandleReleasesDevice();
    void callsWithoutDevice();
};

using Call = std::function<quint32(UsbDfuLibrary &, DfuHandle *)>;

Q_DECLARE_METATYPE(Call)

void TestUsbDfuLibrary::requests_data()
{
    // Qt Test checks at run time that each value has exactly its column's type, hence the int()
    // casts and the 0u in the rows.
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("requestType");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("length");
    QTest::addColumn<unsigned>("timeoutMs");
    // Static because the lambdas run later, in requests(), after this function has returned.
    static quint8 block[1024];
    // 0x21 is a class request to an interface, host to device; 0xA1 below is the same from device
    // to host. The block number travels in wValue.
    QTest::newRow("DNLOAD") << Call([](UsbDfuLibrary &l, DfuHandle *h) { return l.STDFU_Dnload(h, block, 1024, 7); })
                            << 0x21 << int(dfu::DFU_DNLOAD) << 7 << 1024 << UsbDfuLibrary::BLOCK_TIMEOUT_MS;
    // A zero-length DNLOAD, so a null buffer has to be accepted; the block number is still sent.
    QTest::newRow("leave") << Call([](UsbDfuLibrary &l, DfuHandle *h) { return l.STDFU_Dnload(h, nullptr, 0, 2); })
                           << 0x21 << int(dfu::DFU_DNLOAD) << 2 << 0 << UsbDfuLibrary::BLOCK_TIMEOUT_MS;
    QTest::newRow("UPLOAD") << Call([](UsbDfuLibrary &l, DfuHandle *h) { return l.STDFU_Upload(h, block, 6, 2); })
                            << 0xA1 << int(dfu::DFU_UPLOAD) << 2 << 6 << UsbDfuLibrary::BLOCK_TIMEOUT_MS;
    QTest::newRow("GETSTATUS") << Call([](UsbDfuLibrary &l, DfuHandle *h) {
        DfuStatus s;
        return l.STDFU_Getstatus(h, &s);
    }) << 0xA1 << int(dfu::DFU_GETSTATUS) << 0 << 6 << UsbDfuLibrary::STATUS_TIMEOUT_MS;
    QTest::newRow("CLRSTATUS") << Call([](UsbDfuLibrary &l, DfuHandle *h) { return l.STDFU_Clrstatus(h); })
                               << 0x21 << int(dfu::DFU_CLRSTATUS) << 0 << 0 << UsbDfuLibrary::REQUEST_TIMEOUT_MS;
    // The arguments name interface 0, yet requests() expects wIndex 2: the claimed interface is
    // used, and only the alternate setting 1 comes from the caller. 0x01 is a standard request to
    // an interface.
    QTest::newRow("SET_INTERFACE") << Call([](UsbDfuLibrary &l, DfuHandle *h) {
        return l.STDFU_SelectCurrentConfiguration(h, 0, 0, 1);
    }) << 0x01 << int(usb::USB_REQ_SET_INTERFACE) << 1 << 0 << 0u;
}

// Each call is one request to the claimed interface (number 2 here).
void TestUsbDfuLibrary::requests()
{
    QFETCH(Call, call);
    QFETCH(int, requestType);
    QFETCH(int, request);
    QFETCH(int, value);
    QFETCH(int, length);
    QFETCH(unsigned, timeoutMs);
    // Six bytes satisfy both UPLOAD and GETSTATUS in full, so neither ends as a short reply.
    Rig rig([](const usb::ControlSetup &) { return Reply{usb::UsbError::None, QByteArray(6, '\0')}; });
    QCOMPARE(call(rig.library, &rig.handle), STDFU_NOERROR);
    // The log starts before the Rig opens the device, so this also requires that opening sends no
    // request.
    QCOMPARE(rig.transport->sent.size(), 1);
    const Sent &sent = rig.transport->sent.first();
    QCOMPARE(int(sent.setup.bmRequestType), requestType);
    QCOMPARE(int(sent.setup.bRequest), request);
    QCOMPARE(int(sent.setup.wValue), value);
    QCOMPARE(int(sent.setup.wIndex), 2);
    QCOMPARE(int(sent.setup.wLength), length);
    QCOMPARE(sent.timeoutMs, timeoutMs);
}

void TestUsbDfuLibrary::transportErrors_data()
{
    QTest::addColumn<usb::UsbError>("error");
    QTest::addColumn<int>("replyLength"); // when no error
    QTest::addColumn<bool>("upload");     // an UPLOAD of 6 bytes, else a GETSTATUS
    QTest::addColumn<quint32>("code");
    QTest::newRow("stall") << usb::UsbError::Stall << 0 << false << STDFU_VENDOR_RQ_PB;
    QTest::newRow("time-out") << usb::UsbError::Timeout << 0 << false << STDFU_TIMEOUT;
    QTest::newRow("gone") << usb::UsbError::NoDevice << 0 << false << STDFU_NODEVICE;
    QTest::newRow("i/o reading") << usb::UsbError::Io << 0 << true << STDFU_ERRORWHILEREADING;
    // The transport reports success with 5 of 6 bytes, so the code must come from the library's
    // own length check.
    QTest::newRow("short status") << usb::UsbError::None << 5 << false << STDFU_SHORTREPLY;
    QTest::newRow("short upload") << usb::UsbError::None << 5 << true << STDFU_SHORTREPLY;
}

void TestUsbDfuLibrary::transportErrors()
{
    QFETCH(usb::UsbError, error);
    QFETCH(int, replyLength);
    QFETCH(bool, upload);
    QFETCH(quint32, code);
    // When error is set the reply length plays no part.
    Rig rig([=](const usb::ControlSetup &) { return Reply{error, QByteArray(replyLength, '\0')}; });
    quint8 buffer[6];
    DfuStatus status;
    const quint32 got = upload ? rig.library.STDFU_Upload(&rig.handle, buffer, 6, 2)
                               : rig.library.STDFU_Getstatus(&rig.handle, &status);
    // Comparing names makes a mismatch readable in the test output.
    QCOMPARE(dfuLibraryCodeName(got), dfuLibraryCodeName(code));
}

void TestUsbDfuLibrary::openErrors_data()
{
    QTest::addColumn<usb::UsbError>("error");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("message"); // words of the message for the user
    QTest::newRow("no permission") << usb::UsbError::Access << STDFU_ACCESSDENIED << "udev rule";
    QTest::newRow("busy") << usb::UsbError::Busy << STDFU_BUSY << "another program";
    QTest::newRow("not found") << usb::UsbError::NotFound << STDFU_NOTFOUND << "not found";
    QTest::newRow("gone") << usb::UsbError::NoDevice << STDFU_NODEVICE << "gone";
    QTest::newRow("no USB") << usb::UsbError::NoBus << STDFU_OPENDRIVERERROR << "libusb";
    QTest::newRow("no WinUSB driver") << usb::UsbError::NoDriver << STDFU_NODRIVER << "WinUSB driver";
}

void TestUsbDfuLibrary::openErrors()
{
    QFETCH(usb::UsbError, error);
    QFETCH(quint32, code);
    QFETCH(QString, message);
    auto transport = std::make_shared<ScriptedTransport>();
    transport->openError = error;
    UsbDfuLibrary library(transport);
    DfuHandle handle;
    QCOMPARE(dfuLibraryCodeName(library.STDFU_Open("usb:1-1:0", &handle)), dfuLibraryCodeName(code));
    // A failed open must leave the handle empty, so that it tests false.
    QVERIFY(!handle);
    QVERIFY2(dfuLibraryCodeMessage(code).contains(message), qPrintable(dfuLibraryCodeMessage(code)));
}

void TestUsbDfuLibrary::compositeDescriptors()
{
    Rig rig;
    quint32 number = 0;
    quint32 alternates = 0;
    quint8 functional[9] = {};
    QCOMPARE(rig.library.STDFU_GetDFUDescriptor(&rig.handle, &number, &alternates, functional), STDFU_NOERROR);
    // The interface's own number, not its position: it is the second interface in the
    // configuration.
    QCOMPARE(number, 2u);
    QCOMPARE(alternates, 2u);
    QCOMPARE(functional[1], quint8(usb::USB_DT_DFU_FUNCTIONAL));
    QCOMPARE(functional[5] | functional[6] << 8, 2048);

    quint8 interface[9] = {};
    // Picks alternate setting 1 of interface 2; its string index 5 tells it from alternate 0,
    // which has 4.
    QCOMPARE(rig.library.STDFU_GetInterfaceDescriptor(&rig.handle, 0, 2, 1, interface), STDFU_NOERROR);
    QCOMPARE(interface[3], quint8(1));
    QCOMPARE(interface[8], quint8(5));
    // Only alternates 0 and 1 exist. The search fails in the configuration already read, so the
    // code differs from that of a stalled request.
    QCOMPARE(rig.library.STDFU_GetInterfaceDescriptor(&rig.handle, 0, 2, 2, interface), STDFU_DESCRIPTORNOTFOUND);
    // The configuration is read once (header, then whole) per open device.
    int configurationReads = 0;
    // Adds 1 for each request whose descriptor type is the configuration. All three calls above
    // share the two reads.
    for (const Sent &sent : rig.transport->sent)
        configurationReads += (sent.setup.wValue >> 8) == usb::USB_DT_CONFIG;
    QCOMPARE(configurationReads, 2);
}

void TestUsbDfuLibrary::strings_data()
{
    QTest::addColumn<quint32>("index");
    // Buffer capacity including the terminating zero. With 19, the full 19-byte text would leave
    // no room for the zero, so 16 bytes and the zero are expected.
    QTest::addColumn<quint32>("length");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("in the first language") << 5u << 512u << STDFU_NOERROR << Product;
    // "Zemvar Knoten " and the 2-byte u-umlaut fit; the 3-byte euro sign does not.
    QTest::newRow("cut at a character boundary") << 5u << 19u << STDFU_NOERROR << Product.left(15);
    // Index 0 means "no string" in a descriptor. The device would answer it with its language
    // list, which must not come back as text.
    QTest::newRow("index 0 names no string") << 0u << 512u << STDFU_NOERROR << QString();
    QTest::newRow("no such string") << 9u << 512u << STDFU_VENDOR_RQ_PB << QString();
}

void TestUsbDfuLibrary::strings()
{
    QFETCH(quint32, index);
    QFETCH(quint32, length);
    QFETCH(quint32, code);
    QFETCH(QString, text);
    Rig rig;
    // One byte more than the largest length, so the check at offset length stays inside. The
    // filler also exposes a missing terminating zero, as x's would then follow the text.
    QByteArray buffer(513, 'x');
    QCOMPARE(rig.library.STDFU_GetStringDescriptor(&rig.handle, index, buffer.data(), length), code);
    if (code == STDFU_NOERROR)
        QCOMPARE(QString::fromUtf8(buffer.constData()), text);
    QVERIFY(buffer.at(int(length)) == 'x'); // nothing written past length
}

void TestUsbDfuLibrary::lastHandleReleasesDevice()
{
    Rig rig;
    QVERIFY(rig.handle);
    // Copies share one open device: the first reset must leave the link up, and the second
    // destroys it, which clears linkAlive.
    DfuHandle copy = rig.handle;
    rig.handle.reset();
    QVERIFY(rig.transport->linkAlive);
    copy.reset();
    QVERIFY(!rig.transport->linkAlive);
}

void TestUsbDfuLibrary::callsWithoutDevice()
{
    // With no transport, opening fails with the same code as the "no USB" row in
    // openErrors_data().
    UsbDfuLibrary library(nullptr);
    DfuHandle handle;
    DfuStatus status;
    QCOMPARE(library.STDFU_Open("usb:1-1:0", &handle), STDFU_OPENDRIVERERROR);
    // The handle stayed empty after the failed open; an empty handle and a null handle pointer
    // give the same code.
    QCOMPARE(library.STDFU_Getstatus(&handle, &status), STDFU_DRIVERISCLOSED);
    QCOMPARE(library.STDFU_Clrstatus(nullptr), STDFU_DRIVERISCLOSED);
}

// Runs without a QCoreApplication, so tests added here cannot rely on an event loop.
QTEST_APPLESS_MAIN(TestUsbDfuLibrary)
#include "tst_usbdfulibrary.moc"

// The libusb transport on a machine without USB devices: it lists nothing
// and an open fails with a reason, without crashing. On a machine with a USB
// bus the listing is only required to work.

#include "usb/libusb/LibusbTransport.h"

#include <QDir>
#include <QTest>

class TestLibusbTransport : public QObject {
    Q_OBJECT

private slots:
    void noBus();
};

void TestLibusbTransport::noBus()
{
    LibusbTransport transport;
    const std::vector<usb::DfuInterfaceInfo> list = transport.listDfuInterfaces();
    if (!QDir(QStringLiteral("/dev/bus/usb")).exists())
        QCOMPARE(list.size(), size_t(0));
    for (const usb::DfuInterfaceInfo &info : list)
        QVERIFY(QString::fromStdString(info.path).startsWith(QLatin1String("usb:")));

    usb::UsbError error = usb::UsbError::None;
    QVERIFY(!transport.open("usb:250-9.9:0", &error));
    QVERIFY(error == usb::UsbError::NotFound || error == usb::UsbError::NoBus);
    QVERIFY(!transport.open("usb:250-9.9:0", nullptr));
}

QTEST_APPLESS_MAIN(TestLibusbTransport)
#include "tst_libusbtransport.moc"

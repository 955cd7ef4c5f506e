// Two ways to a node in DFU mode (Windows): libusb over WinUSB, and the chip
// maker's DfuSe driver through STDFU.dll. Which way each device takes, the
// merged device list, a whole update over the DfuSe driver's way, the
// workers of a multi-node run over both ways with each node's restart seen,
// and the cut of the library's nodes, with a faked libusb list and a faked
// SetupAPI list over simulated nodes.

#include "DfuFileMaker.h"
#include "SerialPathLibrary.h"
#include "dfu/CuttableDfuLibrary.h"
#include "dfu/DfuFirmware.h"
#include "dfu/DriverRoutes.h"
#include "firmware/DfuSeFile.h"
#include "service/NodeFlash.h"
#include "service/NodeWorkers.h"
#include "simnode/SimulatedNode.h"
#include "usb/DfuStandard.h"
#include "usb/simulated/SimulatedTransport.h"

#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <set>

namespace {

const QString CLASS = QStringLiteral("{3fe809ab-fb91-4cb5-a643-69670d52366e}");

QString vendorPath(const QString &serial)
{
    return QStringLiteral("\\\\?\\usb#vid_0483&pid_df11#%1#%2").arg(serial, CLASS);
}

UsbSideInterface usbEntry(const std::string &path, const std::string &serial, usb::UsbError openError)
{
    UsbSideInterface entry;
    entry.info.path = path;
    entry.info.description = u"STM32  BOOTLOADER";
    entry.info.vendorId = 0x0483;
    entry.info.productId = 0xDF11;
    entry.info.serial = serial;
    entry.openError = openError;
    return entry;
}

// libusb as Windows shows it: every node listed, those on a driver other
// than WinUSB not opened. With hideBound, the devices of those nodes in DFU
// mode are missing from listDevices(), as under wine, where libusb sees none
// of the DfuSe driver's devices.
class DriverBoundTransport : public usb::UsbTransport {
public:
    DriverBoundTransport(std::shared_ptr<usb::UsbTransport> inner, std::set<std::string> noDriver,
                         bool hideBound = false)
        : inner_(std::move(inner))
        , noDriver_(std::move(noDriver))
        , hideBound_(hideBound)
    {
    }
    std::vector<usb::DfuInterfaceInfo> listDfuInterfaces() override { return inner_->listDfuInterfaces(); }
    std::vector<usb::UsbDeviceInfo> listDevices() override
    {
        std::vector<usb::UsbDeviceInfo> devices;
        for (usb::UsbDeviceInfo &device : inner_->listDevices()) {
            if (!hideBound_ || device.dfu != usb::UsbDeviceInfo::Dfu::DfuMode || !noDriver_.count(device.interfacePath))
                devices.push_back(std::move(device));
        }
        return devices;
    }
    std::unique_ptr<usb::UsbDeviceLink> open(const std::string &path, usb::UsbError *error) override
    {
        if (noDriver_.count(path)) {
            *error = usb::UsbError::NoDriver;
            return nullptr;
        }
        return inner_->open(path, error);
    }
    std::unique_ptr<usb::UsbDeviceLink> openRuntime(const std::string &path, usb::UsbError *error) override
    {
        return inner_->openRuntime(path, error);
    }

private:
    std::shared_ptr<usb::UsbTransport> inner_;
    std::set<std::string> noDriver_;
    bool hideBound_;
};

// SetupAPI's list, and the library over the same simulated nodes.
class FakeVendorPath : public VendorDriverPath {
public:
    std::vector<VendorInterface> interfaces;
    std::vector<VendorInterface> listInterfaces() override { return interfaces; }
    QString serviceOf(quint16, quint16, const QString &) override { return QStringLiteral("STTub30"); }
};

// SetupAPI as the DfuSe driver shows its nodes: an interface for each node
// with one of serials while it is in DFU mode, gone while it runs its
// application. Called from the workers' threads.
class LiveVendorPath : public VendorDriverPath {
public:
    LiveVendorPath(std::shared_ptr<usb::UsbTransport> nodes, std::set<std::string> serials)
        : nodes_(std::move(nodes))
        , serials_(std::move(serials))
    {
    }
    std::vector<VendorInterface> listInterfaces() override
    {
        std::vector<VendorInterface> found;
        for (const usb::DfuInterfaceInfo &info : nodes_->listDfuInterfaces()) {
            if (serials_.count(info.serial))
                found.push_back({vendorPath(QString::fromStdString(info.serial).toLower()),
                                 QStringLiteral("STM Device in DFU Mode")});
        }
        return found;
    }
    QString serviceOf(quint16, quint16, const QString &) override { return QStringLiteral("STTub30"); }

private:
    std::shared_ptr<usb::UsbTransport> nodes_;
    std::set<std::string> serials_;
};

// A DFU file with a runnable application, written into dir.
QString runnableFile(const QTemporaryDir &dir, const QByteArray &image)
{
    const QString name = dir.filePath(QStringLiteral("app.dfu"));
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(name));
    file.write(DfuSeFile::build(0x0800C000, image));
    return name;
}

// Three zemvar nodes at real time, so that the workers' calls interleave:
// "sim:0" (serial 3276384A3034) on WinUSB, "sim:1" (0002) and "sim:2" (0003)
// on the DfuSe driver.
std::shared_ptr<SimulatedTransport> threeNodes(const QTemporaryDir &dir)
{
    QFile file(dir.filePath(QStringLiteral("nodes.json")));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the nodes' description");
    file.write(R"({"nodes": [{"realtime": 1}, {"realtime": 1, "serial": "0002"}, {"realtime": 1, "serial": "0003"}]})");
    file.close();
    std::string error;
    auto transport = SimulatedTransport::create(file.fileName().toStdString(), &error);
    if (!transport)
        qFatal("simulated nodes: %s", error.c_str());
    return transport;
}

// Collects the workers' results until count came, or about 60 s.
QList<NodeResult> collectAll(NodeWorkers &workers, int count)
{
    QList<NodeResult> results;
    for (int round = 0; round < 600 && results.size() < count; ++round)
        results += workers.collect(100);
    return results;
}

// Two zemvar nodes: "sim:0" (serial 3276384A3034) and "sim:1" (serial 0002).
std::shared_ptr<SimulatedTransport> twoNodes()
{
    const QString description = QStringLiteral(
        R"({"nodes": [{"personality": "zemvar-node"}, {"personality": "zemvar-node", "serial": "0002"}]})");
    QTemporaryFile *file = new QTemporaryFile(qApp);
    file->open();
    file->write(description.toUtf8());
    file->close();
    std::string error;
    auto transport = SimulatedTransport::create(file->fileName().toStdString(), &error);
    if (!transport)
        qFatal("simulated nodes: %s", error.c_str());
    return transport;
}

} // namespace

class DriverRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void parsesInterfacePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("serial");
        QTest::newRow("as wine gives it") << vendorPath("3276365b3336") << true << "3276365b3336";
        QTest::newRow("upper case")
            << QStringLiteral("\\\\?\\USB#VID_0483&PID_DF11#3276365B3336#{3FE809AB-FB91-4CB5-A643-69670D52366E}")
            << true << "3276365B3336";
        QTest::newRow("libusb's path") << "usb:1-2:0" << false << "";
        QTest::newRow("no class") << "\\\\?\\usb#vid_0483&pid_df11#1234" << false << "";
        QTest::newRow("not hexadecimal") << vendorPath("1234").replace("0483", "04g3") << false << "";
    }

    void parsesInterfacePaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, parsed);
        QFETCH(QString, serial);
        quint16 vendorId = 0;
        quint16 productId = 0;
        QString found;
        QCOMPARE(parseVendorInterfacePath(path, &vendorId, &productId, &found), parsed);
        if (parsed) {
            QCOMPARE(vendorId, quint16(0x0483));
            QCOMPARE(productId, quint16(0xDF11));
            QCOMPARE(found, serial);
        }
    }

    // Each row: libusb's one device (its open's outcome), whether SetupAPI
    // lists its twin (and with which case of serial), whether STDFU.dll
    // loaded; the route the device takes and the path it is opened by.
    void routesEachDevice_data()
    {
        QTest::addColumn<int>("openError");
        QTest::addColumn<QString>("twinSerial");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("vendorPathUsed");
        const int none = int(usb::UsbError::None);
        const int noDriver = int(usb::UsbError::NoDriver);
        QTest::newRow("libusb opens it") << none << "" << true << "libusb" << false;
        QTest::newRow("libusb opens it, SetupAPI lists it too") << none << "a1b2" << true << "libusb" << false;
        QTest::newRow("busy: libusb's to report") << int(usb::UsbError::Busy) << "A1B2" << true << "libusb" << false;
        QTest::newRow("DfuSe driver, twin") << noDriver << "A1B2" << true << "STDFU.dll" << true;
        QTest::newRow("DfuSe driver, twin in lower case") << noDriver << "a1b2" << true << "STDFU.dll" << true;
        QTest::newRow("DfuSe driver, no STDFU.dll") << noDriver << "A1B2" << false << "none" << true;
        QTest::newRow("no usable driver, no twin") << noDriver << "" << true << "none" << false;
        QTest::newRow("no usable driver, another serial") << noDriver << "A1B3" << true << "none" << false;
    }

    void routesEachDevice()
    {
        QFETCH(int, openError);
        QFETCH(QString, twinSerial);
        QFETCH(bool, loaded);
        QFETCH(QString, route);
        QFETCH(bool, vendorPathUsed);
        std::vector<VendorInterface> vendor;
        if (!twinSerial.isEmpty())
            vendor.push_back({vendorPath(twinSerial), QStringLiteral("STM Device in DFU Mode")});
        const QString problem = loaded ? QString() : QStringLiteral("C:\\updater\\STDFU.dll was not found");
        const QList<RoutedInterface> merged = mergeDriverRoutes(
            {usbEntry("usb:1-2:0", "A1B2", usb::UsbError(openError))}, vendor, problem,
            [](const usb::DfuInterfaceInfo &) { return QStringLiteral("STTub30"); });

        // A twin that was not taken is listed on its own after libusb's.
        const bool twinApart = !vendor.empty() && !vendorPathUsed;
        QCOMPARE(merged.size(), twinApart ? 2 : 1);
        const RoutedInterface &entry = merged.at(0);
        QCOMPARE(driverRouteName(entry.route), route);
        QCOMPARE(entry.path, vendorPathUsed ? vendor.front().path : QStringLiteral("usb:1-2:0"));
        QCOMPARE(entry.serial, QStringLiteral("A1B2"));
        if (entry.route == DriverRoute::None) {
            QCOMPARE(entry.driver, QStringLiteral("STTub30"));
            QVERIFY2(entry.problem.contains("WinUSB") && entry.problem.contains("STDFU.dll"), qPrintable(entry.problem));
            if (!loaded)
                QVERIFY2(entry.problem.contains(problem), qPrintable(entry.problem));
        } else {
            QVERIFY(entry.problem.isEmpty());
        }
    }

    void listsLibusbFirstThenSetupApiOnlyInterfaces()
    {
        const QList<RoutedInterface> merged = mergeDriverRoutes(
            {usbEntry("usb:1-2:0", "A", usb::UsbError::None), usbEntry("usb:1-3:0", "B", usb::UsbError::NoDriver)},
            {{vendorPath("c"), "STM Device in DFU Mode"}, {vendorPath("b"), "STM Device in DFU Mode"}}, QString(),
            nullptr);
        QCOMPARE(merged.size(), 3);
        QCOMPARE(merged.at(0).path, QStringLiteral("usb:1-2:0"));
        QCOMPARE(merged.at(1).path, vendorPath("b"));
        QCOMPARE(merged.at(1).description, QStringLiteral("STM Device in DFU Mode"));
        QCOMPARE(merged.at(2).path, vendorPath("c"));
        QCOMPARE(merged.at(2).serial, QStringLiteral("c"));
        QCOMPARE(driverRouteName(merged.at(2).route), QStringLiteral("STDFU.dll"));
    }

    // Both ways at once through the device service: one node on WinUSB, one
    // on the DfuSe driver; the scan names each one's way, and an update with
    // read-back runs over the DfuSe driver's.
    void updatesANodeOnTheDfuSeDriver()
    {
        auto nodes = twoNodes();
        auto vendor = std::make_shared<FakeVendorPath>();
        vendor->interfaces = {{vendorPath("0002"), QStringLiteral("STM Device in DFU Mode")}};
        vendor->library = std::make_shared<SerialPathLibrary>(nodes);
        auto libusb = std::make_shared<DriverBoundTransport>(nodes, std::set<std::string>{"sim:1"});
        DfuFirmware firmware(DfuBackend::overTransport(libusb, QStringLiteral("USB"), vendor));

        QCOMPARE(firmware.ScanDevices(), 2);
        QCOMPARE(firmware.devices().at(0).route, QStringLiteral("libusb"));
        QCOMPARE(firmware.devices().at(1).route, QStringLiteral("STDFU.dll"));
        QCOMPARE(firmware.devices().at(1).path, vendorPath("0002"));
        QCOMPARE(firmware.devices().at(1).description, QStringLiteral("STM Device in DFU Mode"));

        DfuDevice device;
        QVERIFY2(firmware.OpenDevice(device, 1), qPrintable(firmware.lastError()));
        DfuImage image;
        image.address = 0x0800C000;
        image.data = QByteArray(3000, '\0');
        for (int i = 0; i < image.data.size(); ++i)
            image.data[i] = char(i * 7);
        image.size = quint32(image.data.size());
        UpdateOptions options;
        options.verify = true;
        options.leave = false;
        QVERIFY2(firmware.UpdateImage(device, image, true, options), qPrintable(firmware.lastError()));
        const std::vector<uint8_t> written = nodes->node(1)->peek(image.address, image.size);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(written.data()), int(written.size())), image.data);
        QVERIFY(nodes->node(0)->peek(image.address, 4) != written);
    }

    void aNodeOnTheDfuSeDriverWithoutTheLibrarySaysWhy()
    {
        auto nodes = twoNodes();
        auto vendor = std::make_shared<FakeVendorPath>();
        vendor->interfaces = {{vendorPath("0002"), QStringLiteral("STM Device in DFU Mode")}};
        vendor->libraryProblem = QStringLiteral("C:\\updater\\STDFU.dll was not found");
        auto libusb = std::make_shared<DriverBoundTransport>(nodes, std::set<std::string>{"sim:1"});
        DfuFirmware firmware(DfuBackend::overTransport(libusb, QStringLiteral("USB"), vendor));

        QCOMPARE(firmware.ScanDevices(), 2);
        const DfuDeviceInfo &info = firmware.devices().at(1);
        QCOMPARE(info.route, QStringLiteral("none"));
        QCOMPARE(info.driver, QStringLiteral("STTub30"));
        QVERIFY2(info.problem.contains(vendor->libraryProblem), qPrintable(info.problem));
        DfuDevice device;
        QVERIFY(!firmware.OpenDevice(device, 1));
        QCOMPARE(firmware.lastFailure().kind, DfuFailureKind::AccessDenied);
        QCOMPARE(firmware.lastFailure().libraryCode, STDFU_NOLIBRARY);
        QVERIFY2(firmware.lastError().contains("STDFU.dll"), qPrintable(firmware.lastError()));
    }

    // flash --all, watch and workshop mode: the workers flash a node on
    // WinUSB and two on the DfuSe driver at once, each the way the scan gave
    // it (the library's calls from three threads), and see each restart
    // after the leave whichever way lists the node: where libusb lists the
    // DfuSe driver's devices too (Windows), by their port; where only
    // SetupAPI does (wine), by their serial.
    void workersFlashOverBothWays_data()
    {
        QTest::addColumn<bool>("libusbListsAll");
        QTest::newRow("libusb lists every device") << true;
        QTest::newRow("only SetupAPI lists the DfuSe driver's") << false;
    }

    void workersFlashOverBothWays()
    {
        QFETCH(bool, libusbListsAll);
        QTemporaryDir dir;
        auto nodes = threeNodes(dir);
        auto vendor = std::make_shared<LiveVendorPath>(nodes, std::set<std::string>{"0002", "0003"});
        vendor->library = std::make_shared<SerialPathLibrary>(nodes);
        auto libusb = std::make_shared<DriverBoundTransport>(nodes, std::set<std::string>{"sim:1", "sim:2"},
                                                             !libusbListsAll);
        DfuFirmware firmware(DfuBackend::overTransport(libusb, QStringLiteral("USB"), vendor));
        QCOMPARE(firmware.ScanDevices(), 3);

        const QByteArray image = DfuFileMaker::runnable(DfuFileMaker::pattern(6000, 3), 0x0800C000);
        FlashJob::Prepared prepared = FlashJob::prepare(runnableFile(dir, image), false);
        QCOMPARE(int(prepared.code), int(ExitCode::Ok));
        prepared.job.update.verify = true;
        NodeWorkers workers(libusb, std::make_shared<const FlashJob>(prepared.job), {}, vendor);
        for (const DfuDeviceInfo &info : firmware.devices())
            workers.start(info);
        const QList<NodeResult> results = collectAll(workers, 3);
        QCOMPARE(results.size(), 3);
        QSet<QString> paths;
        for (const NodeResult &r : results) {
            QVERIFY2(r.outcome == NodeResult::Outcome::Flashed && r.verified, qPrintable(r.line()));
            QCOMPARE(r.restart, QStringLiteral("restarted"));
            paths << r.path;
        }
        QCOMPARE(paths, (QSet<QString>{QStringLiteral("sim:0"), vendorPath("0002"), vendorPath("0003")}));
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint8_t> held = nodes->node(i)->peek(0x0800C000, quint32(image.size()));
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(held.data()), int(held.size())), image);
        }
    }

    // A node that runs its application, switched over libusb (its run-time
    // interface has WinUSB), comes back in DFU mode under the DfuSe driver:
    // it is found there and flashed through the library, not failed as a
    // device libusb cannot open.
    void aSwitchedNodeComesBackOnTheDfuSeDriver()
    {
        QTemporaryDir dir;
        QFile description(dir.filePath(QStringLiteral("running.json")));
        QVERIFY(description.open(QIODevice::WriteOnly));
        description.write(R"({"nodes": [{"personality": "zemvar-node", "mode": "application"}]})");
        description.close();
        std::string error;
        std::shared_ptr<SimulatedTransport> nodes = SimulatedTransport::create(description.fileName().toStdString(), &error);
        QVERIFY2(nodes, error.c_str());
        auto vendor = std::make_shared<LiveVendorPath>(nodes, std::set<std::string>{"3276384A3034"});
        vendor->library = std::make_shared<SerialPathLibrary>(nodes);
        auto libusb = std::make_shared<DriverBoundTransport>(nodes, std::set<std::string>{"sim:0"});
        const std::vector<usb::UsbDeviceInfo> running = libusb->listDevices();
        QCOMPARE(int(running.size()), 1);
        QCOMPARE(running.front().dfu, usb::UsbDeviceInfo::Dfu::Runtime);

        const QByteArray image = DfuFileMaker::runnable(DfuFileMaker::pattern(3000, 9), 0x0800C000);
        FlashJob::Prepared prepared = FlashJob::prepare(runnableFile(dir, image), false);
        QCOMPARE(int(prepared.code), int(ExitCode::Ok));
        const NodeResult r = NodeFlash::runFromApplication(libusb, running.front(), prepared.job, {}, nullptr, vendor);
        QVERIFY2(r.outcome == NodeResult::Outcome::Flashed, qPrintable(r.line()));
        QCOMPARE(r.path, vendorPath("3276384a3034"));
        QCOMPARE(r.restart, QStringLiteral("restarted"));
        const std::vector<uint8_t> held = nodes->node(0)->peek(0x0800C000, quint32(image.size()));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(held.data()), int(held.size())), image);
    }

    // A second Ctrl-C cuts the library's nodes off too: the worker's next
    // call fails without reaching the node (after one ABORT), and the node
    // is recorded as interrupted, partly written.
    void aCutReachesTheLibrarysNodes()
    {
        QTemporaryDir dir;
        auto nodes = threeNodes(dir);
        auto vendor = std::make_shared<LiveVendorPath>(nodes, std::set<std::string>{"0002"});
        auto cuttable = std::make_shared<CuttableDfuLibrary>(std::make_shared<SerialPathLibrary>(nodes));
        vendor->library = cuttable;
        auto libusb = std::make_shared<DriverBoundTransport>(nodes, std::set<std::string>{"sim:1"});

        const QByteArray image = DfuFileMaker::runnable(DfuFileMaker::pattern(60000, 5), 0x0800C000);
        FlashJob::Prepared prepared = FlashJob::prepare(runnableFile(dir, image), false);
        QCOMPARE(int(prepared.code), int(ExitCode::Ok));
        std::atomic<int> written{0};
        NodeWorkers workers(libusb, std::make_shared<const FlashJob>(prepared.job),
                            [&written, cuttable](const QString &, const QString &phase, int done, int) {
                                if (phase.startsWith(QLatin1String("Writing")) && done >= 5 && !written.exchange(1))
                                    cuttable->cut();
                            },
                            vendor);
        DfuDeviceInfo info;
        info.path = vendorPath("0002");
        info.serial = QStringLiteral("0002");
        info.route = QStringLiteral("STDFU.dll");
        workers.start(info);
        const QList<NodeResult> results = collectAll(workers, 1);
        QCOMPARE(results.size(), 1);
        const NodeResult &r = results.first();
        QCOMPARE(int(r.code), int(ExitCode::Interrupted));
        QCOMPARE(r.kind, DfuFailureKind::Interrupted);
        QVERIFY2(r.reason.contains(QLatin1String("partly written")), qPrintable(r.reason));
        QVERIFY(r.blocksWritten >= 5 && r.blocksWritten < 60);
        // The ABORT brought it back to dfuIDLE; nothing after the cut reached it.
        QCOMPARE(int(nodes->node(1)->dfuState()), int(dfu::State::dfuIDLE));
    }
};

QTEST_GUILESS_MAIN(DriverRoutesTest)
#include "tst_driverroutes.moc"

// The chip maker's DfuSe driver path on Windows (run under wine): loading
// STDFU.dll and the distinct reasons it may not load, a whole update through
// the stand-in library (tests/windows/StdfuStandin.cpp) over a simulated
// node, SetupAPI discovery of an interface the fixture program registers,
// and the window updating that node, alone and in workshop mode.

#include "dfu/DfuFirmware.h"
#include "dfu/PlatformVendorPath.h"
#include "dfu/DriverRoutes.h"
#include "dfu/StdfuDllLibrary.h"
#include "dfu/windows/SetupApiDriverPath.h"
#include "dfu/windows/VendorDll.h"
#include "firmware/DfuSeFile.h"
#include "ModalAnswerer.h"
#include "DfuFileMaker.h"
#include "service/FlashJob.h"
#include "ui/ArtnetUpdater.h"
#include "ui/WorkshopWindow.h"

#include <QCheckBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString STANDIN_DIR = QStringLiteral(ARTNET_STANDIN_DIR);
// The stand-in's default node (zemvar-node) and its serial.
const QString SERIAL = QStringLiteral("3276384A3034");

QString interfacePath()
{
    return QStringLiteral("\\\\?\\usb#vid_0483&pid_df11#%1#{3fe809ab-fb91-4cb5-a643-69670d52366e}")
        .arg(SERIAL.toLower());
}

class ListedVendorPath : public VendorDriverPath {
public:
    std::vector<VendorInterface> listInterfaces() override
    {
        return {{interfacePath(), QStringLiteral("STM Device in DFU Mode")}};
    }
    QString serviceOf(quint16, quint16, const QString &) override { return QString(); }
};

bool fixture(const QStringList &arguments)
{
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QStringLiteral(ARTNET_FIXTURE), arguments);
    return run.waitForFinished(60000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

// Writes an image with erase and read-back through the device at index.
void updateWithReadBack(DfuFirmware &firmware, int index)
{
    DfuDevice device;
    QVERIFY2(firmware.OpenDevice(device, index), qPrintable(firmware.lastError()));
    QVERIFY(!device.sectors.isEmpty());
    DfuImage image;
    image.address = 0x0800C000;
    image.data = QByteArray(2500, '\0');
    for (int i = 0; i < image.data.size(); ++i)
        image.data[i] = char(i * 13 + 1);
    image.size = quint32(image.data.size());
    UpdateOptions options;
    options.verify = true;
    options.leave = false;
    QVERIFY2(firmware.UpdateImage(device, image, true, options), qPrintable(firmware.lastError()));
    QByteArray back(image.data.size(), '\0');
    QVERIFY2(firmware.ReadMemory(device, image.address, quint32(back.size()), reinterpret_cast<quint8 *>(back.data())),
             qPrintable(firmware.lastError()));
    QCOMPARE(back, image.data);
}

} // namespace

// The window's friend, reaching its widgets as the window's tests do.
class ArtnetUpdaterTest {
public:
    // Scan, then Update Firmware with file and Verify checked, the file
    // question and the message boxes answered; the boxes' titles and texts.
    static QStringList scanAndUpdate(const QString &file)
    {
        ArtnetUpdater w;
        w.OnScanClicked();
        if (w.device.closed != 0 || !w.updateButton->isEnabled())
            return {QStringLiteral("scan: ") + w.firmware.lastError()};
        w.verifyBox->setChecked(true);
        ModalAnswerer answerer;
        answerer.file = file;
        w.askForFile = answerer.fileDialog();
        w.onUpdateFirmwareClicked();
        QStringList boxes;
        for (const ModalAnswerer::Box &box : answerer.boxes)
            boxes << box.title + QStringLiteral(": ") + box.text;
        return boxes;
    }
};

class VendorDllTest : public QObject {
    Q_OBJECT

private slots:
    void namesWhyTheLibraryWouldNotLoad_data()
    {
        QTest::addColumn<QString>("folder"); // empty: a scratch folder
        QTest::addColumn<QByteArray>("file"); // written there as STDFU.dll, when not empty
        QTest::addColumn<QString>("reason");
        QTest::newRow("not there") << QString() << QByteArray() << "was not found";
        QTest::newRow("companion missing") << STANDIN_DIR + "/alone" << QByteArray() << "a DLL it needs is missing";
        QTest::newRow("not a PE file") << QString() << QByteArray("not a library\n") << "is not a 64-bit DLL";
        QTest::newRow("a function missing") << STANDIN_DIR + "/lacking" << QByteArray()
                                            << "has no function STDFU_Getstatus";
    }

    void namesWhyTheLibraryWouldNotLoad()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        QTemporaryDir scratch;
        if (folder.isEmpty())
            folder = scratch.path();
        if (!file.isEmpty()) {
            QFile text(QDir(folder).filePath(QStringLiteral("STDFU.dll")));
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write(file);
        }
        const VendorDllLoad load = loadVendorDll(folder);
        QVERIFY(!load.loaded);
        QVERIFY2(load.problem.contains(reason), qPrintable(load.problem));
        QVERIFY2(load.problem.contains("STDFU.dll"), qPrintable(load.problem));
    }

    // The real loading, resolving and calling code against the stand-in,
    // which answers from a simulated node.
    void updatesThroughTheLibrary()
    {
        VendorDllLoad load = loadVendorDll(STANDIN_DIR + "/standin");
        QVERIFY2(load.loaded, qPrintable(load.problem));
        auto vendor = std::make_shared<ListedVendorPath>();
        vendor->library = std::make_shared<StdfuDllLibrary>(std::move(load.functions));
        DfuFirmware firmware(DfuBackend::overTransport(nullptr, QStringLiteral("STDFU.dll"), vendor));
        QCOMPARE(firmware.ScanDevices(), 1);
        QCOMPARE(firmware.devices().at(0).route, QStringLiteral("STDFU.dll"));
        updateWithReadBack(firmware, 0);
    }

    // As the programs find a node on the DfuSe driver: SetupAPI under the
    // DFU interface class, then STDFU.dll named as the user names it.
    void findsTheDriversInterfaceThroughSetupApi()
    {
        QVERIFY(fixture({"add", SERIAL}));
        SetupApiDriverPath setup;
        const std::vector<VendorInterface> found = setup.listInterfaces();
        const bool removed = fixture({"remove", SERIAL});
        QCOMPARE(int(found.size()), 1);
        QCOMPARE(found.front().path.toLower(), interfacePath());
        QCOMPARE(found.front().description, QStringLiteral("STM Device in DFU Mode"));
        QVERIFY(removed);
        QVERIFY(setup.listInterfaces().empty());
    }

    void theProgramsReachTheNodeThroughBothLayers()
    {
        QVERIFY(fixture({"add", SERIAL}));
        {
            DfuFirmware firmware(DfuBackend::fromEnvironment(STANDIN_DIR + "/standin"));
            QVERIFY2(firmware.backend().error.isEmpty(), qPrintable(firmware.backend().error));
            const int found = firmware.ScanDevices();
            QCOMPARE(found, 1);
            QCOMPARE(firmware.devices().at(0).route, QStringLiteral("STDFU.dll"));
            QCOMPARE(SetupApiDriverPath().serviceOf(0x0483, 0xDF11, SERIAL), QStringLiteral("STTub30"));
            updateWithReadBack(firmware, 0);
        }
        QVERIFY(fixture({"remove", SERIAL}));
    }

    // The window with STDFU.dll named in the environment: it finds the node
    // on the DfuSe driver, writes it, reads it back (Verify) and makes it leave.
    void theWindowUpdatesTheNode()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("app.dfu"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(DfuSeFile::build(0x0800C000, DfuFileMaker::runnable(DfuFileMaker::pattern(3000), 0x0800C000)));
        out.close();
        QVERIFY(fixture({"add", SERIAL}));
        qputenv(VENDOR_LIBRARY_VARIABLE, QFile::encodeName(STANDIN_DIR + "/standin"));
        const QStringList boxes = ArtnetUpdaterTest::scanAndUpdate(file);
        qunsetenv(VENDOR_LIBRARY_VARIABLE);
        QVERIFY(fixture({"remove", SERIAL}));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.at(0).startsWith(QLatin1String("Info: All OK")), qPrintable(boxes.at(0)));
    }

    // Workshop mode takes the node on the DfuSe driver as it takes one on
    // libusb: flashed through the library on a worker thread of its own and
    // recorded with its SetupAPI path.
    void workshopModeFlashesTheNode()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("app.dfu"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(DfuSeFile::build(0x0800C000, DfuFileMaker::runnable(DfuFileMaker::pattern(3000, 4), 0x0800C000)));
        out.close();
        FlashJob::Prepared prepared = FlashJob::prepare(file, false);
        QCOMPARE(int(prepared.code), int(ExitCode::Ok));
        prepared.job.update.verify = true;
        // Under wine the fixture's interface stays after the leave: a short watch.
        prepared.job.restartWaitMs = 1000;
        QVERIFY(fixture({"add", SERIAL}));
        QList<NodeResult> results;
        {
            WorkshopWindow workshop(DfuBackend::fromEnvironment(STANDIN_DIR + "/standin"), prepared.job,
                                    WorkshopWindow::AskForSaveFile());
            QTRY_VERIFY_WITH_TIMEOUT(!workshop.results().isEmpty(), 60000);
            workshop.stop();
            QTRY_VERIFY_WITH_TIMEOUT(!workshop.running(), 30000);
            results = workshop.results();
        }
        QVERIFY(fixture({"remove", SERIAL}));
        QCOMPARE(results.size(), 1);
        const NodeResult &r = results.first();
        QVERIFY2(r.outcome == NodeResult::Outcome::Flashed && r.verified, qPrintable(r.line()));
        QCOMPARE(r.path.toLower(), interfacePath());
    }
};

QTEST_MAIN(VendorDllTest)
#include "tst_vendordll.moc"

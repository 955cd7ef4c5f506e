// The window's road (scan, identity, update) against a simulated node that
// stalls, or is unplugged, at request k, for every k of a whole update. Each
// run must end (no hang) in one of: a failure with a reason, or an update
// that really put the image into the node. A Zemvar node whose identity read
// failed must never be called a standard bootloader.

#include "dfu/DfuFirmware.h"
#include "dfu/NodeIdentity.h"
#include "firmware/DfuSeFile.h"
#include "simnode/SimulatedNode.h"
#include "usb/simulated/SimulatedTransport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A run that takes longer than this is taken for a hang: the longest wait
// the updater allows itself is a few seconds per request.
constexpr qint64 HANG_MS = 60000;

QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) & 0xFF);
    return bytes;
}

struct Outcome {
    bool opened = false;
    bool identityKnown = false;
    bool zemvar = false;
    bool updated = false;
    bool imageInNode = false;
    QString reason; // lastError() of the step that failed
    qint64 ms = 0;
    quint64 requests = 0; // the node's control requests
};

// One scan and update, as the window runs them, against a node described by
// the JSON object node.
Outcome runUpdate(const QTemporaryDir &dir, const QByteArray &node, quint32 address, const QByteArray &image)
{
    const QString path = dir.filePath(QStringLiteral("nodes.json"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("{\"nodes\": [" + node + "]}");
    file.close();
    std::string error;
    const auto transport = SimulatedTransport::create(path.toStdString(), &error);
    Outcome outcome;
    if (!transport) {
        outcome.reason = QString::fromStdString(error);
        return outcome;
    }
    DfuFirmware firmware(DfuBackend::overTransport(transport, QStringLiteral("simulated")));
    DfuDevice device;
    QElapsedTimer clock;
    clock.start();
    if (firmware.ScanDevices() == 1 && firmware.OpenDevice(device, 0)) {
        outcome.opened = true;
        const NodeIdentity identity = NodeIdentity::read(firmware, device);
        outcome.identityKnown = identity.known();
        outcome.zemvar = identity.zemvar;
        outcome.updated = firmware.UpdateImage(device, DfuImage{address, quint32(image.size()), image}, true,
                                               UpdateOptions());
    }
    outcome.reason = firmware.lastError();
    outcome.ms = clock.elapsed();
    simnode::SimulatedNode &simulated = *transport->node(0);
    const std::vector<uint8_t> held = simulated.peek(address, quint32(image.size()));
    outcome.imageInNode = QByteArray(reinterpret_cast<const char *>(held.data()), int(held.size())) == image;
    outcome.requests = simulated.stats().totalRequests;
    return outcome;
}

} // namespace

class FaultSweepTest : public QObject {
    Q_OBJECT

private slots:
    void everyRequestOfAnUpdate_data();
    void everyRequestOfAnUpdate();
};

void FaultSweepTest::everyRequestOfAnUpdate_data()
{
    QTest::addColumn<QString>("personality");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<QString>("fault");
    for (const char *fault : {"stall", "unplug"}) {
        QTest::addRow("zemvar-node, %s", fault) << "zemvar-node" << quint32(0x0800C000) << fault;
        QTest::addRow("stm32f4-rom, %s", fault) << "stm32f4-rom" << quint32(0x08000000) << fault;
    }
}

void FaultSweepTest::everyRequestOfAnUpdate()
{
    QFETCH(QString, personality);
    QFETCH(quint32, address);
    QFETCH(QString, fault);
    const bool zemvarNode = personality == QLatin1String("zemvar-node");
    const QByteArray image = pattern(5000);
    QTemporaryDir dir;

    const Outcome clean =
        runUpdate(dir, QStringLiteral(R"({"personality": "%1"})").arg(personality).toUtf8(), address, image);
    QVERIFY2(clean.updated && clean.imageInNode, qPrintable(clean.reason));
    QCOMPARE(clean.identityKnown, true);
    QCOMPARE(clean.zemvar, zemvarNode);

    int falseSuccesses = 0, standardAnswers = 0, hangs = 0, failures = 0;
    for (quint64 k = 1; k <= clean.requests + 2; ++k) {
        const QByteArray node = QStringLiteral(R"({"personality": "%1", "faults": [{"%2": %3}]})")
                                    .arg(personality, fault)
                                    .arg(k)
                                    .toUtf8();
        const Outcome run = runUpdate(dir, node, address, image);
        const QString at = QStringLiteral("%1 at request %2: ").arg(fault).arg(k);
        if (run.updated && !run.imageInNode) {
            ++falseSuccesses;
            qWarning().noquote() << at << "reported success, image not in the node";
        }
        if (zemvarNode && run.opened && run.identityKnown && !run.zemvar) {
            ++standardAnswers;
            qWarning().noquote() << at << "a Zemvar node was called a standard bootloader";
        }
        if (run.ms > HANG_MS) {
            ++hangs;
            qWarning().noquote() << at << "took" << run.ms << "ms";
        }
        if (!run.updated) {
            ++failures;
            QVERIFY2(!run.reason.isEmpty(), qPrintable(at + QStringLiteral("failed without a reason")));
        }
    }
    QCOMPARE(falseSuccesses, 0);
    QCOMPARE(standardAnswers, 0);
    QCOMPARE(hangs, 0);
    // Faults were really met: an unplug early on always ends the update.
    QVERIFY(failures > 0);
}

QTEST_GUILESS_MAIN(FaultSweepTest)
#include "tst_faultsweep.moc"

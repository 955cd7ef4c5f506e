// A small host for the virtual USB bus tests: drives DfuFirmware over the
// backend the environment selects (with ARTNET_VIRTUAL_USB set and
// ARTNET_DFU_SIMULATE unset, that is our libusb backend talking to the
// virtual bus) and prints what it saw on standard output, one "key: value"
// line per fact. Exit code 0 when the command succeeded, 1 when it failed,
// 2 for a usage error.
//
//   vusb_probe open                      scan, open device 0, map, identity
//   vusb_probe read ADDRESS COUNT FILE   read alt 0 memory into FILE
//   vusb_probe update FILE.dfu           full update with erase, then rescan
//   vusb_probe flash FILE.dfu            the same as artnet-dfu flash --verify does it:
//                                        the lean request sequence, blank blocks left out

#include "dfu/DfuFirmware.h"
#include "dfu/NodeIdentity.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QString hex(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// Scans and opens device 0, printing the list; false when that failed.
bool openFirst(DfuFirmware &firmware, DfuDevice &device)
{
    const int count = firmware.ScanDevices();
    out() << "backend: " << firmware.backend().name << '\n';
    out() << "devices: " << count << '\n';
    for (const DfuDeviceInfo &info : firmware.devices())
        out() << "device: " << info.description << " | " << info.serial << '\n';
    if (!firmware.OpenDevice(device, 0)) {
        out() << "open: failed: " << firmware.lastError() << '\n';
        return false;
    }
    out() << "open: ok\n" << "transfer: " << device.transferSize << '\n';
    return true;
}

int openCommand(DfuFirmware &firmware)
{
    DfuDevice device;
    if (!openFirst(firmware, device))
        return 1;
    for (const MemorySector &s : device.sectors) {
        out() << "sector: " << s.alternate << ' ' << hex(s.address) << ' ' << s.size << ' '
              << (s.readable ? 'r' : '-') << (s.erasable ? 'e' : '-') << (s.writable ? 'w' : '-') << '\n';
    }
    // A chip's own ROM may refuse the read; that is an answer, not a failure.
    const NodeIdentity identity = NodeIdentity::read(firmware, device);
    out() << "identity: " << (identity.readOk ? identity.text : QStringLiteral("unread: ") + firmware.lastError())
          << '\n' << "zemvar: " << (identity.zemvar ? "yes" : "no") << '\n';
    return 0;
}

int readCommand(DfuFirmware &firmware, quint32 address, quint32 count, const QString &path)
{
    DfuDevice device;
    if (!openFirst(firmware, device))
        return 1;
    const quint32 code = firmware.backend().library->STDFU_SelectCurrentConfiguration(&device.handle, 0, 0, 0);
    QByteArray bytes(int(count), '\0');
    if (code != STDFU_NOERROR
        || !firmware.ReadMemory(device, address, count, reinterpret_cast<quint8 *>(bytes.data()))) {
        out() << "read: failed: " << (code != STDFU_NOERROR ? dfuLibraryCodeMessage(code) : firmware.lastError()) << '\n';
        return 1;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        out() << "read: failed: cannot write " << path << '\n';
        return 1;
    }
    out() << "read: ok\n";
    return 0;
}

int updateCommand(DfuFirmware &firmware, const QString &path, bool lean)
{
    DfuDevice device;
    if (!openFirst(firmware, device))
        return 1;
    UpdateOptions options;
    if (lean) {
        firmware.setRequestSequence(RequestSequence::Lean);
        options.verify = true;
        options.skipBlankBlocks = true;
    }
    const bool ok = firmware.UpdateFirmware(device, path, true, options);
    out() << "update: " << (ok ? QStringLiteral("ok") : QStringLiteral("failed: ") + firmware.lastError()) << '\n';
    device.close();
    out() << "after: " << firmware.ScanDevices() << '\n';
    return ok ? 0 : 1;
}

// Two programs (two libusb contexts) want one node: the second must find it
// busy while the first holds it, and open it once the first gave it up.
int twiceCommand(DfuFirmware &firmware)
{
    DfuDevice first;
    if (!openFirst(firmware, first))
        return 1;
    DfuFirmware other(DfuBackend::fromEnvironment());
    DfuDevice second;
    other.ScanDevices();
    out() << "second: " << (other.OpenDevice(second, 0) ? QStringLiteral("ok") : other.lastError()) << '\n';
    first.close();
    out() << "after release: " << (other.OpenDevice(second, 0) ? QStringLiteral("ok") : other.lastError()) << '\n';
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    DfuFirmware firmware;
    if (!firmware.backend().error.isEmpty())
        out() << "backend error: " << firmware.backend().error << '\n';
    int status = 2;
    if (args.value(0) == QLatin1String("open") && args.size() == 1)
        status = openCommand(firmware);
    else if (args.value(0) == QLatin1String("read") && args.size() == 4)
        status = readCommand(firmware, args[1].toUInt(nullptr, 0), args[2].toUInt(nullptr, 0), args[3]);
    else if (args.value(0) == QLatin1String("twice") && args.size() == 1)
        status = twiceCommand(firmware);
    else if ((args.value(0) == QLatin1String("update") || args.value(0) == QLatin1String("flash")) && args.size() == 2)
        status = updateCommand(firmware, args[1], args[0] == QLatin1String("flash"));
    else
        out() << "usage: vusb_probe open | twice | read ADDRESS COUNT FILE | update FILE.dfu | flash FILE.dfu\n";
    out().flush();
    return status;
}

/*
 * Polls the network for Art-Net nodes for a set time and prints who answered, as text or JSON.
 * run() settles where to poll, opens the discovery, starts the simulated nodes if there are any,
 * then lets collect() gather replies and report() print them. Results go to stdout, warnings and
 * failures to stderr, so that stdout can be piped; with JSON a failure is also written to stdout
 * as an object. The exit code tells whether a node was found.
 */
#include "cli/NodesCommand.h"

#include "artnet/ArtnetAdapters.h"
#include "artnet/simulated/SimulatedArtnetNodes.h"
#include "cli/JsonOutput.h"
#include "dfu/PrintableText.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>

namespace {

// Controllers poll every 2.5 to 3 s; a run longer than that polls again, so
// that a node that missed a poll is still found.
constexpr int REPOLL_MS = 3000;

// Pads to four digits, so that 26 becomes 0x001a and the columns of codes compare easily; a 16-bit
// value never needs more.
QString hex4(quint16 value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

// Only a reference to options is kept, so the caller's options must outlive the command.
NodesCommand::NodesCommand(const CliOptions &options, std::shared_ptr<usb::UsbTransport> transport,
                           CliStreams streams)
    : options_(options)
    , transport_(std::move(transport))
    , io_(streams)
{
}

// Explicit targets win over a named interface, and without either the Art-Net adapters are polled.
// A plan that cannot be made carries its reason in error, which run() checks before it opens
// anything.
artnet::PollPlan NodesCommand::plan() const
{
    if (!options_.targets.isEmpty())
        return artnet::targetPlan(options_.targets);
    if (!options_.networkInterface.isEmpty())
        return artnet::namedAdapterPlan(artnet::adapterAddresses(), options_.networkInterface);
    return artnet::artnetAdapterPlan(artnet::adapterAddresses());
}

ExitCode NodesCommand::run()
{
    const artnet::PollPlan where = plan();
    if (!where.error.isEmpty()) {
        // Bad targets or an unknown interface name are the user's mistake and give Usage; other
        // plan errors give NoDevice. The unknown name is recognised by the start of the error's
        // text, so rewording that message where it is made changes the exit code.
        const bool usage = !options_.targets.isEmpty()
            || (!options_.networkInterface.isEmpty() && where.error.startsWith(QLatin1String("No network adapter is")));
        return fail(usage ? ExitCode::Usage : ExitCode::NoDevice, where.error);
    }
    artnet::ArtnetDiscovery discovery;
    QString error;
    if (!discovery.open(&error))
        return fail(ExitCode::Failure, error);
    // Held in a local until run() returns, so that the simulated nodes are there for the whole of
    // collect(). Their problems are only warnings: the real network is still polled.
    const auto simulated = SimulatedArtnetNodes::startFor(transport_);
    if (simulated) {
        for (const QString &problem : simulated->problems())
            io_.err << "artnet-dfu: warning: " << problem << '\n';
        io_.err.flush();
    }
    collect(discovery, where);
    report(discovery, where);
    return discovery.nodes().isEmpty() ? ExitCode::NoDevice : ExitCode::Ok;
}

// Blocks in a local event loop, which the timers need in order to fire, until the end timer quits
// it. The replies stay in discovery for report() to read.
void NodesCommand::collect(artnet::ArtnetDiscovery &discovery, const artnet::PollPlan &plan)
{
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer again;
    // A poll that fails is a warning and not the end of the run, since a later one may get through
    // and replies to an earlier one may still come.
    auto poll = [&] {
        QString error;
        if (!discovery.poll(plan.targets, &error)) {
            io_.err << "artnet-dfu: warning: " << error << '\n';
            io_.err.flush();
        }
    };
    QObject::connect(&again, &QTimer::timeout, &loop, poll);
    // The repeat timer first fires after REPOLL_MS, so the first poll is sent by hand. With 7
    // seconds the polls go out at about 0, 3 and 6 s; with 2 seconds there is only this one.
    poll();
    end.start(int(options_.seconds * 1000));
    again.start(REPOLL_MS);
    loop.exec();
}

// Codes and versions are plain numbers here, where nodeText() shows hex, and the names are passed
// on as received. The sender is the address discovery recorded, kept apart from the ip and bindIp
// that the reply states about itself.
QJsonObject NodesCommand::nodeJson(const artnet::FoundNode &node)
{
    const artnet::PollReply &r = node.reply;
    return QJsonObject{
        {QStringLiteral("ip"), artnet::ipText(r.ip)},
        {QStringLiteral("mac"), r.macText()},
        {QStringLiteral("shortName"), r.shortName},
        {QStringLiteral("longName"), r.longName},
        {QStringLiteral("oem"), int(r.oem)},
        {QStringLiteral("esta"), int(r.esta)},
        {QStringLiteral("firmwareVersion"), int(r.firmwareVersion)},
        {QStringLiteral("nodeReport"), r.nodeReport},
        {QStringLiteral("bootedFromRom"), r.bootedFromRom()},
        {QStringLiteral("bindIndex"), int(r.bindIndex)},
        {QStringLiteral("bindIp"), artnet::ipText(r.bindIp)},
        {QStringLiteral("sender"), node.sender.toString()},
    };
}

QString NodesCommand::nodeText(const artnet::FoundNode &node)
{
    const artnet::PollReply &r = node.reply;
    // The firmware version appears in decimal and in hex: 258 reads as "258 (0x0102)".
    QString text = QStringLiteral("%1  %2  \"%3\"  firmware %4 (%5)  OEM %6  ESTA %7  bind index %8\n")
                       .arg(artnet::ipText(r.ip), r.macText(), printableText(r.shortName))
                       .arg(r.firmwareVersion)
                       .arg(hex4(r.firmwareVersion), hex4(r.oem), hex4(r.esta))
                       .arg(r.bindIndex);
    // The texts of a reply come from the network: shown printable, so that
    // none moves the cursor or forges a line.
    text += QStringLiteral("    %1\n").arg(r.longName.isEmpty() ? QStringLiteral("(no long name)") : printableText(r.longName));
    // The report and ROM lines appear only when they apply, while the long name's line is always
    // there, so a node takes two to four lines.
    if (!r.nodeReport.isEmpty())
        text += QStringLiteral("    report: %1\n").arg(printableText(r.nodeReport));
    if (r.bootedFromRom())
        text += QStringLiteral("    booted from its fallback (ROM) image\n");
    return text;
}

// Prints the result to stdout in one of two forms, then the same notes to stderr for both.
void NodesCommand::report(const artnet::ArtnetDiscovery &discovery, const artnet::PollPlan &plan)
{
    const QList<artnet::FoundNode> nodes = discovery.nodes();
    const artnet::IgnoredCounts &ignored = discovery.ignored();
    if (options_.json) {
        QJsonArray array;
        for (const artnet::FoundNode &node : nodes)
            array.append(nodeJson(node));
        QJsonArray polled;
        for (const QHostAddress &target : plan.targets)
            polled.append(target.toString());
        // ok, exitCode, and when no node answered error and kind, as every
        // command's failure carries them.
        QJsonObject object = nodes.isEmpty() ? JsonOutput::failure(ExitCode::NoDevice, noAnswer(plan))
                                             : QJsonObject{{QStringLiteral("ok"), true},
                                                           {QStringLiteral("exitCode"), int(ExitCode::Ok)}};
        // Added to the failure object as well, so a script finds these keys whether or not a node
        // answered; nodes is then an empty array.
        object.insert(QStringLiteral("nodes"), array);
        object.insert(QStringLiteral("polled"), polled);
        object.insert(QStringLiteral("seconds"), options_.seconds);
        object.insert(QStringLiteral("ignored"), QJsonObject{{QStringLiteral("tooShort"), ignored.tooShort},
                                                             {QStringLiteral("notArtnet"), ignored.notArtnet},
                                                             {QStringLiteral("otherOpCode"), ignored.otherOpCode},
                                                              {QStringLiteral("dropped"), ignored.dropped}});
        io_.out << QString::fromUtf8(JsonOutput::text(object));
    } else {
        for (const artnet::FoundNode &node : nodes)
            io_.out << nodeText(node);
        io_.out << QStringLiteral("%1 %2 answered the poll to %3 within %4 s.\n")
                       .arg(nodes.size())
                       .arg(nodes.size() == 1 ? QStringLiteral("node") : QStringLiteral("nodes"), plan.what)
                       .arg(options_.seconds);
    }
    // Flushed before the notes below, so that on a shared terminal the nodes come first.
    io_.out.flush();
    // Packets with another op code are not mentioned here; their count is given only in the JSON.
    if (ignored.malformed() > 0) {
        io_.err << QStringLiteral("artnet-dfu: ignored %1 datagram(s) on the Art-Net port: %2 reply(s) shorter "
                                  "than 207 bytes, %3 without the Art-Net ID\n")
                       .arg(ignored.malformed())
                       .arg(ignored.tooShort)
                       .arg(ignored.notArtnet);
    }
    if (ignored.dropped > 0)
        io_.err << QStringLiteral("artnet-dfu: dropped %1 reply(s) from further addresses: at most %2 are kept (a "
                                  "flood of forged replies?)\n")
                       .arg(ignored.dropped)
                       .arg(artnet::ArtnetDiscovery::MAX_REPLIES);
    // Said in text mode too, although stdout already has "0 nodes answered": stderr alone then
    // explains the NoDevice exit code.
    if (nodes.isEmpty())
        io_.err << "artnet-dfu: " << noAnswer(plan) << '\n';
    io_.err.flush();
}

QString NodesCommand::noAnswer(const artnet::PollPlan &plan)
{
    return QStringLiteral("no Art-Net node answered the poll to %1").arg(plan.what);
}

// Hands the code back so that run() can report and return in one statement. The message goes to
// stderr in both modes.
ExitCode NodesCommand::fail(ExitCode code, const QString &message)
{
    io_.err << "artnet-dfu: " << message << '\n';
    io_.err.flush();
    if (options_.json) {
        io_.out << QString::fromUtf8(JsonOutput::text(JsonOutput::failure(code, message)));
        io_.out.flush();
    }
    return code;
}

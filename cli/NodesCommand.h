#pragma once
// artnet-dfu nodes: polls the network for Art-Net nodes and lists what they
// answer. The poll goes where the options say (ArtnetAdapters); the
// simulated nodes of --simulate answer from this process meanwhile.

#include "artnet/ArtnetAdapters.h"
#include "artnet/ArtnetDiscovery.h"
#include "cli/CliCommands.h"

#include <QJsonObject>

namespace usb {
class UsbTransport;
}

class NodesCommand {
public:
    // transport: the one the simulated nodes live on, if any.
    NodesCommand(const CliOptions &options, std::shared_ptr<usb::UsbTransport> transport, CliStreams streams);

    ExitCode run();

    // One node of --json's "nodes".
    static QJsonObject nodeJson(const artnet::FoundNode &node);
    // The node as text: a line with its address, MAC, short name and
    // version, then its long name, report and fallback state, indented.
    static QString nodeText(const artnet::FoundNode &node);

private:
    // Where the poll goes, from --target, --interface or the Art-Net adapters.
    artnet::PollPlan plan() const;
    // Polls now and again every few seconds until the time is up.
    void collect(artnet::ArtnetDiscovery &discovery, const artnet::PollPlan &plan);
    void report(const artnet::ArtnetDiscovery &discovery, const artnet::PollPlan &plan);
    ExitCode fail(ExitCode code, const QString &message);
    // "no Art-Net node answered the poll to ...": stderr's and the JSON's words.
    static QString noAnswer(const artnet::PollPlan &plan);

    const CliOptions &options_;
    std::shared_ptr<usb::UsbTransport> transport_;
    CliStreams io_;
};

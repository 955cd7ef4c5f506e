#pragma once
// Art-Net discovery packets as bytes and back: the ArtPoll a controller
// sends and the ArtPollReply a node answers with. No sockets and no timers,
// so that any bytes can be fed to it (the fuzzer does).

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>

namespace artnet {

// What one ArtPollReply says. Numbers are as the node sent them; texts are
// read up to their NUL within their field, as Latin-1 (Art-Net texts are
// ASCII; no byte is refused).
struct PollReply {
    quint32 ip = 0;          // the node's IPv4 address, as a number (2.0.0.10 = 0x0200000A)
    quint16 port = 0;        // the port the node gives (6454)
    quint16 firmwareVersion = 0; // VersInfo
    quint8 netSwitch = 0;
    quint8 subSwitch = 0;
    quint16 oem = 0;
    quint8 ubeaVersion = 0;
    quint8 status1 = 0;
    quint16 esta = 0;        // ESTA manufacturer code
    QString shortName;
    QString longName;
    QString nodeReport;
    quint16 numPorts = 0;
    quint8 style = 0;
    std::array<quint8, 6> mac{};
    quint32 bindIp = 0;      // 0 in a reply of 207 bytes
    quint8 bindIndex = 0;    // 0 in a reply of 207 bytes: the root device
    quint8 status2 = 0;

    bool bootedFromRom() const;
    // "aa:bb:cc:dd:ee:ff"
    QString macText() const;
};

// Why a datagram was not taken as a reply.
enum class ReplyVerdict {
    Reply,       // an ArtPollReply, *reply filled in
    NotArtnet,   // shorter than the header, or without the Art-Net ID
    OtherOpCode, // Art-Net, but not ArtPollReply (a poll, DMX data, ...)
    TooShort,    // an ArtPollReply shorter than the 207 bytes a receiver needs
};

// The 22-byte ArtPoll of a controller that asks for replies now and not on
// every change of a node's state; no targeted mode.
QByteArray encodePoll();

// Reads one datagram; reply is changed only for ReplyVerdict::Reply. Bytes
// past the 239 of the reply are ignored.
ReplyVerdict decodePollReply(const char *data, qsizetype size, PollReply *reply);
inline ReplyVerdict decodePollReply(const QByteArray &datagram, PollReply *reply)
{
    return decodePollReply(datagram.constData(), datagram.size(), reply);
}

// "2.0.0.10" for 0x0200000A.
QString ipText(quint32 ip);

} // namespace artnet

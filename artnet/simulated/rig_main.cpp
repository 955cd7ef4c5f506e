// artnet-rig: simulated nodes' Art-Net sides on their own, as a rig of nodes
// on the network: they answer ArtPoll until the time is up or the program is
// ended. For tests that poll from another network namespace and for the
// big-rig benchmark; any program can poll them.
//
//   artnet-rig DESCRIPTION [SECONDS]
//
// Prints "listening N" on stdout once N nodes' ports are bound, and every
// node that cannot be bound on stderr.

#include "artnet/simulated/SimulatedArtnetNodes.h"
#include "usb/simulated/SimulatedTransport.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

// A rig of a thousand nodes needs a socket each.
void allowManySockets()
{
#ifndef _WIN32
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: artnet-rig DESCRIPTION [SECONDS]\n");
        return 2;
    }
    allowManySockets();
    std::string error;
    const auto transport = SimulatedTransport::create(argv[1], &error);
    if (!transport) {
        std::fprintf(stderr, "artnet-rig: %s\n", error.c_str());
        return 2;
    }
    SimulatedArtnetNodes rig(transport);
    for (const QString &problem : rig.problems())
        std::fprintf(stderr, "artnet-rig: %s\n", qPrintable(problem));
    std::printf("listening %d\n", rig.listening());
    std::fflush(stdout);
    if (argc == 3)
        QTimer::singleShot(int(std::atof(argv[2]) * 1000), &app, &QCoreApplication::quit);
    return app.exec();
}

#pragma once
// Stop requests (Ctrl-C, SIGTERM, SIGHUP; see ConsoleControl) during a
// command that works on one node on the main thread: flash, erase, read. A
// first request lets the work run to its end, because a node stopped between
// its erase and its write has no firmware, and says so on stderr; a second
// one cuts the node off at once (usb::CuttableTransport), so that the work
// fails at its next request and the command can say what it left behind. A
// request already under way runs to its end: where it does not end within
// CUT_GRACE_MS of the cut (a call into the chip maker's library that hangs),
// the watch ends the program itself, exit status 130, saying what the node
// may hold (setCutRecord). A thread of its own watches for them while the
// object lives.
//
// Also the helpers that the multi-node commands use to cut their nodes off.

#include "dfu/DfuBackend.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace usb {
class UsbTransport;
}

class StopWatcher {
public:
    // How long work cut off by a second stop request may take to end: a
    // request under way runs to its end (a held status request of an erase
    // at most a second or so on the nodes we know), a hung one never does.
    static constexpr int CUT_GRACE_MS = 3000;

    // notice: what the first request prints (after "artnet-dfu: ").
    StopWatcher(const DfuBackend &backend, QString notice);

    // The work that a first request lets run to its end begins now, for a
    // command that works on a node before it (flash switches a node from its
    // application first): false when a request came already, and then
    // nothing may begin; true, and from now on the first request prints
    // notice. Either way the notice printed matches what the caller does.
    bool begin(const QString &notice);
    // Whether a stop was asked for (one request or more).
    static bool requested();
    // The same for a wait of the command (any thread): when true, the
    // notice has been printed, so that what the caller says next follows it.
    bool stopped();
    ~StopWatcher();
    StopWatcher(const StopWatcher &) = delete;
    StopWatcher &operator=(const StopWatcher &) = delete;

    // Whether the node was cut off by a second request.
    bool cutOff() const { return cut_.load(); }
    // What the node may hold, said when the work does not end within
    // CUT_GRACE_MS of the cut; called on the watch's thread, so it must be
    // safe there (NodeControl). Without one a plain sentence is said.
    void setCutRecord(std::function<QString()> record);

private:
    void watch();
    // Prints the notice unless it was printed; caller holds mutex_.
    void noticeOnce();
    // The work did not end in time after the cut: says so and ends the program.
    [[noreturn]] void giveUp();

    DfuBackend backend_;
    QString notice_;
    std::atomic<bool> cut_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    bool ending_ = false;
    int answered_ = 0; // stop requests answered: 1 noticed, 2 cut off
    std::function<QString()> cutRecord_;
    std::thread thread_;
};

// Cuts every node of backend off (when its transport, and its vendor way's
// library, can be cut).
void cutOffDevices(const DfuBackend &backend);
// The backend over a transport that can be cut off, with its vendor way's
// library made cuttable (CuttableDfuLibrary) in place; backend itself when
// it has neither (scripted layers).
DfuBackend cuttable(const DfuBackend &backend);

#include "service/NodeControl.h"

namespace {

// A copy that shares no string data with its source: the source's last
// reference may be dropped inside Qt's library on the other thread, out of
// ThreadSanitizer's sight (see NodeWorkers::launch).
QString own(const QString &text)
{
    return QString(text.constData(), text.size());
}

NodeResult owned(const NodeResult &r)
{
    NodeResult copy = r;
    for (QString *text : {&copy.path, &copy.serial, &copy.description, &copy.bootloader, &copy.identity,
                          &copy.reason, &copy.detail, &copy.nodeState, &copy.restart, &copy.restartMessage,
                          &copy.switchedFrom, &copy.cameBackAs})
        *text = own(*text);
    return copy;
}

} // namespace

NodeControl::NodeControl(std::function<bool()> stopRequested)
    : stopRequested_(std::move(stopRequested))
{
}

void NodeControl::note(const NodeResult &sofar)
{
    NodeResult copy = owned(sofar);
    std::lock_guard<std::mutex> lock(mutex_);
    record_ = std::move(copy);
    noted_ = true;
}

NodeResult NodeControl::record() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return owned(record_);
}

bool NodeControl::hasRecord() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return noted_;
}

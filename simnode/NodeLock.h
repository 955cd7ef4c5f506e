#pragma once
// A lock beside a node's state file that makes the node busy for every other
// process on the machine while one holds it, as a real USB device that one
// program has claimed is busy for the others. Advisory: flock() on POSIX
// systems, LockFileEx() on Windows; the system drops it when its holder
// ends, however it ends.

#include <string>

namespace simnode {

class NodeLock {
public:
    NodeLock() = default;
    ~NodeLock() { release(); }
    NodeLock(const NodeLock &) = delete;
    NodeLock &operator=(const NodeLock &) = delete;

    // Takes the lock of path (created when missing) without waiting. False
    // with *error set only when another holder has it ("busy"). A lock file
    // that cannot be made (its folder is gone or read-only) takes no lock and
    // succeeds: no state can be shared through that folder either, and the
    // node's save reports that. Taking a lock already held by this object
    // succeeds.
    bool acquire(const std::string &path, std::string *error);
    void release();
    bool held() const;

private:
#ifdef _WIN32
    void *handle_ = nullptr; // HANDLE; null when not held
#else
    int fd_ = -1;
#endif
};

} // namespace simnode

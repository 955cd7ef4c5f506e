/*
 * Holds an exclusive lock on an open file, with the handle or descriptor as the only record of it.
 * held looks at that record, acquire sets it once the lock is granted, and release clears it, so a
 * second release, such as the destructor's, does nothing. When the file cannot be opened, acquire
 * returns true although held stays false.
 */
#include "simnode/NodeLock.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace simnode {

#ifdef _WIN32

bool NodeLock::held() const
{
    return handle_ != nullptr;
}

bool NodeLock::acquire(const std::string &path, std::string *error)
{
    if (held())
        return true;
    // Shared access lets a second program open the file and meet the lock below; an open refused
    // for sharing would return true as if nobody held the node.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    OVERLAPPED at = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        CloseHandle(file);
        *error = "busy: another program holds the node (" + path + ")";
        return false;
    }
    handle_ = file;
    return true;
}

void NodeLock::release()
{
    if (!held())
        return;
    OVERLAPPED at = {};
    // The range must be the one acquire locked: one byte at offset 0.
    UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

#else

bool NodeLock::held() const
{
    return fd_ >= 0;
}

bool NodeLock::acquire(const std::string &path, std::string *error)
{
    if (held())
        return true;
    // Without O_CLOEXEC a program started from this process would inherit the descriptor and could
    // keep the lock alive after release.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return true;
    // flock() locks belong to the open file, so a second open in this very
    // process is refused too, as a second claim would be.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        const int why = errno;
        ::close(fd);
        *error = why == EWOULDBLOCK ? "busy: another program holds the node (" + path + ")"
                                    : path + ": cannot lock: " + std::strerror(why);
        return false;
    }
    fd_ = fd;
    return true;
}

void NodeLock::release()
{
    if (!held())
        return;
    ::close(fd_); // drops the lock
    fd_ = -1;
}

#endif

} // namespace simnode

/*
 * Starts a program with posix_spawnp, blocks until it ends and gathers its status, output and cost
 * into an Outcome. Output goes to temporary files that are read back after the wait. The
 * environment is this process's own with the setEnv and unsetEnv changes laid over it. When a
 * launcher path is set, it goes in front of the command and the figures it reports replace those
 * of wait4; that path is shared by all instances, without locking.
 */
#include "bench/ChildProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};
using TempFile = std::unique_ptr<FILE, FileCloser>;

std::string readAll(FILE *file)
{
    std::string text;
    // The child wrote through a duplicate of this descriptor, which shares its file offset, so
    // reading has to go back to the beginning first.
    std::rewind(file);
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    return text;
}

uint64_t microseconds(const timeval &t)
{
    return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_usec);
}

// Owns posix_spawn's file actions.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions &) = delete;
    FileActions &operator=(const FileActions &) = delete;
};

std::string &launcherPath()
{
    static std::string path;
    return path;
}

// The child's own figures as the launcher wrote them; false when it wrote none.
bool readLaunchResult(FILE *file, uint64_t *cpuUs, uint64_t *maxRssKiB)
{
    std::rewind(file);
    unsigned long long cpu = 0;
    unsigned long long rss = 0;
    if (std::fscanf(file, "%llu %llu", &cpu, &rss) != 2)
        return false;
    *cpuUs = cpu;
    *maxRssKiB = rss;
    return true;
}

} // namespace

void ChildProcess::setLauncher(std::string path)
{
    launcherPath() = std::move(path);
}

std::string ChildProcess::Outcome::failureText() const
{
    if (!started)
        return error;
    // Keeps the last 600 bytes, where a program's final message stands; the cut can fall inside a
    // line.
    std::string tail = err.size() > 600 ? err.substr(err.size() - 600) : err;
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r'))
        tail.pop_back();
    return (exitCode < 0 ? std::string("ended by a signal") : "exit " + std::to_string(exitCode))
        + (tail.empty() ? std::string() : ": " + tail);
}

ChildProcess::ChildProcess(std::vector<std::string> argv)
    : argv_(std::move(argv))
{
}

uint64_t ChildProcess::monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// Inherited entries named in env_ are dropped whether they are to be set or removed, then the set
// ones are appended, so a changed name appears at most once.
std::vector<std::string> ChildProcess::buildEnvironment() const
{
    std::vector<std::string> result;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (env_.count(name) == 0)
            result.push_back(text);
    }
    for (const auto &change : env_) {
        if (!change.second.unset)
            result.push_back(change.first + "=" + change.second.value);
    }
    return result;
}

ChildProcess::Outcome ChildProcess::run(uint64_t *spawnNs) const
{
    Outcome outcome;
    // Files rather than pipes: nothing is read until the child has ended, and a pipe that filled
    // up before then would block it for good.
    TempFile out(std::tmpfile());
    TempFile err(std::tmpfile());
    TempFile launched(std::tmpfile());
    if (!out || !err || !launched || argv_.empty()) {
        outcome.error = "no temporary file for the child's output: " + std::string(std::strerror(errno));
        return outcome;
    }
    FileActions files;
    posix_spawn_file_actions_adddup2(&files.actions, fileno(out.get()), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files.actions, fileno(err.get()), STDERR_FILENO);
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> argv = argv_;
    const bool viaLauncher = !launcherPath().empty();
    // The command "prog x" becomes "launcher /dev/fd/N prog x". The child inherits descriptor N,
    // so launched has to be open when it is created.
    if (viaLauncher)
        argv.insert(argv.begin(), {launcherPath(), "/dev/fd/" + std::to_string(fileno(launched.get()))});
    // args and envp hold bare pointers into argv and environment, so both must stay alive and
    // unchanged until the spawn returns.
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> environment = buildEnvironment();
    std::vector<char *> envp;
    for (const std::string &entry : environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    const uint64_t startNs = monotonicNs();
    if (spawnNs)
        *spawnNs = startNs;
    pid_t pid = 0;
    // The error number is the return value, not errno. A name without a slash is looked up in
    // PATH.
    const int spawned = posix_spawnp(&pid, args[0], &files.actions, nullptr, args.data(), envp.data());
    if (spawned != 0) {
        outcome.error = "cannot run " + argv_[0] + ": " + std::strerror(spawned);
        return outcome;
    }
    int status = 0;
    rusage usage{};
    // A caught signal can end wait4 with EINTR; without the retry, status would still be 0 and
    // read as exit code 0.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.wallUs = (monotonicNs() - startNs) / 1000;
    outcome.started = true;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.cpuUs = microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
    outcome.maxRssKiB = uint64_t(usage.ru_maxrss);
    // The figures of wait4 take in the launcher too, so a run without the launcher's two numbers
    // is marked as not started, and ok() is false even at exit code 0.
    if (viaLauncher && !readLaunchResult(launched.get(), &outcome.cpuUs, &outcome.maxRssKiB)) {
        outcome.started = false;
        outcome.error = "artnet-bench-launch reported nothing for " + argv_[0];
    }
    outcome.out = readAll(out.get());
    outcome.err = readAll(err.get());
    return outcome;
}

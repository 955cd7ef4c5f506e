// artnet-bench-launch RESULT PROGRAM [ARGS...]: runs PROGRAM as its child,
// waits for it and writes "CPU_US MAXRSS_KIB" of that child alone to the file
// RESULT; exits with the child's status (128 + signal when it was killed).
//
// Why a launcher: a program spawned straight from the benchmark shares the
// benchmark's memory until its exec, and Linux then carries that memory's
// high-water mark into the program's ru_maxrss. Started from this small
// process instead, the mark carried over is this process's, below any
// program measured.

#include <cerrno>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: artnet-bench-launch RESULT PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ);
    if (spawned != 0) {
        std::fprintf(stderr, "artnet-bench-launch: cannot run %s: error %d\n", argv[2], spawned);
        return 127;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return 127;
    }
    const long long cpuUs = (long long)usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec
        + (long long)usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec;
    std::FILE *result = std::fopen(argv[1], "w");
    if (!result)
        return 127;
    const bool written = std::fprintf(result, "%lld %ld\n", cpuUs, usage.ru_maxrss) > 0;
    if (std::fclose(result) != 0 || !written)
        return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

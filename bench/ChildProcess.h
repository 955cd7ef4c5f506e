#pragma once
// Runs one program as a child process and waits for it: exit status, what it
// printed, and what it cost (CPU time and peak resident memory from wait4).
// The child inherits this process's environment, changed as asked.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ChildProcess {
public:
    struct Outcome {
        bool started = false; // false: the program could not be run (error says why)
        std::string error;
        int exitCode = -1;    // -1 when it ended by a signal
        std::string out;      // standard output
        std::string err;      // standard error
        uint64_t cpuUs = 0;   // user plus system CPU time
        uint64_t maxRssKiB = 0; // peak resident memory (see setLauncher)
        uint64_t wallUs = 0;
        bool ok() const { return started && exitCode == 0; }
        // "exit 3: <last lines of standard error>", for messages.
        std::string failureText() const;
    };

    explicit ChildProcess(std::vector<std::string> argv);

    // Sets or removes a variable of the child's environment.
    void setEnv(const std::string &name, const std::string &value) { env_[name] = {value, false}; }
    void unsetEnv(const std::string &name) { env_[name] = {std::string(), true}; }

    // Starts the program and waits for it to end. spawnNs receives the
    // CLOCK_MONOTONIC time, in nanoseconds, just before the child was created.
    Outcome run(uint64_t *spawnNs = nullptr) const;

    // CLOCK_MONOTONIC in nanoseconds.
    static uint64_t monotonicNs();

    // Runs every later child through artnet-bench-launch at path, so that
    // cpuUs and maxRssKiB are the program's alone (see launch.cpp); empty:
    // straight from this process, where maxRssKiB starts from this
    // process's own resident set. Called before any run, from one thread.
    static void setLauncher(std::string path);

private:
    struct Change {
        std::string value;
        bool unset = false;
    };
    std::vector<std::string> buildEnvironment() const;

    std::vector<std::string> argv_;
    std::map<std::string, Change> env_;
};

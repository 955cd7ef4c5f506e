// Any bytes as a node description file (ARTNET_DFU_SIMULATE=FILE): the reader
// returns at least one node or throws DescriptionError; no other exception,
// crash or hang; no state or stats path it returns holds a NUL byte.

#include "simnode/NodeDescription.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

// One file per fuzzing process, written for each input and removed after it:
// the reader takes a path, as the environment variable gives it. In memory (/dev/shm) where
// there is such a folder: truncating a file on disk costs milliseconds.
const std::string &inputPath()
{
    static const std::string path = [] {
        std::error_code error;
        const std::filesystem::path shm("/dev/shm");
        const std::filesystem::path dir =
            std::filesystem::is_directory(shm, error) ? shm : std::filesystem::temp_directory_path();
        return (dir / ("artnet-fuzz-nodedescription-" + std::to_string(std::random_device{}()) + ".json")).string();
    }();
    return path;
}


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        std::ofstream out(inputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", inputPath().c_str());
            std::abort();
        }
    }
    try {
        const std::vector<simnode::NodeConfig> nodes = simnode::loadNodeDescriptions(inputPath());
        if (nodes.empty()) {
            std::fprintf(stderr, "invariant broken: a description read without error has nodes\n");
            std::abort();
        }
        // The system reads a path up to its first NUL: such a path would name
        // another file than the description does.
        for (const simnode::NodeConfig &node : nodes) {
            if (node.stateFile.find('\0') != std::string::npos || node.statsFile.find('\0') != std::string::npos) {
                std::fprintf(stderr, "invariant broken: a state or stats path holds a NUL byte\n");
                std::abort();
            }
        }
    } catch (const simnode::DescriptionError &) {
        // The expected refusal.
    } catch (const std::exception &e) {
        std::fprintf(stderr, "invariant broken: the reader threw something else: %s\n", e.what());
        std::abort();
    }
    std::error_code error;
    std::filesystem::remove(inputPath(), error);
    return 0;
}

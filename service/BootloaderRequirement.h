#pragma once

// Which bootloader a node must answer with before anything is written to it:
// either, Zemvar's own, or the chip's standard one.
enum class BootloaderRequirement { Any, Zemvar, Standard };

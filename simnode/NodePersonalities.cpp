// The personality presets: every device the node can pretend to be.
#include "simnode/NodeDescription.h"

namespace simnode {

namespace {

// Zemvar's own bootloader: the application area from the fourth sector on
// (the bootloader keeps the first three), and a read-only info page at the
// start of flash that holds the node's identity text.
NodeConfig zemvarNode()
{
    NodeConfig c;
    c.personality = "zemvar-node";
    c.bcdUSB = 0x0200;
    c.bcdDevice = 0x011A;
    c.manufacturer = "Zemvar";
    c.product = "Zemvar Artnet Node DFU";
    c.serial = "3276384A3034";
    c.identity = "Zemvar Artnet Node bootloader 2.3";
    c.identityAlternate = 1;
    c.transferSize = 1024;
    c.alternates = {
        "@Internal Flash  /0x0800C000/01*016Kg,01*064Kg,03*128Kg",
        "@Node Info  /0x08000000/01*001Ka",
    };
    c.clearStatus = ClearStatusMode::Stall;
    return c;
}

// The STM32F405/407 system memory bootloader, ROM version 2.2: the layout
// texts it reports, verbatim (two-space padding included).
NodeConfig stm32f4Rom()
{
    NodeConfig c;
    c.personality = "stm32f4-rom";
    c.bcdUSB = 0x0100;
    c.bcdDevice = 0x2200;
    c.manufacturer = "STMicroelectronics";
    c.product = "STM32  BOOTLOADER";
    c.serial = "206A37914D4B";
    c.transferSize = 2048;
    c.alternates = {
        "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
        "@Option Bytes  /0x1FFFC000/01*016 e",
        "@OTP Memory /0x1FFF7800/01*512 e,01*016 e",
        "@Device Feature/0xFFFF0000/01*004 e",
    };
    c.clearStatus = ClearStatusMode::Error;
    return c;
}

// ROM version 2.1 as found on the STM32F407 Discovery board: the same flash,
// the other regions typed 'g', and the first status after power-up reports
// dfuERROR/errFIRMWARE until a CLRSTATUS.
NodeConfig stm32f4Discovery()
{
    NodeConfig c = stm32f4Rom();
    c.personality = "stm32f4-discovery";
    c.bcdDevice = 0x2100;
    c.serial = "336B38643230";
    c.alternates = {
        "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
        "@Option Bytes  /0x1FFFC000/01*016 g",
        "@OTP Memory /0x1FFF7800/01*512 g,01*016 g",
        "@Device Feature/0xFFFF0000/01*004 g",
    };
    c.startInError = true;
    return c;
}

struct Preset {
    const char *name;
    NodeConfig (*make)();
};
const Preset presets[] = {
    {"zemvar-node", zemvarNode},
    {"stm32f4-rom", stm32f4Rom},
    {"stm32f4-discovery", stm32f4Discovery},
};

} // namespace

NodeConfig personality(const std::string &name)
{
    for (const Preset &preset : presets) {
        if (name == preset.name)
            return preset.make();
    }
    std::string known;
    for (const std::string &n : personalityNames())
        known += (known.empty() ? "" : ", ") + n;
    throw DescriptionError("personality", "unknown personality \"" + name + "\" (known: " + known + ")");
}

std::vector<std::string> personalityNames()
{
    std::vector<std::string> names;
    for (const Preset &preset : presets)
        names.push_back(preset.name);
    return names;
}

} // namespace simnode

// Reading node descriptions from JSON. Every value is checked before any
// node is built, so a wrong description yields an error and no nodes.
#include "simnode/NodeDescription.h"

#include "simnode/DfuDefinitions.h"
#include "simnode/NodeLayout.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace simnode {

// Turns one text, a personality name or the path of a JSON file, into a list of node
// configurations, or throws a DescriptionError at the first fault found. A file is parsed under a
// depth limit, then each element of its "nodes" array starts as a copy of a preset, and its keys
// are laid over that copy one by one. Small typed readers check single values and get the full
// key, such as "nodes[2].artnet.ip", so that an error names its place. Rules that span several
// keys run once a node's keys are applied, and rules that span nodes run last. No mutable state is
// shared; configurations travel by value or reference.
DescriptionError::DescriptionError(const std::string &key, const std::string &message)
    : std::runtime_error(key + ": " + message)
    , key_(key)
    , message_(message)
{
}

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The longest text a string descriptor carries: (255 - 2) / 2 UTF-16 units;
// limited in bytes of UTF-8, which never undercounts.
constexpr size_t MAX_DESCRIPTOR_TEXT = 126;
// The string indexes 4.. name the alternate settings; indexes are one byte.
constexpr size_t MAX_ALTERNATES = 252;

// How deep objects and arrays may nest in a description file; the deepest
// real one (a fault object inside the faults array of a node) is 4 levels.
constexpr int MAX_NESTING = 32;

std::string dump(const json &v)
{
    // Gives a value as compact JSON for an error message. A text of 41 bytes or more keeps its
    // first 37 plus three dots, so a large array given by mistake can't flood the message.
    std::string text = v.dump();
    return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

// An unsigned integer given as a JSON number or as a "0x..." / decimal text.
uint64_t readUnsigned(const json &v, const std::string &key, uint64_t min, uint64_t max)
{
    uint64_t value = 0;
    bool ok = false;
    // The parser stores an integer without a minus sign as unsigned. A negative number or one with
    // a fraction or exponent, such as 1.0, matches neither branch and leaves ok false.
    if (v.is_number_unsigned()) {
        value = v.get<uint64_t>();
        ok = true;
    } else if (v.is_string()) {
        const std::string s = v.get<std::string>();
        // The prefix counts only when something follows it. A bare "0x" is therefore read as
        // decimal, where the conversion stops after the "0" with used at 1 of 2 characters, and
        // the text is refused.
        const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        size_t used = 0;
        try {
            value = std::stoull(hex ? s.substr(2) : s, &used, hex ? 16 : 10);
            // The conversion stops quietly at the first character it can't use, so the used count
            // must cover the whole text: "0x1F" uses 2 of 4 - 2 characters and passes, "0x1G" uses
            // 1 and fails. The search for signs and spaces is needed as well, because stoull
            // accepts a leading minus and would turn "-1" into the largest 64-bit value. Text
            // without the prefix is decimal even with leading zeros: "010" is 10.
            ok = used == s.size() - (hex ? 2 : 0) && s.find_first_of("+- ") == std::string::npos;
        } catch (const std::exception &) {
            // Reached for a text without digits and for one beyond 64 bits. Both end in the same
            // range error below instead of an exception that carries no key.
            ok = false;
        }
    }
    // Callers narrow the result with a cast, so max has to fit the field they store into; this
    // comparison is what keeps those casts from losing bits.
    if (!ok || value < min || value > max) {
        throw DescriptionError(key, "expected a number from " + std::to_string(min) + " to "
                                        + std::to_string(max) + " (or a \"0x...\" text), got "
                                        + dump(v));
    }
    return value;
}

std::string readString(const json &v, const std::string &key, size_t maxLength = std::string::npos)
{
    if (!v.is_string())
        throw DescriptionError(key, "expected a text, got " + dump(v));
    std::string s = v.get<std::string>();
    // The limit counts bytes, not characters. The default, npos, is larger than a string can be,
    // so it means no limit.
    if (s.size() > maxLength)
        throw DescriptionError(key, "longer than " + std::to_string(maxLength) + " bytes");
    return s;
}

bool readBool(const json &v, const std::string &key)
{
    if (!v.is_boolean())
        throw DescriptionError(key, "expected true or false, got " + dump(v));
    return v.get<bool>();
}

// One row of a table that maps a text in the description to the value stored for it. The tables
// below are constant and their names are string literals, so the plain pointer stays valid.
template <typename T>
struct Choice {
    const char *name;
    T value;
};

template <typename T, size_t N>
T readChoice(const json &v, const std::string &key, const Choice<T> (&choices)[N])
{
    std::string names;
    // The list of accepted names grows while the search runs, so when no row matches it is
    // complete for the message, for example "erase", "write". The match is exact, including case,
    // and a value that isn't a text simply matches no row.
    for (const Choice<T> &c : choices) {
        if (v.is_string() && v.get<std::string>() == c.name)
            return c.value;
        names += std::string(names.empty() ? "\"" : ", \"") + c.name + "\"";
    }
    throw DescriptionError(key, "expected one of " + names + ", got " + dump(v));
}

// Has no "any", unlike the table for stuck, so a refusal must name the one operation it applies
// to.
const Choice<FaultOperation> refuseOps[] = {{"erase", FaultOperation::Erase}, {"write", FaultOperation::Write}};
const Choice<FaultOperation> stuckOps[] = {
    {"erase", FaultOperation::Erase}, {"write", FaultOperation::Write}, {"any", FaultOperation::Any}};
const Choice<TimingModel> timings[] = {{"stm32f405", TimingModel::Stm32f405}, {"none", TimingModel::None}};
const Choice<ClearStatusMode> clearModes[] = {{"error", ClearStatusMode::Error}, {"stall", ClearStatusMode::Stall}};
const Choice<EarlyRequestMode> earlyModes[] = {{"hold", EarlyRequestMode::Hold}, {"stall", EarlyRequestMode::Stall}};
// The description names the DFU state while the configuration keeps only a flag, true for a start
// in dfuERROR.
const Choice<bool> startStates[] = {{"dfuIDLE", false}, {"dfuERROR", true}};
const Choice<AddressCheck> addressChecks[] = {
    {"alternate", AddressCheck::SelectedAlternate}, {"device", AddressCheck::AnyAlternate}};
const Choice<BlockOffset> blockOffsets[] = {
    {"transferSize", BlockOffset::TransferSize}, {"requestLength", BlockOffset::RequestLength}};
const Choice<NodeMode> modes[] = {{"dfu", NodeMode::Dfu}, {"application", NodeMode::Application}};
const Choice<RuntimeStatus> runtimeStatuses[] = {{"appIDLE", RuntimeStatus::AppIdle}, {"stall", RuntimeStatus::Stall}};
// This table and the next have a single row because the fault takes no parameter. They exist to
// check the text.
const Choice<bool> detachFaults[] = {{"unanswered", true}};
const Choice<bool> resetFaults[] = {{"ignored", true}};

Fault readFault(const json &v, const std::string &key)
{
    if (!v.is_object() || v.empty())
        throw DescriptionError(key, "expected an object such as {\"stall\": 3}, got " + dump(v));
    const char *const kinds[] = {"refuse", "stall", "unplug", "stuck", "shortStatus", "corrupt", "detach", "reset"};
    Fault fault;
    int found = 0;
    // The position in kinds is cast straight to FaultKind, so the texts must stay in the order of
    // that enumeration: "stuck" at index 3 becomes FaultKind(3). A new kind needs its text in the
    // same place, a higher loop bound, a branch in the loop below and a mention in the message.
    for (int k = 0; k < 8; ++k) {
        if (v.contains(kinds[k])) {
            fault.kind = FaultKind(k);
            ++found;
        }
    }
    // An object such as {"stall": 3, "unplug": 5} gives found = 2 and is refused, as is one that
    // holds only "address". After this check fault.kind is the one kind present, which the key
    // loop relies on.
    if (found != 1)
        throw DescriptionError(key, "needs exactly one of refuse, stall, unplug, stuck, shortStatus, corrupt, "
                                    "detach, reset");
    const bool refuse = fault.kind == FaultKind::Refuse;
    for (const auto &item : v.items()) {
        const std::string sub = key + "." + item.key();
        const json &value = item.value();
        if (item.key() == "refuse") {
            fault.operation = readChoice(value, sub, refuseOps);
        } else if (item.key() == "stuck") {
            fault.operation = readChoice(value, sub, stuckOps);
        } else if (item.key() == "stall" || item.key() == "unplug" || item.key() == "shortStatus") {
            // The count starts at 1; a 0 is an error, not a way to switch the fault off.
            fault.count = readUnsigned(value, sub, 1, UINT64_MAX);
        } else if (item.key() == "detach") {
            // Called for its check alone; the returned flag is dropped because the kind already
            // says everything. The same holds for "reset".
            readChoice(value, sub, detachFaults);
        } else if (item.key() == "reset") {
            readChoice(value, sub, resetFaults);
        } else if (item.key() == "corrupt" || (refuse && item.key() == "address")) {
            // An address goes with "corrupt" as its own value and with "refuse" as a second key.
            // With another kind, "address" falls through to the last branch and is refused there.
            fault.address = uint32_t(readUnsigned(value, sub, 0, UINT32_MAX));
        } else if (refuse && item.key() == "status") {
            // The name is translated directly into fault.status. OK is a known status name too,
            // but it is refused here because a refusal has to report an error.
            if (!statusFromName(readString(value, sub), &fault.status) || fault.status == OK)
                throw DescriptionError(sub, "expected a DFU error status name such as \"errWRITE\", got " + dump(value));
        } else {
            throw DescriptionError(sub, "not a key of this fault");
        }
    }
    // Only the address is compulsory beside "refuse". Without a "status" key the fault keeps the
    // status it was constructed with.
    if (refuse && !v.contains("address"))
        throw DescriptionError(key + ".address", "missing (the address whose erase or write is refused)");
    return fault;
}

std::string resolvePath(const json &v, const std::string &key, const fs::path &baseDir)
{
    const std::string name = readString(v, key);
    // The operating system reads a name up to its first NUL: "a.state\u0000x"
    // would save into (and the start-up probe truncate) a.state itself.
    if (name.find('\0') != std::string::npos)
        throw DescriptionError(key, "a file name may not hold a NUL byte");
    const fs::path path(name);
    if (path.empty())
        throw DescriptionError(key, "empty file name");
    // A relative name is taken from the folder of the description file, an absolute one stays as
    // it is. Normalizing makes "logs/../a.state" and "a.state" the same text, which checkDistinct
    // needs since it compares file names as strings. This works on the text alone: the disk isn't
    // consulted and symbolic links aren't resolved.
    return (path.is_absolute() || baseDir.empty() ? path : baseDir / path).lexically_normal().string();
}

double readRealtime(const json &v, const std::string &key)
{
    // The type test must come first: get<double>() on a text would throw the JSON library's own
    // exception, which carries no key. The conditions after it run only for numbers.
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0 || v.get<double>() > 1000)
        throw DescriptionError(key, "expected a scale from 0 to 1000, got " + dump(v));
    return v.get<double>();
}

// Seconds of real time, up to a day.
double readSeconds(const json &v, const std::string &key)
{
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0 || v.get<double>() > 86400)
        throw DescriptionError(key, "expected seconds from 0 to 86400, got " + dump(v));
    return v.get<double>();
}

std::vector<std::string> readAlternates(const json &v, const std::string &key)
{
    if (!v.is_array() || v.empty() || v.size() > MAX_ALTERNATES)
        throw DescriptionError(key, "expected an array of 1 to " + std::to_string(MAX_ALTERNATES) + " texts");
    std::vector<std::string> texts;
    // Each element is checked under its own key, such as "alternates[2]", so the message points at
    // the text that is wrong.
    for (size_t i = 0; i < v.size(); ++i)
        texts.push_back(readString(v[i], key + "[" + std::to_string(i) + "]", MAX_DESCRIPTOR_TEXT));
    return texts;
}

std::vector<Fault> readFaults(const json &v, const std::string &key)
{
    if (!v.is_array())
        throw DescriptionError(key, "expected an array of fault objects, got " + dump(v));
    std::vector<Fault> faults;
    for (size_t i = 0; i < v.size(); ++i)
        faults.push_back(readFault(v[i], key + "[" + std::to_string(i) + "]"));
    return faults;
}

// The longest change of mode a description may ask for: a minute.
constexpr uint64_t MAX_ENUMERATION_MS = 60000;

ApplicationConfig readApplication(const json &v, const std::string &key, ApplicationConfig a)
{
    if (!v.is_object())
        throw DescriptionError(key, "expected an object such as {\"usb\": true}, got " + dump(v));
    // The parameter a arrives as a copy of the settings the node already has and goes back with
    // the named keys replaced. A description that gives only "serial" therefore keeps the preset's
    // other application settings.
    for (const auto &item : v.items()) {
        const std::string sub = key + "." + item.key();
        const std::string &name = item.key();
        const json &value = item.value();
        if (name == "usb") a.usb = readBool(value, sub);
        else if (name == "runtimeDfu") a.runtimeDfu = readBool(value, sub);
        else if (name == "productId") a.productId = uint16_t(readUnsigned(value, sub, 0, 0xFFFF));
        else if (name == "serial") a.serial = readString(value, sub, MAX_DESCRIPTOR_TEXT);
        else if (name == "runtimeStatus") a.runtimeStatus = readChoice(value, sub, runtimeStatuses);
        else if (name == "enumerationMs") a.enumerationMs = uint32_t(readUnsigned(value, sub, 0, MAX_ENUMERATION_MS));
        else throw DescriptionError(sub, "unknown key");
    }
    return a;
}

const Choice<ArtnetMalformation> malformations[] = {{"id", ArtnetMalformation::Id},
                                                    {"opCode", ArtnetMalformation::OpCode}};

// "a.b.c.d" as a number, a first.
uint32_t readIpv4(const json &v, const std::string &key)
{
    // A value that isn't a text becomes an empty one, which fails the scan below, so both cases
    // share one error message.
    const std::string text = v.is_string() ? v.get<std::string>() : std::string();
    unsigned parts[4] = {};
    char end = 0;
    const bool ok = std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                                &end) == 4
        && text.find_first_of("+- ") == std::string::npos;
    if (!ok || parts[0] > 255 || parts[1] > 255 || parts[2] > 255 || parts[3] > 255 || parts[0] == 0)
        throw DescriptionError(key, "expected an IPv4 address such as \"2.0.0.10\", got " + dump(v));
    return parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
}

std::array<uint8_t, 6> readMac(const json &v, const std::string &key)
{
    const std::string text = v.is_string() ? v.get<std::string>() : std::string();
    std::array<uint8_t, 6> mac{};
    // Six pairs of digits and five separators make 17 characters. With another length the loop
    // body never runs, so its fixed positions stay inside the text.
    bool ok = text.size() == 17;
    for (size_t i = 0; ok && i < 6; ++i) {
        // Pair i starts at i * 3: for i = 1 that is position 3, with its colon at position 5. The
        // last pair has no colon after it. Both characters are tested as hex digits before stoul
        // runs, so it can neither throw nor accept a sign or space.
        const std::string part = text.substr(i * 3, 2);
        ok = std::isxdigit(static_cast<unsigned char>(part[0])) && std::isxdigit(static_cast<unsigned char>(part[1]))
            && (i == 5 || text[i * 3 + 2] == ':');
        if (ok)
            mac[i] = uint8_t(std::stoul(part, nullptr, 16));
    }
    if (!ok)
        throw DescriptionError(key, "expected a MAC address such as \"02:5a:00:00:00:0a\", got " + dump(v));
    return mac;
}

void applyArtnetKey(ArtnetConfig &a, const std::string &name, const json &v, const std::string &key)
{
    if (name == "ip") a.ip = readIpv4(v, key);
    else if (name == "mac") a.mac = readMac(v, key);
    else if (name == "shortName") a.shortName = readString(v, key, 17);
    else if (name == "longName") a.longName = readString(v, key, 63);
    else if (name == "nodeReport") a.nodeReport = readString(v, key, 63);
    else if (name == "oem") a.oem = uint16_t(readUnsigned(v, key, 0, 0xFFFF));
    else if (name == "esta") a.esta = uint16_t(readUnsigned(v, key, 0, 0xFFFF));
    else if (name == "firmwareVersion") a.firmwareVersion = uint16_t(readUnsigned(v, key, 0, 0xFFFF));
    else if (name == "versionAt") {
        // The upper limit leaves room for the second byte, whose address must fit 32 bits too. The
        // separate flag is needed because 0 is an accepted address and can't stand for "not
        // given"; checkVersionAt looks at the flag.
        a.versionAt = uint32_t(readUnsigned(v, key, 0, UINT32_MAX - 1));
        a.hasVersionAt = true;
    }
    else if (name == "bootedFromRom") a.bootedFromRom = readBool(v, key);
    else if (name == "silent") a.silent = readBool(v, key);
    else if (name == "delay") a.delaySeconds = readSeconds(v, key);
    else if (name == "replyLength") a.replyLength = size_t(readUnsigned(v, key, 1, 239));
    else if (name == "malformed") a.malformed = readChoice(v, key, malformations);
    else if (name == "bindIndexes") a.bindIndexes = unsigned(readUnsigned(v, key, 1, 255));
    else throw DescriptionError(key, "unknown key");
}

ArtnetConfig readArtnet(const json &v, const std::string &key)
{
    if (!v.is_object())
        throw DescriptionError(key, "expected an object with \"ip\" and \"mac\", got " + dump(v));
    // Starts from a fresh configuration, not from the node's present one as readApplication does,
    // so an "artnet" object replaces earlier settings as a whole. Its mere presence enables the
    // feature.
    ArtnetConfig a;
    a.enabled = true;
    for (const auto &item : v.items())
        applyArtnetKey(a, item.key(), item.value(), key + "." + item.key());
    // Tested after the keys are applied, so a misspelt "ip" is reported as an unknown key and not
    // as a missing one.
    for (const char *required : {"ip", "mac"}) {
        if (!v.contains(required))
            throw DescriptionError(key + "." + required, "missing");
    }
    return a;
}

// versionAt must name two bytes of the node's memory.
void checkVersionAt(const NodeConfig &c, const std::string &prefix)
{
    if (!c.artnet.hasVersionAt)
        return;
    // Searches the regions of every alternate setting and returns at the first that holds both
    // bytes; reaching the end of the loops means there is none.
    for (const std::string &text : c.alternates) {
        const NodeLayout layout = NodeLayout::parse(text);
        for (const MemorySegment &segment : layout.segments()) {
            // The sum is formed in 64 bits so that it can't wrap near the top of the address
            // space. For a region from 0x08000000 with end() at 0x08004000, 0x08003FFE is the last
            // address accepted. Two bytes that straddle neighbouring regions are refused, since
            // one region must hold both.
            if (c.artnet.versionAt >= segment.address && uint64_t(c.artnet.versionAt) + 2 <= segment.end())
                return;
        }
    }
    throw DescriptionError(prefix + "artnet.versionAt", "not two bytes inside one region of the node's memory");
}

// One setting other than the personality, applied over the preset.
void applyKey(NodeConfig &c, const std::string &name, const json &v, const std::string &key,
              const fs::path &baseDir)
{
    // The JSON library hands keys over in sorted order, not in file order, so no branch may depend
    // on another key having been applied. That is why "identityAlternate" is only held below
    // MAX_ALTERNATES here and compared with the real number of alternates later, in checkIdentity.
    // A name that matches no branch is an error, so a typing mistake can't pass unnoticed.
    if (name == "serial") c.serial = readString(v, key, MAX_DESCRIPTOR_TEXT);
    else if (name == "identity") c.identity = readString(v, key);
    else if (name == "identityAlternate") c.identityAlternate = int(readUnsigned(v, key, 0, MAX_ALTERNATES - 1));
    else if (name == "bcdDevice") c.bcdDevice = uint16_t(readUnsigned(v, key, 0, 0xFFFF));
    else if (name == "bcdUSB") c.bcdUSB = uint16_t(readUnsigned(v, key, 0, 0xFFFF));
    else if (name == "vendorId") c.vendorId = uint16_t(readUnsigned(v, key, 0, 0xFFFF));
    else if (name == "productId") c.productId = uint16_t(readUnsigned(v, key, 0, 0xFFFF));
    else if (name == "manufacturer") c.manufacturer = readString(v, key, MAX_DESCRIPTOR_TEXT);
    else if (name == "product") c.product = readString(v, key, MAX_DESCRIPTOR_TEXT);
    else if (name == "transferSize") c.transferSize = uint16_t(readUnsigned(v, key, 1, 0xFFFF));
    else if (name == "attributes") c.dfuAttributes = uint8_t(readUnsigned(v, key, 0, 0xFF));
    else if (name == "detachTimeout") c.detachTimeoutMs = uint16_t(readUnsigned(v, key, 0, 0xFFFF));
    else if (name == "alternates") c.alternates = readAlternates(v, key);
    else if (name == "state") c.stateFile = resolvePath(v, key, baseDir);
    else if (name == "stats") c.statsFile = resolvePath(v, key, baseDir);
    else if (name == "timing") c.timing = readChoice(v, key, timings);
    else if (name == "realtime") c.realtime = readRealtime(v, key);
    else if (name == "faults") c.faults = readFaults(v, key);
    else if (name == "clearStatus") c.clearStatus = readChoice(v, key, clearModes);
    else if (name == "earlyStatus") c.earlyRequest = readChoice(v, key, earlyModes);
    else if (name == "startState") c.startInError = readChoice(v, key, startStates);
    else if (name == "addressCheck") c.addressCheck = readChoice(v, key, addressChecks);
    else if (name == "blockOffset") c.blockOffset = readChoice(v, key, blockOffsets);
    else if (name == "setAddressBusy") c.setAddressBusy = readBool(v, key);
    else if (name == "interfaceProtocol") c.interfaceProtocol = uint8_t(readUnsigned(v, key, 0, 0xFF));
    else if (name == "arrive") c.arriveSeconds = readSeconds(v, key);
    else if (name == "leave") c.leaveSeconds = readSeconds(v, key);
    else if (name == "mode") c.mode = readChoice(v, key, modes);
    else if (name == "application") c.application = readApplication(v, key, c.application);
    else if (name == "boot0") c.boot0 = readBool(v, key);
    else if (name == "artnet") c.artnet = readArtnet(v, key);
    else throw DescriptionError(key, "unknown key");
}

// The identity must land in memory that exists and fit with its terminator.
void checkIdentity(const NodeConfig &c, const std::string &prefix)
{
    if (c.identity.empty())
        return;
    // A negative identityAlternate means that neither the preset nor the description chose a
    // place, so the blame falls on "identity". Otherwise the index itself is at fault in the next
    // checks.
    const std::string key = prefix + (c.identityAlternate < 0 ? "identity" : "identityAlternate");
    if (c.identityAlternate < 0)
        throw DescriptionError(key, "personality \"" + c.personality + "\" has no identity area; set identityAlternate");
    // This must precede the parse, which indexes the list. In the same way hasMemory() is tested
    // before front() is taken from the segments.
    if (size_t(c.identityAlternate) >= c.alternates.size())
        throw DescriptionError(key, "no alternate setting " + std::to_string(c.identityAlternate));
    const NodeLayout layout = NodeLayout::parse(c.alternates[size_t(c.identityAlternate)]);
    if (!layout.hasMemory())
        throw DescriptionError(key, "alternate setting " + std::to_string(c.identityAlternate) + " has no memory");
    const MemorySegment &first = layout.segments().front();
    // Only the first region counts as the identity area, and the + 1 is the terminator: 4 sectors
    // of 16 bytes hold an identity of up to 63 bytes. The product is formed in 64 bits.
    if (c.identity.size() + 1 > uint64_t(first.count) * first.sectorSize)
        throw DescriptionError(prefix + "identity", "does not fit the identity area");
}

std::string serialPlus(const std::string &serial, size_t offset)
{
    unsigned long long value = 0;
    try {
        // A serial that doesn't start as a hexadecimal number, or whose value exceeds 64 bits,
        // makes this throw and gets a suffix instead: "node" with offset 2 becomes "node-2".
        value = std::stoull(serial, nullptr, 16);
    } catch (const std::exception &) {
        return serial + "-" + std::to_string(offset);
    }
    char text[32];
    // The width is the length of the old serial, which keeps leading zeros: "00FF" with offset 1
    // becomes "0100". It is a minimum, so "FF" grows to "100".
    std::snprintf(text, sizeof text, "%0*llX", int(serial.size()), value + offset);
    return text;
}

NodeConfig readNode(const json &v, size_t index, const fs::path &baseDir)
{
    const std::string prefix = "nodes[" + std::to_string(index) + "].";
    if (!v.is_object())
        throw DescriptionError(prefix.substr(0, prefix.size() - 1), "expected an object, got " + dump(v));
    NodeConfig c;
    try {
        // The preset fills the entire configuration, so it has to come before the serial and the
        // other keys. The contains() test guards the lookup, because v is const and indexing a
        // const object by an absent key is undefined.
        c = personality(v.contains("personality") ? readString(v["personality"], prefix + "personality")
                                                  : "zemvar-node");
    } catch (const DescriptionError &e) {
        // An error from readString already carries the full key and passes through unchanged. One
        // keyed plainly "personality" is thrown again with the node's prefix, so the user sees
        // which node it concerns.
        if (e.key() != "personality")
            throw;
        throw DescriptionError(prefix + "personality", e.message());
    }
    // Nodes of one file that keep their preset serial still differ.
    if (!v.contains("serial"))
        c.serial = serialPlus(c.serial, index);
    // "personality" is skipped because it has been used above and applyKey would reject it as
    // unknown.
    for (const auto &item : v.items()) {
        if (item.key() != "personality")
            applyKey(c, item.key(), item.value(), prefix + item.key(), baseDir);
    }
    // These checks combine several settings, so they wait until the loop has applied the last key.
    // They also cover values that came from the preset.
    checkIdentity(c, prefix);
    checkVersionAt(c, prefix);
    // readSeconds never yields a negative number, so one here means that no leave time was given.
    // Equal times are refused as well: arrive 5 with leave 5 would give the node no time on the
    // bus.
    if (c.leaveSeconds >= 0 && c.leaveSeconds <= c.arriveSeconds)
        throw DescriptionError(prefix + "leave", "must be later than arrive");
    return c;
}

// Two nodes must not answer to the same serial or share a file. A serial
// may come again on a node that arrives later than every earlier node with
// it: the same node plugged in again.
void checkDistinct(const std::vector<NodeConfig> &nodes)
{
    std::map<std::string, double> lastArrival; // by serial
    std::set<std::string> files;
    std::set<uint32_t> addresses;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const std::string prefix = "nodes[" + std::to_string(i) + "].";
        // Addresses of nodes without Art-Net are neither compared nor recorded. insert() reports
        // in .second whether the address was new.
        if (nodes[i].artnet.enabled && !addresses.insert(nodes[i].artnet.ip).second)
            throw DescriptionError(prefix + "artnet.ip", "is used by an earlier node");
        const auto earlier = lastArrival.find(nodes[i].serial);
        // Comparing with the latest entry is enough: a repeat is accepted only if it arrives
        // later, so the stored time is the highest so far for that serial. Arrivals of 0 and 10
        // pass in this order, and a third node at 5 is then refused.
        if (earlier != lastArrival.end() && nodes[i].arriveSeconds <= earlier->second)
            throw DescriptionError(prefix + "serial", "\"" + nodes[i].serial + "\" is used by an earlier node "
                                   "(a node plugged in again needs a later \"arrive\")");
        lastArrival[nodes[i].serial] = nodes[i].arriveSeconds;
        // State and statistics files share one set, so a node can't use one file for both purposes
        // either. An empty name means no file and may repeat.
        for (const auto &[name, file] : {std::pair<const char *, std::string>("state", nodes[i].stateFile),
                                         std::pair<const char *, std::string>("stats", nodes[i].statsFile)}) {
            if (!file.empty() && !files.insert(file).second)
                throw DescriptionError(prefix + name, "\"" + file + "\" is used by an earlier node");
        }
    }
}

std::vector<NodeConfig> loadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A misspelt personality name also ends up here, since the caller passes on whatever
        // matches no preset; hence the message names both possibilities.
        throw DescriptionError(path, "neither a personality name nor a readable description file");
    }
    // A description is a few levels deep; a deeper one is refused while it is
    // read, before anything walks it recursively (printing a value in an
    // error message does) and runs out of stack.
    const json::parser_callback_t depthLimit = [&path](int depth, json::parse_event_t, json &) {
        // DescriptionError isn't a json::exception, so it passes the handler around the parse and
        // keeps its own message. Returning true tells the parser to keep the value.
        if (depth > MAX_NESTING)
            throw DescriptionError(path, "nested deeper than " + std::to_string(MAX_NESTING) + " levels");
        return true;
    };
    json doc;
    try {
        doc = json::parse(in, depthLimit);
    } catch (const json::exception &e) {
        throw DescriptionError(path, std::string("not valid JSON: ") + e.what());
    }
    if (!doc.is_object())
        throw DescriptionError(path, "expected an object with a \"nodes\" array");
    // Runs before the test for "nodes", so a file that says "node" hears about the unknown key and
    // not about a missing array.
    for (const auto &item : doc.items()) {
        if (item.key() != "nodes")
            throw DescriptionError(item.key(), "unknown key (the file holds only \"nodes\")");
    }
    // The order matters: doc isn't const, and indexing it by an absent key would insert a null
    // entry.
    if (!doc.contains("nodes") || !doc["nodes"].is_array() || doc["nodes"].empty())
        throw DescriptionError("nodes", "expected an array of at least one node");
    // Empty when the path has no folder part; resolvePath then leaves relative names as they are,
    // to be taken from the working directory.
    const fs::path baseDir = fs::path(path).parent_path();
    std::vector<NodeConfig> nodes;
    for (size_t i = 0; i < doc["nodes"].size(); ++i)
        nodes.push_back(readNode(doc["nodes"][i], i, baseDir));
    // Needs the complete list, with preset serials already made different and file names
    // normalized by readNode.
    checkDistinct(nodes);
    return nodes;
}

} // namespace

std::vector<NodeConfig> loadNodeDescriptions(const std::string &value)
{
    if (value.empty())
        throw DescriptionError(SIMULATE_VARIABLE, "empty; expected a personality name or a description file");
    // Preset names win over files: a description file called exactly like a personality is reached
    // only by another spelling of its path, such as "./" in front. A preset chosen this way is
    // returned as one node with its own serial, without the checks applied to file entries.
    for (const std::string &name : personalityNames()) {
        if (value == name)
            return {personality(name)};
    }
    return loadFile(value);
}

} // namespace simnode

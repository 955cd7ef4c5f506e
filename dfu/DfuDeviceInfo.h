#pragma once

#include <QString>

// One DFU interface found by discovery.
struct DfuDeviceInfo {
    // What discovery records for a text it could not read.
    static constexpr const char *PATH_ERROR = "error retrieving path";
    static constexpr const char *PROPERTY_ERROR = "error retrieving prop";

    // The interface path that opens it; "error retrieving path" when the path
    // could not be read (it is still listed, and an open of it fails).
    QString path;
    // The device's description (its product string); "error retrieving prop"
    // when it could not be read or does not fit the description buffer.
    QString description;
    // The device's USB serial-number string; empty when it has none or it
    // could not be read. Lets tools tell several nodes apart.
    QString serial;
    // Where two ways to a node exist (Windows): "libusb", "STDFU.dll" or
    // "none"; empty where there is one way only.
    QString route;
    // Route "none": the kernel service bound to the node (empty when
    // unknown), and why neither way reaches it, with the ways out.
    QString driver;
    QString problem;
};

#pragma once
// The usable content of a DfuSe firmware file: the one image element it carries.

#include <QByteArray>
#include <QtGlobal>

struct DfuImage {
    quint32 address = 0; // flash address of the first image byte (dwElementAddress)
    quint32 size = 0;    // byte count the file states (dwElementSize), kept as stored
    QByteArray data;     // the image bytes: size of them from a file the reader accepted
};

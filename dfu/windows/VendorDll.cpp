/*
 * Turns an optional user path into a loaded DLL with a filled function table, or into a text
 * saying why that failed. loadVendorDll settles one full path, loads it, ties the module's
 * lifetime to the table and then resolves the functions by name. A failed load goes through
 * loadProblem, which needs the error code taken straight after the load call. A missing required
 * function undoes the load, so the table is either complete or empty.
 */
#include "dfu/windows/VendorDll.h"

#include <QDir>
#include <QFileInfo>
#include <iterator>
#include <string>

#include <windows.h>

namespace {

constexpr const wchar_t *DLL_NAME = L"STDFU.dll";

// The program's own folder; from the module, so that it holds also before
// (or without) a Qt application object.
QString programFolder()
{
    wchar_t buffer[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    // A path that does not fit makes the call return the buffer's size, so a length equal to it
    // means a truncated path, which is rejected like a failure (0).
    if (length == 0 || length >= std::size(buffer))
        return QString();
    return QFileInfo(QString::fromWCharArray(buffer, int(length))).absolutePath();
}

QString windowsMessage(DWORD error)
{
    // With ALLOCATE_BUFFER the call stores a pointer to its own buffer here, hence the cast below;
    // it stays null on failure, which LocalFree accepts.
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    // The system text is inserted last, so a percent sign in it is not taken for a placeholder.
    return message.isEmpty() ? QStringLiteral("Windows error %1").arg(error)
                             : QStringLiteral("Windows error %1: %2").arg(error).arg(message);
}

// Why LoadLibraryExW failed for path, in words.
QString loadProblem(const QString &path, DWORD error)
{
    const QString shown = QDir::toNativeSeparators(path);
    // Windows gives the same error for a missing file and for a missing dependency; only the look
    // at the disk tells them apart, so this test comes first.
    if (error == ERROR_MOD_NOT_FOUND && !QFileInfo(path).isFile())
        return QStringLiteral("%1 was not found").arg(shown);
    if (error == ERROR_MOD_NOT_FOUND)
        return QStringLiteral("%1 is there, but a DLL it needs is missing: put the companion DLL that ships "
                              "with STDFU.dll (STTubeDevice30.dll) in the same folder")
            .arg(shown);
    if (error == ERROR_BAD_EXE_FORMAT)
        return QStringLiteral("%1 is not a 64-bit DLL: this 64-bit program cannot load a 32-bit STDFU.dll "
                              "(such as the one in DfuSe's own folder); use the chip maker's 64-bit STDFU.dll "
                              "with its companion DLL")
            .arg(shown);
    return QStringLiteral("%1 could not be loaded (%2)").arg(shown, windowsMessage(error));
}

template <typename Function>
bool resolve(HMODULE module, const char *name, Function *out, QString *missing)
{
    *out = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    // Only the first failure is recorded: later ones find the text filled and leave it.
    if (!*out && missing->isEmpty())
        *missing = QString::fromLatin1(name);
    return *out != nullptr;
}

// The ten functions by name (and ABORT when there); the first one missing
// in *missing.
void resolveAll(HMODULE module, StdfuFunctions &f, QString *missing)
{
    resolve(module, "STDFU_Open", &f.open, missing);
    resolve(module, "STDFU_GetDeviceDescriptor", &f.getDeviceDescriptor, missing);
    resolve(module, "STDFU_GetDFUDescriptor", &f.getDfuDescriptor, missing);
    resolve(module, "STDFU_GetInterfaceDescriptor", &f.getInterfaceDescriptor, missing);
    resolve(module, "STDFU_GetStringDescriptor", &f.getStringDescriptor, missing);
    resolve(module, "STDFU_SelectCurrentConfiguration", &f.selectCurrentConfiguration, missing);
    resolve(module, "STDFU_Dnload", &f.dnload, missing);
    resolve(module, "STDFU_Upload", &f.upload, missing);
    resolve(module, "STDFU_Getstatus", &f.getstatus, missing);
    resolve(module, "STDFU_Clrstatus", &f.clrstatus, missing);
    // A name of its own, so that a DLL without this function still loads; f.abort is then null and
    // must be tested before use.
    QString optional;
    resolve(module, "STDFU_Abort", &f.abort, &optional);
}

} // namespace

VendorDllLoad loadVendorDll(const QString &named)
{
    VendorDllLoad load;
    if (named.isEmpty()) {
        const QString folder = programFolder();
        if (folder.isEmpty())
            return load;
        load.path = QDir(folder).filePath(QString::fromWCharArray(DLL_NAME));
    } else {
        const QFileInfo info(named);
        // A folder gets the DLL's name added, so C:/tools becomes C:/tools/STDFU.dll; a path that
        // is no existing folder is taken as the file itself.
        load.path = info.isDir() ? QDir(info.absoluteFilePath()).filePath(QString::fromWCharArray(DLL_NAME))
                                 : info.absoluteFilePath();
    }
    // A full path: the search flags below require one.
    const std::wstring file = QDir::toNativeSeparators(load.path).toStdWString();
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module) {
        load.problem = loadProblem(load.path, GetLastError());
        return load;
    }
    // The function pointers are valid only while the module stays loaded: the last copy of this
    // pointer to go unloads it.
    load.functions.module = std::shared_ptr<void>(module, [](void *m) { FreeLibrary(static_cast<HMODULE>(m)); });
    QString missing;
    resolveAll(module, load.functions, &missing);
    if (!missing.isEmpty()) {
        load.problem = QStringLiteral("%1 has no function %2: it is not the chip maker's DFU library, or a "
                                      "version this program cannot use")
                           .arg(QDir::toNativeSeparators(load.path), missing);
        // Drops the pointers already resolved together with the module's only reference, which
        // unloads the DLL; path and problem stay for the caller.
        load.functions = StdfuFunctions();
        return load;
    }
    load.loaded = true;
    return load;
}

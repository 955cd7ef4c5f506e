#pragma once
// Where the tests find their data: the repository's own tests/data/, and the
// optional folder of real third-party DFU files beside the clone, which only
// some set-ups (CI) have. Qt Core only; the macros need <QTest> where used.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace testdata {

// A file of tests/data/ in the source tree.
inline QString path(const QString &name)
{
    return QStringLiteral(ARTNET_TEST_DATA_DIR "/") + name;
}

// The memory-layout texts that real devices report (first column of
// tests/data/layouts.tsv, whose first line names the columns). Empty when the
// file cannot be read.
inline QStringList layoutTexts()
{
    QFile file(path(QStringLiteral("layouts.tsv")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList texts;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        if (!lines.at(i).isEmpty())
            texts << QString::fromUtf8(lines.at(i).split('\t').first());
    }
    return texts;
}

// The folder of real DFU files and their README beside the clone
// (../shared/corpus), or an empty text when it is not there.
inline QString sharedCorpusDir()
{
    const QString dir = QStringLiteral(ARTNET_SHARED_DIR "/corpus");
    return QDir(dir + QStringLiteral("/dfu")).exists() ? dir : QString();
}

} // namespace testdata

// In a _data function: skips the test function, with one line saying so, when
// the real DFU files are not beside the clone.
#define ARTNET_SKIP_WITHOUT_SHARED_CORPUS()                                                         \
    do {                                                                                            \
        if (testdata::sharedCorpusDir().isEmpty())                                                  \
            QSKIP("the real DFU files of ../shared/corpus are not beside this clone");             \
    } while (false)

// First in a data-driven test function whose rows come from a file: a table
// without rows fails this one case with a message, where QFETCH would abort
// the whole program.
#define ARTNET_REQUIRE_DATA_ROW()                                                                   \
    do {                                                                                            \
        if (!QTest::currentDataTag())                                                               \
            QFAIL("the data table found no rows");                                                  \
    } while (false)

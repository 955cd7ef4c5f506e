// artnet-updater --help and --version print and end without a window: they
// must work where no display is, as for help2man at build time.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class AppOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void printsWithoutOpeningTheWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected"); // the start of standard output
        QTest::newRow("--help") << QStringList{"--help"} << QStringLiteral("Usage: artnet-updater [options]\n");
        QTest::newRow("-h") << QStringList{"-h"} << QStringLiteral("Usage: artnet-updater [options]\n");
        QTest::newRow("--help after Qt's options")
            << QStringList{"-style", "fusion", "--help"} << QStringLiteral("Usage: artnet-updater [options]\n");
        QTest::newRow("--version") << QStringList{"--version"}
                                   << QStringLiteral("artnet-updater " ARTNET_VERSION "\n");
    }

    void printsWithoutOpeningTheWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        // No display to open a window on: a program that tried would fail
        // (Linux) or show a window and never end (the time-out catches it).
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(name));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QStringLiteral(ARTNET_UPDATER_FROM_TEST),
                      arguments);
        QVERIFY2(program.waitForFinished(30000), "the program did not end");
        // A Windows console program ends its lines with CR LF.
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput()).replace(QLatin1String("\r\n"),
                                                                                            QLatin1String("\n"));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(out.startsWith(expected), qPrintable(out));
        QVERIFY2(out.endsWith(QLatin1Char('\n')), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(AppOptionsTest)
#include "tst_app_options.moc"

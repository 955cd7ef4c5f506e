#include "ui/ArtnetUpdater.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ArtnetUpdater window;
    window.show();
    return app.exec();
}

// Program entry: the application object, the main window, the message loop.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QString::fromUtf8("Снедарь"));
    window.show();
    return app.exec();
}

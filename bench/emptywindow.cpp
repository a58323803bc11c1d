// The floor of lanyao's start-up: an empty window of the main window's size, ended the same way
// once it has been painted (lanyao-bench's first-frame probe). With --text it shows one line of Chinese as well, which tells how much
// of lanyao's start-up the Chinese font alone costs.

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(597, 415);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        QFont font(QStringLiteral(u"Noto Sans CJK SC"));
        font.setPointSizeF(10.5);
        window.setFont(font);
        auto *label = new QLabel(QStringLiteral(u"我已经准备好了,请你插入狗!"), &window);
        label->move(16, 16);
    }
    window.show();
    return app.exec();
}

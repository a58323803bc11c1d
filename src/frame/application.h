#pragma once

#include <QApplication>

namespace frame {

class MessageService;

// The program's version, and whether its login dialog carries the development secret.
QString versionText();

// The one place where an error that no command trapped ends up: it is reported with its number
// and description, and the program ends, instead of a silent crash.
class Application final : public QApplication
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Application)

public:
    Application(int &argc, char **argv, MessageService &messages);

    bool notify(QObject *receiver, QEvent *event) override;

private:
    void reportFatal(const QString &text);

    MessageService &m_messages;
};

} // namespace frame

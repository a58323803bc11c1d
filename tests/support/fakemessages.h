#pragma once

#include "frame/messageservice.h"

#include <QList>

// Answers message boxes without a modal loop and remembers what was shown.
class FakeMessages final : public frame::MessageService
{
public:
    frame::MessageAnswer show(QWidget *parent, const frame::Message &message) override;

    QList<frame::Message> shown;
    // Answers given in turn; once used up, every question is answered with OK.
    QList<frame::MessageAnswer> answers;
};

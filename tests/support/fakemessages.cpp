#include "fakemessages.h"

frame::MessageAnswer FakeMessages::show(QWidget *, const frame::Message &message)
{
    shown.append(message);
    return answers.isEmpty() ? frame::MessageAnswer::Ok : answers.takeFirst();
}

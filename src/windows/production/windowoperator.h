/*
 * Implements production::Operator over frame::MessageService. It keeps a reference to the service
 * and a parent widget for its boxes, so the service must outlive the object.
 */
#pragma once

#include "production/operator.h"

class QWidget;

namespace frame {
class MessageService;
}

// Production's questions and notices as the production window's message boxes.
class WindowOperator final : public production::Operator
{
public:
    WindowOperator(frame::MessageService &messages, QWidget *parent);

    bool insertKey(int position, int quantity) override;
    void keyUnreadable(const QString &reason) override;
    void keyAlreadyWritten(const QString &serial) override;
    void interruptedKeySettled(const QString &serial, const QString &differences) override;
    bool overwriteWrittenKey(const production::WrittenLicence &onKey) override;
    bool retryAfterFailure(int position, const QString &serial, const QString &reason) override;
    void notSaved(int position, const QString &serial, const QString &reason) override;
    void verificationFailed(
        int position, const QString &serial, const QString &differences) override;
    void stopped(const QString &reason) override;

private:
    frame::MessageService &m_messages;
    // Parent of every box; not owned.
    QWidget *m_parent;
};

#pragma once

#include "production/operator.h"

#include <QStringList>

#include <deque>
#include <functional>

// The operator of production for tests and worker processes (Qt Core only): records every
// question and notice as one line, answers the questions from a script (yes when it runs out),
// and can act when asked for the next key, as an operator swapping keys does.
class FakeOperator final : public production::Operator
{
public:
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

    // "insertKey 1/20", "keyAlreadyWritten HD-1", "retryAfterFailure 1 HD-1: why" …
    QStringList calls;
    // Answers to insertKey, overwriteWrittenKey and retryAfterFailure, in the order asked.
    std::deque<bool> answers;
    // Called before insertKey answers: put a blank key in.
    std::function<void()> onInsertKey;

private:
    bool answer();
};

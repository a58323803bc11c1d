#include "fakeoperator.h"

#include "production/productionstore.h"

bool FakeOperator::answer()
{
    if (answers.empty())
        return true;
    const bool next = answers.front();
    answers.pop_front();
    return next;
}

bool FakeOperator::insertKey(int position, int quantity)
{
    calls << QStringLiteral("insertKey %1/%2").arg(position).arg(quantity);
    if (onInsertKey)
        onInsertKey();
    return answer();
}

void FakeOperator::keyUnreadable(const QString &reason)
{
    calls << QStringLiteral("keyUnreadable: ") + reason;
}

void FakeOperator::keyAlreadyWritten(const QString &serial)
{
    calls << QStringLiteral("keyAlreadyWritten ") + serial;
}

void FakeOperator::interruptedKeySettled(const QString &serial, const QString &differences)
{
    calls << QStringLiteral("interruptedKeySettled %1: %2").arg(serial, differences);
}

bool FakeOperator::overwriteWrittenKey(const production::WrittenLicence &onKey)
{
    calls << QStringLiteral("overwriteWrittenKey %1 %2 %3")
                 .arg(onKey.serial, onKey.orderNumber, onKey.customer);
    return answer();
}

bool FakeOperator::retryAfterFailure(int position, const QString &serial, const QString &reason)
{
    calls << QStringLiteral("retryAfterFailure %1 %2: %3").arg(position).arg(serial, reason);
    return answer();
}

void FakeOperator::notSaved(int position, const QString &serial, const QString &reason)
{
    calls << QStringLiteral("notSaved %1 %2: %3").arg(position).arg(serial, reason);
}

void FakeOperator::verificationFailed(
    int position, const QString &serial, const QString &differences)
{
    calls << QStringLiteral("verificationFailed %1 %2: %3").arg(position).arg(serial, differences);
}

void FakeOperator::stopped(const QString &reason)
{
    calls << QStringLiteral("stopped: ") + reason;
}

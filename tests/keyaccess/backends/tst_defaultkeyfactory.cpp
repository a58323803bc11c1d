#include "keyaccess/backends/defaultkeyfactory.h"
#include "keyaccess/backends/emulated/emulatedkey.h"
#include "keyaccess/keyerror.h"

#include <QTest>

#include <string>

using namespace keyaccess;

class TestDefaultKeyFactory final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusesOtherClassIds_data();
    void refusesOtherClassIds();
    void createsFreshEmulatedKeys();
};

void TestDefaultKeyFactory::init()
{
    // Where the hardware key's component is the default, this selects the emulated key.
    qputenv("LANYAO_BACKEND", "emulated");
    qputenv("LANYAO_KEY", "/nonexistent/lanyao-test/key.img");
}

void TestDefaultKeyFactory::cleanup()
{
    qunsetenv("LANYAO_BACKEND");
    qunsetenv("LANYAO_KEY");
}

void TestDefaultKeyFactory::refusesOtherClassIds_data()
{
    QTest::addColumn<QString>("classId");

    QTest::newRow("empty") << QString();
    QTest::newRow("interface id") << QString::fromUtf8(kKeyComponentInterfaceId.data());
    QTest::newRow("lower case") << QString::fromUtf8(kKeyComponentClassId.data()).toLower();
    QTest::newRow("without braces") << QString::fromUtf8(kKeyComponentClassId.data()).mid(1, 36);
}

void TestDefaultKeyFactory::refusesOtherClassIds()
{
    QFETCH(QString, classId);
    const std::string id = classId.toStdString();
    const KeyFactory factory = defaultKeyFactory();
    int number = 0;
    try {
        factory(id);
    } catch (const KeyError &e) {
        number = e.number();
    }
    QCOMPARE(number, keyaccess::errc::CannotCreateObject);
}

void TestDefaultKeyFactory::createsFreshEmulatedKeys()
{
    const auto first = createKeyComponent(defaultKeyFactory());
    const auto *emulatedKey = dynamic_cast<emulated::EmulatedKey *>(first.get());
    QVERIFY(emulatedKey);
    QCOMPARE(emulatedKey->imagePath(), std::string("/nonexistent/lanyao-test/key.img"));

    // Each command gets its own instance: nothing put on one shows on the next.
    first->put(Property::SerNo, std::string("只在第一个实例里"));
    const auto second = createKeyComponent(defaultKeyFactory());
    QVERIFY(second.get() != first.get());
    QCOMPARE(second->getText(Property::SerNo), std::string());
}

QTEST_GUILESS_MAIN(TestDefaultKeyFactory)
#include "tst_defaultkeyfactory.moc"

#include "fakekey.h"
#include "frame/keylog.h"
#include "keyaccess/keyerror.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtTest>

using keyaccess::KeyError;
using keyaccess::Property;

namespace {

struct Logged
{
    QString category;
    QtMsgType type;
    QString text;
};

QList<Logged> g_logged;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    g_logged.append({QString::fromUtf8(context.category), type, text});
}

} // namespace

class TestKeyLog final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void offByDefault();
    void logsEachCall_data();
    void logsEachCall();
    void failedCallIsLoggedAndPassedOn();

private:
    QStringList loggedTexts() const;

    FakeKeyScript m_key;
    QtMessageHandler m_previous = nullptr;
};

void TestKeyLog::init()
{
    m_key = FakeKeyScript();
    g_logged.clear();
    m_previous = qInstallMessageHandler(capture);
}

void TestKeyLog::cleanup()
{
    qInstallMessageHandler(m_previous);
    QLoggingCategory::setFilterRules({});
}

QStringList TestKeyLog::loggedTexts() const
{
    QStringList texts;
    for (const auto &entry : g_logged) {
        if (entry.category == u"lanyao.key"_qs && entry.type == QtDebugMsg)
            texts << entry.text;
    }
    return texts;
}

void TestKeyLog::offByDefault()
{
    const auto factory = frame::loggedKeyFactory(m_key.factory());
    {
        const auto key = keyaccess::createKeyComponent(factory);
        key->ReadKey();
        key->put(Property::Version, std::int16_t{3});
    }
    QVERIFY(g_logged.isEmpty());
    QCOMPARE(
        m_key.calls, (std::vector<std::string>{"create", "ReadKey", "put Version=3", "release"}));
}

void TestKeyLog::logsEachCall_data()
{
    QTest::addColumn<bool>("fromOption");
    QTest::newRow("QT_LOGGING_RULES") << false;
    QTest::newRow("--verbose") << true;
}

void TestKeyLog::logsEachCall()
{
    QFETCH(bool, fromOption);
    if (fromOption)
        frame::enableKeyLog();
    else
        QLoggingCategory::setFilterRules(u"lanyao.key.debug=true"_qs);
    m_key.key.SerNo = "HD2026-济南";
    m_key.allData = "4C59\n0000";

    const auto factory = frame::loggedKeyFactory(m_key.factory());
    {
        const auto key = keyaccess::createKeyComponent(factory);
        key->SetDataPath(R"(E:\DuVude\)");
        key->ReadKey();
        QCOMPARE(key->getText(Property::SerNo), std::string("HD2026-济南"));
        QCOMPARE(key->getText(Property::AllData), std::string("4C59\n0000"));
        key->put(Property::NetUserCount, std::int16_t{12});
        key->put(Property::IsRemote, true);
        key->WriteKey();
    }

    // The calls reach the component unchanged, and each one is logged once, in order.
    QCOMPARE(m_key.calls,
        (std::vector<std::string>{"create", R"(SetDataPath E:\DuVude\)", "ReadKey", "get SerNo",
            "get AllData", "put NetUserCount=12", "put IsRemote=true", "WriteKey", "release"}));
    const QStringList expected{
        u"create {73978CC1-EC3B-4990-A148-B6E8F6A7CD67}"_qs,
        u"SetDataPath E:\\DuVude\\"_qs,
        u"ReadKey"_qs,
        u"get SerNo = \"HD2026-济南\""_qs,
        u"get AllData = \"4C59\\n0000\""_qs,
        u"put NetUserCount=12"_qs,
        u"put IsRemote=true"_qs,
        u"WriteKey"_qs,
        u"release"_qs,
    };
    const QStringList texts = loggedTexts();
    QCOMPARE(texts.size(), expected.size());
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QRegularExpression line(
            u"^"_qs + QRegularExpression::escape(expected[i]) + u" \\d+\\.\\d{3} ms$"_qs);
        QVERIFY2(line.match(texts[i]).hasMatch(), qPrintable(texts[i]));
    }
}

void TestKeyLog::failedCallIsLoggedAndPassedOn()
{
    QLoggingCategory::setFilterRules(u"lanyao.key.debug=true"_qs);
    m_key.failAt("WriteKey", KeyError(1004, "加密狗正被其他程序使用"));

    const auto factory = frame::loggedKeyFactory(m_key.factory());
    int number = 0;
    std::string description;
    try {
        const auto key = keyaccess::createKeyComponent(factory);
        key->WriteKey();
    } catch (const KeyError &e) {
        number = e.number();
        description = e.description();
    }

    QCOMPARE(number, 1004);
    QCOMPARE(description, std::string("加密狗正被其他程序使用"));
    const QStringList texts = loggedTexts();
    QCOMPARE(texts.size(), 3);
    const QRegularExpression failed(
        u"^WriteKey failed after \\d+\\.\\d{3} ms: 1004 加密狗正被其他程序使用$"_qs);
    QVERIFY2(failed.match(texts[1]).hasMatch(), qPrintable(texts[1]));
    QVERIFY(texts[2].startsWith(u"release "_qs));
}

QTEST_GUILESS_MAIN(TestKeyLog)
#include "tst_keylog.moc"

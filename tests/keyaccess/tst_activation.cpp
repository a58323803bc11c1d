#include "keyaccess/activation.h"
#include "keyaccess/backends/activationsetting.h"
#include "keyaccess/componentregistry.h"
#include "keyaccess/keycomponent.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <set>
#include <tuple>

using namespace keyaccess;

Q_DECLARE_METATYPE(keyaccess::ActivationSetting)
Q_DECLARE_METATYPE(keyaccess::Activation)

namespace {

const std::string kClass(kKeyComponentClassId);
const std::string kVendorAppId = "{0D8E7A52-6B4C-4B8F-9E41-5A7C3C2B9F10}";

// The registry in memory: keys per view, values per key; the AppID keys are shared by the views
// as on Windows 7 and later.
class MemoryRegistry final : public ComponentRegistry
{
public:
    using Key = std::pair<RegistryView, std::string>;

    bool keyExists(RegistryView view, const std::string &path) override
    {
        return m_keys.count(key(view, path)) > 0;
    }
    std::optional<std::string> value(
        RegistryView view, const std::string &path, const std::string &name) override
    {
        const auto it = m_values.find({key(view, path), name});
        if (it == m_values.end())
            return std::nullopt;
        return it->second;
    }
    RegistryResult setValue(RegistryView view, const std::string &path, const std::string &name,
        const std::string &text) override
    {
        if (!m_writable)
            return RegistryResult::AccessDenied;
        addKey(view, path);
        m_values[{key(view, path), name}] = text;
        return RegistryResult::Ok;
    }
    RegistryResult deleteValue(
        RegistryView view, const std::string &path, const std::string &name) override
    {
        if (!m_writable)
            return RegistryResult::AccessDenied;
        return m_values.erase({key(view, path), name}) ? RegistryResult::Ok
                                                       : RegistryResult::NotFound;
    }
    bool keyIsEmpty(RegistryView view, const std::string &path) override
    {
        const Key k = key(view, path);
        for (const auto &[where, text] : m_values)
            if (where.first == k)
                return false;
        for (const Key &other : m_keys)
            if (other.first == k.first && other.second.rfind(k.second + "\\", 0) == 0)
                return false;
        return m_keys.count(k) > 0;
    }
    RegistryResult deleteKey(RegistryView view, const std::string &path) override
    {
        if (!m_writable)
            return RegistryResult::AccessDenied;
        return m_keys.erase(key(view, path)) ? RegistryResult::Ok : RegistryResult::NotFound;
    }
    bool writable() override { return m_writable; }

    // A class registered by its vendor in one view, with a DLL.
    void registerClass(RegistryView view)
    {
        m_values[{key(view, classKeyPath(kClass) + "\\InprocServer32"), ""}]
            = R"(C:\Program Files (x86)\Vendor\keycomp.dll)";
        addKey(view, classKeyPath(kClass) + "\\InprocServer32");
        // Every Windows has the AppID folder.
        addKey(RegistryView::This, "SOFTWARE\\Classes\\AppID");
    }
    void addKey(RegistryView view, const std::string &path)
    {
        // Every parent exists too.
        for (std::size_t at = path.find('\\'); at != std::string::npos;
             at = path.find('\\', at + 1))
            m_keys.insert(key(view, path.substr(0, at)));
        m_keys.insert(key(view, path));
    }
    void setRaw(RegistryView view, const std::string &path, const std::string &name,
        const std::string &text)
    {
        addKey(view, path);
        m_values[{key(view, path), name}] = text;
    }

    bool operator==(const MemoryRegistry &other) const
    {
        return m_keys == other.m_keys && m_values == other.m_values;
    }

    bool m_writable = true;

private:
    static Key key(RegistryView view, const std::string &path)
    {
        return {path.rfind("SOFTWARE\\Classes\\AppID", 0) == 0 ? RegistryView::This : view, path};
    }

    std::set<Key> m_keys;
    std::map<std::pair<Key, std::string>, std::string> m_values;
};

// A DOS stub, the PE signature, a file header and the optional header's magic.
QByteArray peHeader(quint16 magic, quint32 peOffset = 0x80)
{
    QByteArray bytes(int(peOffset) + 26, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i)
        bytes[0x3C + i] = char((peOffset >> (8 * i)) & 0xFF);
    bytes.replace(int(peOffset), 4, QByteArray("PE\0\0", 4));
    bytes[int(peOffset) + 24] = char(magic & 0xFF);
    bytes[int(peOffset) + 25] = char(magic >> 8);
    return bytes;
}

} // namespace

class TestActivation final : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void choiceFollowsTheRegistration_data();
    void choiceFollowsTheRegistration();
    void settingWords_data();
    void settingWords();
    void settingIsReadFromTheUsersThenTheSystemsFile_data();
    void settingIsReadFromTheUsersThenTheSystemsFile();
    void bitnessFromThePeHeader_data();
    void bitnessFromThePeHeader();
    void messagesSayWhatToDo();

    void surrogateOnWritesExactlyTwoEntriesAndOffTakesThemBack();
    void surrogateOnKeepsTheVendorsAppId();
    void surrogateOffLeavesTheVendorsAppIdKey();
    void surrogateIsRefusedWithoutRights_data();
    void surrogateIsRefusedWithoutRights();
    void surrogateNeedsARegisteredClass();
    void factsNameTheSurrogate();

private:
    QTemporaryDir m_settings;
};

void TestActivation::cleanup()
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString());
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, QString());
}

void TestActivation::choiceFollowsTheRegistration_data()
{
    QTest::addColumn<ActivationSetting>("setting");
    QTest::addColumn<bool>("thisView");
    QTest::addColumn<bool>("otherView");
    QTest::addColumn<bool>("surrogate");
    QTest::addColumn<Activation>("activation");
    QTest::addColumn<bool>("otherBitness");

    const auto Auto = ActivationSetting::Auto;
    const auto InProcess = ActivationSetting::InProcess;
    const auto Surrogate = ActivationSetting::Surrogate;
    // Auto, each registration shape.
    QTest::newRow("auto: own view")
        << Auto << true << false << false << Activation::InProcess << false;
    QTest::newRow("auto: own view, surrogate registered")
        << Auto << true << false << true << Activation::InProcess << false;
    QTest::newRow("auto: both views")
        << Auto << true << true << true << Activation::InProcess << false;
    QTest::newRow("auto: other view with surrogate")
        << Auto << false << true << true << Activation::Surrogate << true;
    QTest::newRow("auto: other view without surrogate")
        << Auto << false << true << false << Activation::NeedsSurrogate << true;
    // Nothing registered: tried in process, so that COM says what is missing.
    QTest::newRow("auto: nothing")
        << Auto << false << false << false << Activation::InProcess << false;
    // The settings override the registry.
    QTest::newRow("in-process: other view with surrogate")
        << InProcess << false << true << true << Activation::InProcess << false;
    QTest::newRow("surrogate: own view")
        << Surrogate << true << false << true << Activation::Surrogate << false;
    QTest::newRow("surrogate: other view")
        << Surrogate << false << true << true << Activation::Surrogate << true;
    QTest::newRow("surrogate: other view, not registered for it")
        << Surrogate << false << true << false << Activation::Surrogate << true;
}

void TestActivation::choiceFollowsTheRegistration()
{
    QFETCH(ActivationSetting, setting);
    QFETCH(bool, thisView);
    QFETCH(bool, otherView);
    QFETCH(bool, surrogate);
    QFETCH(Activation, activation);
    QFETCH(bool, otherBitness);
    const ActivationChoice choice = chooseActivation(setting, {thisView, otherView, surrogate});
    QCOMPARE(choice.activation, activation);
    QCOMPARE(choice.otherBitness, otherBitness);
}

void TestActivation::settingWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("setting"); // -1: not a setting

    QTest::newRow("empty") << QString() << int(ActivationSetting::Auto);
    QTest::newRow("auto") << QStringLiteral("auto") << int(ActivationSetting::Auto);
    QTest::newRow("in-process, upper case and blanks")
        << QStringLiteral(" In-Process ") << int(ActivationSetting::InProcess);
    QTest::newRow("surrogate") << QStringLiteral("surrogate") << int(ActivationSetting::Surrogate);
    QTest::newRow("without the hyphen") << QStringLiteral("inprocess") << -1;
    QTest::newRow("Chinese") << QStringLiteral(u"代理") << -1;
}

void TestActivation::settingWords()
{
    QFETCH(QString, text);
    QFETCH(int, setting);
    const auto parsed = parseActivationSetting(text.toStdString());
    QCOMPARE(parsed ? int(*parsed) : -1, setting);
    if (parsed)
        QCOMPARE(parseActivationSetting(activationSettingName(*parsed)), parsed);
}

void TestActivation::settingIsReadFromTheUsersThenTheSystemsFile_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("system");
    QTest::addColumn<int>("setting");
    QTest::addColumn<QString>("origin"); // "user", "system" or empty

    QTest::newRow("neither") << QString() << QString() << int(ActivationSetting::Auto) << QString();
    QTest::newRow("the system's") << QString() << QStringLiteral("surrogate")
                                  << int(ActivationSetting::Surrogate) << QStringLiteral("system");
    QTest::newRow("the user's before the system's")
        << QStringLiteral("in-process") << QStringLiteral("surrogate")
        << int(ActivationSetting::InProcess) << QStringLiteral("user");
    QTest::newRow("a wrong word") << QStringLiteral("sometimes") << QString() << -1
                                  << QStringLiteral("user");
}

void TestActivation::settingIsReadFromTheUsersThenTheSystemsFile()
{
    QFETCH(QString, user);
    QFETCH(QString, system);
    QFETCH(int, setting);
    QFETCH(QString, origin);
    QVERIFY(m_settings.isValid());
    const QString row = m_settings.filePath(QString::fromUtf8(QTest::currentDataTag()));
    const QString userDir = row + QStringLiteral("/user");
    const QString systemDir = row + QStringLiteral("/system");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, userDir);
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, systemDir);
    for (const auto &[dir, value] : {std::pair(userDir, user), std::pair(systemDir, system)}) {
        if (value.isEmpty())
            continue;
        QSettings file(QSettings::IniFormat,
            dir == userDir ? QSettings::UserScope : QSettings::SystemScope,
            QStringLiteral("lanyao"), QStringLiteral("lanyao"));
        file.setValue(QStringLiteral("component/activation"), value);
        file.sync();
        QCOMPARE(file.status(), QSettings::NoError);
    }

    const ActivationSettingFound found = readActivationSetting();
    QCOMPARE(found.setting ? int(*found.setting) : -1, setting);
    const QString expectedOrigin = origin.isEmpty()
        ? QString()
        : (origin == QStringLiteral("user") ? userDir : systemDir)
            + QStringLiteral("/lanyao/lanyao.ini");
    QCOMPARE(found.origin, expectedOrigin);
    if (!found.setting) {
        const KeyError error
            = badActivationSettingError(found.text.toStdString(), found.origin.toStdString());
        QCOMPARE(error.number(), errc::CannotCreateObject);
        QCOMPARE(QString::fromStdString(error.description()),
            QStringLiteral(u"设置文件 %1 的 [component] 中 activation=sometimes 无效：只能是 "
                           u"auto、in-process 或 surrogate。请改正或删除这一行后再试。")
                .arg(expectedOrigin));
    }
}

void TestActivation::bitnessFromThePeHeader_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("bits"); // 0: none

    QTest::newRow("PE32") << peHeader(0x10B) << 32;
    QTest::newRow("PE32+") << peHeader(0x20B) << 64;
    QTest::newRow("PE32+ far into the file") << peHeader(0x20B, 0x400) << 64;
    QTest::newRow("a ROM image") << peHeader(0x107) << 0;
    QTest::newRow("no MZ") << QByteArray(peHeader(0x10B)).replace(0, 2, "ZM") << 0;
    QTest::newRow("cut off before the magic") << peHeader(0x10B).left(0x80 + 20) << 0;
    QTest::newRow("PE offset past the end") << peHeader(0x10B, 0x80).replace(0x3D, 1, "\x7F") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
}

void TestActivation::bitnessFromThePeHeader()
{
    QFETCH(QByteArray, header);
    QFETCH(int, bits);
    const auto found = peBitness(std::string_view(header.constData(), std::size_t(header.size())));
    QCOMPARE(found.value_or(0), bits);
}

void TestActivation::messagesSayWhatToDo()
{
    const KeyError other = otherBitnessError(true);
    QCOMPARE(other.number(), errc::CannotCreateObject);
    QCOMPARE(QString::fromStdString(other.description()),
        QStringLiteral(
            u"加密狗部件是 32 位的，本工具是 64 位程序，不能在本工具的进程中加载它。"
            u"请以管理员身份运行“lanyao-key component --surrogate on”，或以管理员身份"
            u"重新运行本工具的安装程序，让加密狗部件在系统的代理进程中运行，然后再试。"));
    const KeyError blocked = otherBitnessError(true, true);
    QVERIFY(QString::fromStdString(blocked.description())
                .endsWith(QStringLiteral(u"activation=in-process：请把这一行改为 "
                                         u"activation=auto 后再试。")));

    const KeyError write = componentProcessEndedError(true);
    const KeyError read = componentProcessEndedError(false);
    QCOMPARE(write.number(), errc::ComponentProcessEnded);
    QCOMPARE(read.number(), errc::ComponentProcessEnded);
    const QString writeText = QString::fromStdString(write.description());
    QVERIFY(
        writeText.startsWith(QStringLiteral(u"加密狗部件的进程意外结束了，这次写入的结果未知")));
    QVERIFY(writeText.contains(QStringLiteral(u"lanyao-ledger check")));
    QCOMPARE(QString::fromStdString(read.description()),
        QStringLiteral(u"加密狗部件的进程意外结束了，这次操作没有完成，加密狗没有被写入。"
                       u"请再操作一次，本工具会重新启动加密狗部件。"));
    QVERIFY(
        QString::fromStdString(surrogateNotRegisteredError().description())
            .contains(QStringLiteral(u"以管理员身份运行“lanyao-key component --surrogate on”")));
}

void TestActivation::surrogateOnWritesExactlyTwoEntriesAndOffTakesThemBack()
{
    MemoryRegistry registry;
    registry.registerClass(RegistryView::Other);
    const MemoryRegistry before = registry;
    QCOMPARE(chooseActivation(
                 ActivationSetting::Auto, readComponentFacts(registry, kClass).registration())
                 .activation,
        Activation::NeedsSurrogate);

    const RegistryChange on = setSurrogate(registry, kClass, true);
    QVERIFY2(on.ok && on.changed, on.message.c_str());
    // The class's AppID in the 32-bit view, the AppID's empty DllSurrogate: nothing else.
    MemoryRegistry expected = before;
    expected.setRaw(RegistryView::Other, classKeyPath(kClass), "AppID", kClass);
    expected.setRaw(RegistryView::This, appIdKeyPath(kClass), "DllSurrogate", "");
    QVERIFY(registry == expected);
    QCOMPARE(registry.value(RegistryView::This, classKeyPath(kClass), "AppID"), std::nullopt);
    QCOMPARE(chooseActivation(
                 ActivationSetting::Auto, readComponentFacts(registry, kClass).registration()),
        (ActivationChoice{Activation::Surrogate, true}));

    const RegistryChange again = setSurrogate(registry, kClass, true);
    QVERIFY(again.ok && !again.changed);
    QVERIFY(registry == expected);

    const RegistryChange off = setSurrogate(registry, kClass, false);
    QVERIFY2(off.ok && off.changed, off.message.c_str());
    QVERIFY(registry == before);
    const RegistryChange offAgain = setSurrogate(registry, kClass, false);
    QVERIFY(offAgain.ok && !offAgain.changed);
    QVERIFY(registry == before);
}

void TestActivation::surrogateOnKeepsTheVendorsAppId()
{
    MemoryRegistry registry;
    registry.registerClass(RegistryView::Other);
    registry.setRaw(RegistryView::Other, classKeyPath(kClass), "AppID", kVendorAppId);
    registry.setRaw(RegistryView::This, appIdKeyPath(kVendorAppId), "", "Vendor key component");
    MemoryRegistry expected = registry;

    const RegistryChange on = setSurrogate(registry, kClass, true);
    QVERIFY2(on.ok && on.changed, on.message.c_str());
    expected.setRaw(RegistryView::This, appIdKeyPath(kVendorAppId), "DllSurrogate", "");
    QVERIFY(registry == expected);
    QVERIFY(!registry.keyExists(RegistryView::This, appIdKeyPath(kClass)));
}

void TestActivation::surrogateOffLeavesTheVendorsAppIdKey()
{
    MemoryRegistry registry;
    registry.registerClass(RegistryView::Other);
    registry.setRaw(RegistryView::Other, classKeyPath(kClass), "AppID", kVendorAppId);
    registry.setRaw(RegistryView::This, appIdKeyPath(kVendorAppId), "RunAs", "Interactive User");
    const MemoryRegistry before = registry;
    QVERIFY(setSurrogate(registry, kClass, true).ok);
    const RegistryChange off = setSurrogate(registry, kClass, false);
    QVERIFY2(off.ok && off.changed, off.message.c_str());
    QVERIFY(registry == before);
}

void TestActivation::surrogateIsRefusedWithoutRights_data()
{
    QTest::addColumn<bool>("on");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TestActivation::surrogateIsRefusedWithoutRights()
{
    QFETCH(bool, on);
    MemoryRegistry registry;
    registry.registerClass(RegistryView::Other);
    if (!on)
        QVERIFY(setSurrogate(registry, kClass, true).changed);
    registry.m_writable = false;
    const MemoryRegistry before = registry;
    const RegistryChange refused = setSurrogate(registry, kClass, on);
    QVERIFY(!refused.ok && !refused.changed);
    QVERIFY(registry == before);
    QCOMPARE(QString::fromStdString(refused.message),
        QStringLiteral(u"需要管理员权限才能更改加密狗部件的登记，没有改动任何登记。请在开始菜单中"
                       u"右键单击“命令提示符”，选择“以管理员身份运行”，再在其中运行 "
                       u"lanyao-key component --surrogate %1。")
            .arg(on ? QStringLiteral("on") : QStringLiteral("off")));
}

void TestActivation::surrogateNeedsARegisteredClass()
{
    MemoryRegistry registry;
    const MemoryRegistry before = registry;
    const RegistryChange refused = setSurrogate(registry, kClass, true);
    QVERIFY(!refused.ok && !refused.changed);
    QVERIFY(registry == before);
    QVERIFY(QString::fromStdString(refused.message).contains(QStringLiteral(u"没有注册")));
}

void TestActivation::factsNameTheSurrogate()
{
    MemoryRegistry registry;
    registry.registerClass(RegistryView::Other);
    QVERIFY(setSurrogate(registry, kClass, true, R"(C:\windows\system32\dllhost.exe)").changed);
    const ComponentFacts facts = readComponentFacts(registry, kClass);
    QVERIFY(!facts.thisView.registered);
    QVERIFY(facts.otherView.registered);
    QCOMPARE(
        facts.otherView.inprocServer, std::string(R"(C:\Program Files (x86)\Vendor\keycomp.dll)"));
    QCOMPARE(facts.appId, kClass);
    QVERIFY(facts.appIdKey);
    QCOMPARE(facts.dllSurrogate, std::optional<std::string>(R"(C:\windows\system32\dllhost.exe)"));
    QCOMPARE(QString::fromStdString(describeActivation(
                 chooseActivation(ActivationSetting::Auto, facts.registration()), true)),
        QStringLiteral(
            u"在系统的代理进程 dllhost.exe 中运行加密狗部件（surrogate，32 位的代理进程）"));
}

QTEST_GUILESS_MAIN(TestActivation)
#include "tst_activation.moc"

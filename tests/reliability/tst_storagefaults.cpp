#include "records.h"

#include "controls.h"
#include "fakemessages.h"
#include "keyaccess/backends/defaultkeyfactory.h"
#include "windows/main/form1.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using reliability::imageOf;

namespace {

// What a storage fault test does to the key before the command runs.
enum class Setup { Nothing, VanishedFolder, ImageIsFolder, ZeroLengthImage };
enum class Command { Read, Write };

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Command)

class TestStorageFaults final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void storageFault_data();
    void storageFault();
    void componentCallFault_data();
    void componentCallFault();

private:
    template <typename T = QLineEdit> T *get(const char *name) const
    {
        return control<T>(*m_window, name);
    }
    void run(Command command);
    void fillWritePanelWithB();
    // Every file and folder under the temporary folder, with the files' bytes.
    QMap<QString, QByteArray> snapshot() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_keyFolder;
    QString m_imagePath;
    FakeMessages m_messages;
    std::unique_ptr<Form1> m_window;
};

void TestStorageFaults::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_keyFolder = m_dir->filePath(QStringLiteral("key"));
    m_imagePath = m_keyFolder + QStringLiteral("/key.img");
    QVERIFY(QDir().mkpath(m_keyFolder));
    QFile image(m_imagePath);
    QVERIFY(image.open(QIODevice::WriteOnly));
    QCOMPARE(image.write(imageOf(reliability::recordA())), 100);
    image.close();
    qputenv("LANYAO_KEY", m_imagePath.toUtf8());

    m_messages = FakeMessages();
    m_window
        = std::make_unique<Form1>(frame::Services{keyaccess::defaultKeyFactory(), &m_messages});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestStorageFaults::cleanup()
{
    m_window.reset();
    qunsetenv("LANYAO_KEY_FAULT");
    qunsetenv("LANYAO_KEY");
    m_dir.reset();
}

void TestStorageFaults::run(Command command)
{
    if (command == Command::Read)
        m_window->cmdRead_Click();
    else
        m_window->cmdWrite_Click();
}

void TestStorageFaults::fillWritePanelWithB()
{
    const auto b = reliability::recordB();
    get("txtSerNo_0")->setText(QString::fromStdString(b.SerNo));
    get("txtNetUserCount_0")->setText(QString::number(b.NetUserCount));
    get("txtNetUserCount_Server_0")->setText(QString::number(b.NetUserCount_Server));
    get("txtNetUserCount_Pos_0")->setText(QString::number(b.NetUserCount_Pos));
    get("txtRegisterTimeLimit_0")->setText(QString::number(b.RegisterTimeLimit));
    get("txtIsRegister_0")->setText(QString::number(b.IsRegister));
}

QMap<QString, QByteArray> TestStorageFaults::snapshot() const
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(m_dir->path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        entries.insert(path,
            it.fileInfo().isDir()                ? QByteArrayLiteral("<folder>")
                : file.open(QIODevice::ReadOnly) ? file.readAll()
                                                 : QByteArrayLiteral("<unreadable>"));
    }
    return entries;
}

void TestStorageFaults::storageFault_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("message");

    const QString noKey = QStringLiteral(
        u"没有检测到加密狗：请插入加密狗后再试（模拟加密狗请先运行 lanyao-key insert 插入）。");
    const QString isFolder = QStringLiteral(
        u"读取加密狗失败（加密狗映像 %1 是一个文件夹而不是文件，请移走这个文件夹，再运行 "
        u"lanyao-key insert 插入加密狗）：请检查加密狗是否插好，然后再试。");
    const QString empty = QStringLiteral(
        u"加密狗中的数据已损坏（大小为 0 个字节，应为 100 "
        u"个字节），无法读取。如需重新初始化加密狗，"
        u"请运行 lanyao-key insert --force（加密狗中原有的内容将被清空），然后重新写入授权信息。");

    QTest::newRow("disk full, write") << Setup::Nothing << u"disk-full"_qs << Command::Write
                                      << u"写入加密狗失败（磁盘已满或系统资源不足，请先腾出磁盘空间"
                                         u"）：加密狗中原有的内容没有改变。"
                                         u"请排除问题后再写一次。"_qs;
    QTest::newRow("disk full, read")
        << Setup::Nothing << u"disk-full"_qs << Command::Read << QString();
    QTest::newRow("read-only folder, write")
        << Setup::Nothing << u"read-only"_qs << Command::Write
        << u"写入加密狗失败（无法在加密狗所在的文件夹中建立锁文件：没有写入权限，请让这个文件夹可以"
           u"写入）："
           u"加密狗中原有的内容没有改变。请排除问题后再写一次。"_qs;
    QTest::newRow("read-only folder, read")
        << Setup::Nothing << u"read-only"_qs << Command::Read << QString();
    QTest::newRow("vanished folder, write")
        << Setup::VanishedFolder << QString() << Command::Write << noKey;
    QTest::newRow("vanished folder, read")
        << Setup::VanishedFolder << QString() << Command::Read << noKey;
    QTest::newRow("image is a folder, write")
        << Setup::ImageIsFolder << QString() << Command::Write << isFolder;
    QTest::newRow("image is a folder, read")
        << Setup::ImageIsFolder << QString() << Command::Read << isFolder;
    QTest::newRow("zero-length image, write")
        << Setup::ZeroLengthImage << QString() << Command::Write << empty;
    QTest::newRow("zero-length image, read")
        << Setup::ZeroLengthImage << QString() << Command::Read << empty;
}

void TestStorageFaults::storageFault()
{
    QFETCH(Setup, setup);
    QFETCH(QString, fault);
    QFETCH(Command, command);
    QFETCH(QString, message);

    switch (setup) {
    case Setup::Nothing: break;
    case Setup::VanishedFolder: QVERIFY(QDir(m_keyFolder).removeRecursively()); break;
    case Setup::ImageIsFolder:
        QVERIFY(QFile::remove(m_imagePath));
        QVERIFY(QDir().mkpath(m_imagePath));
        break;
    case Setup::ZeroLengthImage: QVERIFY(QFile::resize(m_imagePath, 0)); break;
    }
    if (!fault.isEmpty())
        qputenv("LANYAO_KEY_FAULT", fault.toUtf8());
    fillWritePanelWithB();
    const auto before = snapshot();
    const int shownBefore = int(m_messages.shown.size());

    run(command);

    const QString expected = message.contains(u"%1") ? message.arg(m_imagePath) : message;
    const int confirmations = command == Command::Write ? 1 : 0;
    if (expected.isEmpty()) {
        // A read does not need to write, so a fault of the storage under a write does not stop it.
        QCOMPARE(m_messages.shown.size(), shownBefore);
        QCOMPARE(get("txtSerNo_1")->text(), QString::fromStdString(reliability::recordA().SerNo));
    } else {
        QCOMPARE(m_messages.shown.size(), shownBefore + confirmations + 1);
        QCOMPARE(m_messages.shown.last().text, expected);
        QCOMPARE(m_messages.shown.last().title, u"提示"_qs);
    }
    QCOMPARE(snapshot(), before);
    QCOMPARE(get<QPushButton>("cmdWrite")->text(), u"写一写 [F8]"_qs);

    // The window goes on working once the fault is gone.
    qunsetenv("LANYAO_KEY_FAULT");
    QDir(m_keyFolder).removeRecursively();
    QVERIFY(QDir().mkpath(m_keyFolder));
    QFile image(m_imagePath);
    QVERIFY(image.open(QIODevice::WriteOnly));
    QCOMPARE(image.write(imageOf(reliability::recordA())), 100);
    image.close();
    m_window->cmdWrite_Click();
    QCOMPARE(get<QPushButton>("cmdWrite")->text(), u"写一写[F8]"_qs);
    m_window->cmdRead_Click();
    QVERIFY(m_window->isVisible());
    QCOMPARE(get("txtSerNo_1")->text(), QString::fromStdString(reliability::recordB().SerNo));
}

void TestStorageFaults::componentCallFault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("message");

    const auto injected = [](const char *call) {
        return QStringLiteral(u"模拟故障：%1 按环境变量 LANYAO_KEY_FAULT 的设置失败。请清除 "
                              u"LANYAO_KEY_FAULT 后再试。")
            .arg(QLatin1String(call));
    };
    for (const char *call :
        {"SetDataPath", "ReadKey", "get:SerNo", "get:NetUserCount", "get:NetUserCount_Server",
            "get:NetUserCount_Pos", "get:RegisterTimeLimit", "get:IsRegister", "get:AllData"})
        QTest::addRow("read, %s", call)
            << QString::fromLatin1(call) << Command::Read << injected(call);
    for (const char *call : {"put:SerNo", "put:NetUserCount", "put:NetUserCount_Server",
             "put:NetUserCount_Pos", "put:RegisterTimeLimit", "put:IsRegister", "WriteKey"})
        QTest::addRow("write, %s", call)
            << QString::fromLatin1(call) << Command::Write << injected(call);
    QTest::newRow("a name that is no fault")
        << u"ReadKey, put:Nothing"_qs << Command::Read
        << u"环境变量 LANYAO_KEY_FAULT 中的“put:Nothing”不是可以模拟的故障：可用 "
           u"SetDataPath、ReadKey、"
           u"WriteKey、get:属性名、put:属性名、disk-full、read-only，多个用逗号隔开。请改正或清除它后再试。"_qs;
}

void TestStorageFaults::componentCallFault()
{
    QFETCH(QString, fault);
    QFETCH(Command, command);
    QFETCH(QString, message);

    qputenv("LANYAO_KEY_FAULT", fault.toUtf8());
    fillWritePanelWithB();
    const auto before = snapshot();

    run(command);

    QCOMPARE(m_messages.shown.size(), command == Command::Write ? 2 : 1);
    QCOMPARE(m_messages.shown.last().text, message);
    QCOMPARE(snapshot(), before);
    QCOMPARE(get<QPushButton>("cmdWrite")->text(), u"写一写 [F8]"_qs);
    QVERIFY(m_window->isVisible());
}

QTEST_MAIN(TestStorageFaults)
#include "tst_storagefaults.moc"

// A writer process for the ledger tests: records writes through the recording factory into the
// ledger that LANYAO_LEDGER names.
//   ledgerwriter COUNT PREFIX         COUNT writes of PREFIX-1…, to a key that only remembers
//   ledgerwriter --hang-after-write   one write to the emulated key at LANYAO_KEY, then waits
//                                     to be killed before its outcome is recorded
//   ledgerwriter --hang-before-write  the same, but waits before the key is written
#include "keyaccess/backends/defaultkeyfactory.h"
#include "keyaccess/keyerror.h"
#include "ledger/ledger.h"
#include "ledger/recording.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace {

class MemoryKey final : public keyaccess::KeyComponent
{
public:
    keyaccess::Value get(keyaccess::Property p) override { return m_record.get(p); }
    void put(keyaccess::Property p, const keyaccess::Value &v) override { m_record.set(p, v); }
    void SetDataPath(const std::string &) override { }
    void WriteKey() override { }
    void ReadKey() override { }

private:
    keyaccess::LicenceRecord m_record;
};

// Announces the inner WriteKey (done, or about to be) and never returns, so that the test can
// kill the writer exactly between the ledger's entry and its outcome.
class HangingKey final : public keyaccess::KeyComponent
{
public:
    HangingKey(std::unique_ptr<keyaccess::KeyComponent> inner, bool beforeWrite)
        : m_inner(std::move(inner))
        , m_beforeWrite(beforeWrite)
    { }
    keyaccess::Value get(keyaccess::Property p) override { return m_inner->get(p); }
    void put(keyaccess::Property p, const keyaccess::Value &v) override { m_inner->put(p, v); }
    void SetDataPath(const std::string &path) override { m_inner->SetDataPath(path); }
    void ReadKey() override { m_inner->ReadKey(); }
    void WriteKey() override
    {
        if (!m_beforeWrite)
            m_inner->WriteKey();
        std::puts("written");
        std::fflush(stdout);
        for (;;)
            QThread::sleep(60);
    }

private:
    std::unique_ptr<keyaccess::KeyComponent> m_inner;
    bool m_beforeWrite;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto book = std::make_shared<ledger::Ledger>();
    try {
        if (args.value(1) == QStringLiteral("--hang-after-write")
            || args.value(1) == QStringLiteral("--hang-before-write")) {
            const keyaccess::KeyFactory inner = keyaccess::defaultKeyFactory();
            const bool before = args.value(1) == QStringLiteral("--hang-before-write");
            const auto factory = ledger::recordingKeyFactory(
                [inner, before](std::string_view id) -> std::unique_ptr<keyaccess::KeyComponent> {
                    return std::make_unique<HangingKey>(inner(id), before);
                },
                book, QStringLiteral("ledgerwriter"));
            auto key = keyaccess::createKeyComponent(factory);
            key->put(keyaccess::Property::SerNo, std::string("CRASH-1"));
            key->put(keyaccess::Property::NetUserCount, std::int16_t{5});
            key->put(keyaccess::Property::IsRemote, true);
            key->WriteKey();
            return 1;
        }
        const int count = args.value(1).toInt();
        const QString prefix = args.value(2);
        const auto factory = ledger::recordingKeyFactory(
            [](std::string_view) { return std::make_unique<MemoryKey>(); }, book, prefix);
        for (int i = 1; i <= count; ++i) {
            auto key = keyaccess::createKeyComponent(factory);
            key->put(keyaccess::Property::SerNo,
                QStringLiteral("%1-%2").arg(prefix).arg(i).toStdString());
            key->put(keyaccess::Property::NetUserCount, static_cast<std::int16_t>(i % 100));
            key->WriteKey();
        }
    } catch (const keyaccess::KeyError &e) {
        std::fprintf(stderr, "%d %s\n", e.number(), e.description().c_str());
        return 2;
    }
    return 0;
}

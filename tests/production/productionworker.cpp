// One production station in a process of its own: produces keys of an order until it is
// complete, each on a blank key of its own, answering every question with OK.
//
//   productionworker ORDER STATION [--key-image] [--hang-at N before|after]
//   productionworker --create COUNT PREFIX   creates COUNT orders PREFIX1 … instead
//
// The ledger is the one LANYAO_LEDGER names. Prints "ready" once the ledger is open and starts on
// a line from standard input, so that several stations start together; prints "produced N" when
// the order is complete or its last keys are being written by another station.
// --key-image writes the emulated key at LANYAO_KEY (blanked for each key) instead of one in
// memory; --hang-at stops at the Nth WriteKey, just before or just after the key is written, says
// "hanging" and waits to be killed, as a station that crashes there.

#include "fakekey.h"
#include "fakeoperator.h"

#include "keyaccess/backends/defaultkeyfactory.h"
#include "keyaccess/backends/emulated/keyimage.h"
#include "keyaccess/backends/emulated/keyimagefile.h"
#include "production/engine.h"
#include "production/ledgerstore.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace {

class HangingKey final : public keyaccess::KeyComponent
{
public:
    HangingKey(std::unique_ptr<keyaccess::KeyComponent> inner, int *writes, int hangAt, bool after)
        : m_inner(std::move(inner))
        , m_writes(writes)
        , m_hangAt(hangAt)
        , m_after(after)
    { }
    keyaccess::Value get(keyaccess::Property p) override { return m_inner->get(p); }
    void put(keyaccess::Property p, const keyaccess::Value &v) override { m_inner->put(p, v); }
    void SetDataPath(const std::string &path) override { m_inner->SetDataPath(path); }
    void ReadKey() override { m_inner->ReadKey(); }
    void WriteKey() override
    {
        const bool hang = ++*m_writes == m_hangAt;
        if (hang && !m_after)
            hangForever();
        m_inner->WriteKey();
        if (hang)
            hangForever();
    }

private:
    [[noreturn]] static void hangForever()
    {
        std::puts("hanging");
        std::fflush(stdout);
        for (;;)
            QThread::sleep(60);
    }

    std::unique_ptr<keyaccess::KeyComponent> m_inner;
    int *m_writes;
    int m_hangAt;
    bool m_after;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: productionworker ORDER STATION [options]\n");
        return 2;
    }
    QString error;
    const auto store = production::openProductionStore(&error);
    if (!store) {
        std::fprintf(stderr, "productionworker: %s\n", qUtf8Printable(error));
        return 1;
    }
    if (QString::fromLocal8Bit(argv[1]) == QStringLiteral("--create")) {
        std::puts("ready");
        std::fflush(stdout);
        for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) { }
        const int count = QString::fromLocal8Bit(argv[2]).toInt();
        for (int i = 1; i <= count; ++i) {
            production::Order order;
            order.number = QString::fromLocal8Bit(argv[3]) + QString::number(i);
            order.quantity = 5;
            order.pattern = production::SerialPattern{order.number + u'-', 1, 3};
            if (!store->createOrder(order, {}, &error)) {
                std::fprintf(stderr, "productionworker: %s\n", qUtf8Printable(error));
                return 1;
            }
        }
        std::printf("created %d\n", count);
        return 0;
    }
    const auto order = store->findOrder(QString::fromLocal8Bit(argv[1]), &error);
    if (!order) {
        std::fprintf(stderr, "productionworker: no order %s %s\n", argv[1], qUtf8Printable(error));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) { }
    FakeKeyScript key;
    const bool image = args.contains(QStringLiteral("--key-image"));
    const qsizetype hangOption = args.indexOf(QStringLiteral("--hang-at"));
    const int hangAt = hangOption > 0 ? args.value(hangOption + 1).toInt() : 0;
    const bool hangAfter = hangOption > 0 && args.value(hangOption + 2) == QStringLiteral("after");
    const keyaccess::KeyFactory inner = image ? keyaccess::defaultKeyFactory() : key.factory();
    int writes = 0;
    const keyaccess::KeyFactory keys
        = [&](std::string_view id) -> std::unique_ptr<keyaccess::KeyComponent> {
        return std::make_unique<HangingKey>(inner(id), &writes, hangAt, hangAfter);
    };
    // Puts a blank key in whenever the engine asks for the next one; a swap takes a moment, so
    // the stations take turns as they do on a real line.
    FakeOperator person;
    person.onInsertKey = [&key, image] {
        if (image)
            keyaccess::emulated::saveImage(qEnvironmentVariable("LANYAO_KEY"),
                keyaccess::emulated::encodeImage({}));
        else
            key = FakeKeyScript();
        QThread::msleep(1);
    };
    production::ProductionEngine engine(
        *store, keys, person, {QString::fromLocal8Bit(argv[2]), QStringLiteral("worker")});
    engine.setOrder(*order);
    int produced = 0;
    for (;;) {
        key.calls.clear();
        const production::ProductionEngine::Step step = engine.produceOne();
        if (step == production::ProductionEngine::Step::Produced)
            ++produced;
        else if (step == production::ProductionEngine::Step::Finished
            || step == production::ProductionEngine::Step::InFlight)
            break;
        else {
            std::fprintf(
                stderr, "productionworker: %s\n", qUtf8Printable(person.calls.join(u'\n')));
            return 1;
        }
    }
    std::printf("produced %d\n", produced);
    return 0;
}

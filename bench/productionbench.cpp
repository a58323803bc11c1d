// Produces an order on the emulated key, with a hook in place of the operator that takes the
// written key out and inserts a fresh blank one whenever the window asks for the next key, and
// prints keys per minute and the tool's own time per key beside the time of the component calls
// (the guard's read, the write and the read-back).
//
//   lanyao-productionbench [KEYS]      (default 1000)
//
// Everything lives in a scratch folder under $TMPDIR: the key image and the ledger, unless
// LANYAO_BENCH_LEDGER names another ledger (a PostgreSQL one, say) to produce the order in.

#include "production/engine.h"
#include "production/ledgerstore.h"

#include "keyaccess/backends/defaultkeyfactory.h"
#include "keyaccess/backends/emulated/keyimage.h"
#include "keyaccess/backends/emulated/keyimagefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using Clock = std::chrono::steady_clock;
using keyaccess::Property;
using keyaccess::Value;

namespace {

// Adds the time spent inside every component call, creation and release included.
class TimedKey final : public keyaccess::KeyComponent
{
    template <typename F> auto timed(F f)
    {
        const auto start = Clock::now();
        struct Add
        {
            Clock::duration &spent;
            Clock::time_point start;
            ~Add() { spent += Clock::now() - start; }
        } add{m_spent, start};
        return f();
    }

public:
    TimedKey(std::unique_ptr<keyaccess::KeyComponent> inner, Clock::duration &spent)
        : m_inner(std::move(inner))
        , m_spent(spent)
    { }
    ~TimedKey() override
    {
        const auto start = Clock::now();
        m_inner.reset();
        m_spent += Clock::now() - start;
    }
    Value get(Property p) override
    {
        return timed([&] { return m_inner->get(p); });
    }
    void put(Property p, const Value &v) override
    {
        timed([&] { return (m_inner->put(p, v), 0); });
    }
    void SetDataPath(const std::string &path) override
    {
        timed([&] { return (m_inner->SetDataPath(path), 0); });
    }
    void WriteKey() override
    {
        timed([&] { return (m_inner->WriteKey(), 0); });
    }
    void ReadKey() override
    {
        timed([&] { return (m_inner->ReadKey(), 0); });
    }

private:
    std::unique_ptr<keyaccess::KeyComponent> m_inner;
    Clock::duration &m_spent;
};

// The operator: swaps the key when asked for the next one; the swap is not the tool's time.
// Anything else production tells stops the run.
class Swapper final : public production::Operator
{
public:
    Swapper(QString image, Clock::duration &swapping)
        : m_image(std::move(image))
        , m_swapping(swapping)
    { }
    bool insertKey(int, int) override
    {
        const auto start = Clock::now();
        QFile::remove(m_image);
        keyaccess::emulated::saveImage(m_image, keyaccess::emulated::encodeImage({}));
        m_swapping += Clock::now() - start;
        return true;
    }
    void keyUnreadable(const QString &reason) override { fail(reason); }
    void keyAlreadyWritten(const QString &serial) override { fail(serial); }
    void interruptedKeySettled(const QString &serial, const QString &) override { fail(serial); }
    bool overwriteWrittenKey(const production::WrittenLicence &onKey) override
    {
        fail(onKey.serial);
        return false;
    }
    bool retryAfterFailure(int, const QString &, const QString &reason) override
    {
        fail(reason);
        return false;
    }
    void notSaved(int, const QString &, const QString &reason) override { fail(reason); }
    void verificationFailed(int, const QString &, const QString &differences) override
    {
        fail(differences);
    }
    void stopped(const QString &reason) override { fail(reason); }
    bool failed = false;

private:
    void fail(const QString &text)
    {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
        failed = true;
    }

    QString m_image;
    Clock::duration &m_swapping;
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int keys = argc > 1 ? std::atoi(argv[1]) : 1000;
    QTemporaryDir scratch;
    const QString image = scratch.filePath(QStringLiteral("key.img"));
    qputenv("LANYAO_KEY", QFile::encodeName(image));
    const QByteArray ledger = qgetenv("LANYAO_BENCH_LEDGER");
    qputenv("LANYAO_LEDGER",
        ledger.isEmpty() ? QFile::encodeName(scratch.filePath(QStringLiteral("ledger.sqlite")))
                         : ledger);

    Clock::duration component{};
    Clock::duration swapping{};
    const keyaccess::KeyFactory emulated = keyaccess::defaultKeyFactory();
    const keyaccess::KeyFactory timed = [&](std::string_view classId) {
        const auto start = Clock::now();
        auto inner = emulated(classId);
        component += Clock::now() - start;
        return std::unique_ptr<keyaccess::KeyComponent>(
            std::make_unique<TimedKey>(std::move(inner), component));
    };

    QString error;
    auto store = production::openProductionStore(&error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error));
        return 1;
    }
    production::Order order;
    order.number = QStringLiteral("BENCH-1");
    order.customer = QStringLiteral(u"基准测试");
    order.quantity = keys;
    order.pattern = production::SerialPattern{QStringLiteral("BENCH-"), 1, 6};
    order.licence.NetUserCount = 10;
    order.licence.RegisterTimeLimit = 365;
    order.licence.VerMobile = true;
    if (!store->createOrder(order, {}, &error)) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error));
        return 1;
    }

    Swapper swapper(image, swapping);
    production::ProductionEngine engine(
        *store, timed, swapper, {QStringLiteral("bench"), QStringLiteral("bench")});
    engine.setOrder(order);
    const auto start = Clock::now();
    int produced = 0;
    for (;;) {
        const production::ProductionEngine::Step step = engine.produceOne();
        if (step == production::ProductionEngine::Step::Finished)
            break;
        if (step != production::ProductionEngine::Step::Produced || swapper.failed) {
            std::fprintf(stderr, "production stopped after %d keys\n", produced);
            return 1;
        }
        ++produced;
    }
    const Clock::duration total = Clock::now() - start - swapping;
    const Clock::duration tool = total - component;
    const double perKey = ms(total) / produced;
    std::printf("production of %d keys on the emulated key, %s ledger\n", produced,
        ledger.isEmpty() ? "SQLite" : "the named");
    std::printf("  keys per minute            %10.0f\n", produced / (ms(total) / 60000.0));
    std::printf("  time per key               %10.3f ms\n", perKey);
    std::printf("  component calls per key    %10.3f ms  (read, write, read-back)\n",
        ms(component) / produced);
    std::printf("  tool's own time per key    %10.3f ms  (%.0f %% of the component calls)\n",
        ms(tool) / produced, 100.0 * ms(tool) / ms(component));
    std::printf("  key swaps (not counted)    %10.3f ms per key\n", ms(swapping) / produced);
    return 0;
}

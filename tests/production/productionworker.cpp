// One production station in a process of its own: produces keys of an order until it is
// complete, each on a blank key of its own, answering every question with OK.
//
//   productionworker ORDER STATION
//   productionworker --create COUNT PREFIX   creates COUNT orders PREFIX1 … instead
//
// The ledger is the one LANYAO_LEDGER names. Prints "ready" once the ledger is open and starts on
// a line from standard input, so that several stations start together; prints "produced N" when
// the order is complete or its last keys are being written by another station.

#include "fakekey.h"
#include "fakeoperator.h"

#include "production/engine.h"
#include "production/ledgerstore.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: productionworker ORDER STATION\n");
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
    // Puts a blank key in whenever the engine asks for the next one; a swap takes a moment, so
    // the stations take turns as they do on a real line.
    FakeOperator person;
    person.onInsertKey = [&key] {
        key = FakeKeyScript();
        QThread::msleep(1);
    };
    production::ProductionEngine engine(
        *store, key.factory(), person, {QString::fromLocal8Bit(argv[2]), QStringLiteral("worker")});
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

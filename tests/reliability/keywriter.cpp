// Writes the records A and B into a key image through the emulated key, as a writer that may be
// killed at any moment or race another one. Prints "ready" after its first write and, when it
// ends by itself, "written N busy M".
//
//   keywriter IMAGE alternate|a|b COUNT PAUSE_MS
//
// COUNT 0 writes until killed; PAUSE_MS is the longest random pause between two writes. A busy
// key (another writer holds the lock) is counted and tried again; any other error ends it.

#include "records.h"

#include "keyaccess/backends/emulated/emulatederrors.h"
#include "keyaccess/backends/emulated/emulatedkey.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>
#include <string>

using namespace keyaccess;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: keywriter IMAGE alternate|a|b COUNT PAUSE_MS\n");
        return 2;
    }
    const std::string image = argv[1];
    const std::string mode = argv[2];
    const long count = std::stol(argv[3]);
    const int pauseMs = std::stoi(argv[4]);

    const LicenceRecord records[] = {reliability::recordA(), reliability::recordB()};
    long written = 0;
    long busy = 0;
    for (long i = 0; count == 0 || written < count; ++i) {
        const LicenceRecord &record = mode == "a" ? records[0]
            : mode == "b"                         ? records[1]
                                                  : records[i % 2];
        try {
            emulated::EmulatedKey key(image, {});
            for (const auto &info : kProperties) {
                if (info.writable)
                    key.put(info.id, record.get(info.id));
            }
            key.WriteKey();
        } catch (const KeyError &e) {
            if (e.number() != emulated::errc::KeyBusy) {
                std::fprintf(stderr, "keywriter: %d %s\n", e.number(), e.description().c_str());
                return 1;
            }
            ++busy;
            continue;
        }
        if (++written == 1) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
        if (pauseMs > 0)
            QThread::msleep(QRandomGenerator::global()->bounded(pauseMs + 1));
    }
    std::printf("written %ld busy %ld\n", written, busy);
    return 0;
}

/*
 * Runs the CSV order parser on a worker thread while a nested event loop keeps the window
 * responsive. The parser calls the progress callback on the worker thread. The callback scales
 * done/total into steps from 0 to 1000, queues each new step to the dialog on the GUI thread, and
 * returns false once 取消 has set the shared atomic flag.
 */
#include "backgroundimport.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QThread>

#include <atomic>
#include <functional>
#include <utility>

namespace {

// A thread that runs one function: QThread::create is not in the Windows Qt, which is built
// without futures.
class FunctionThread final : public QThread
{
public:
    explicit FunctionThread(std::function<void()> function)
        : m_function(std::move(function))
    { }

protected:
    void run() override { m_function(); }

private:
    std::function<void()> m_function;
};

} // namespace

production::CsvImport importInBackground(QWidget *parent, QFile &file)
{
    constexpr int kSteps = 1000;
    QProgressDialog dialog(
        QStringLiteral(u"正在读取 %1 …").arg(QFileInfo(file.fileName()).fileName()),
        QStringLiteral(u"取消"), 0, kSteps, parent);
    dialog.setWindowTitle(QStringLiteral(u"导入生产单"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setAutoReset(false);
    dialog.setAutoClose(false);
    dialog.setMinimumDuration(300);
    std::atomic<bool> cancelled{false};
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] { cancelled = true; });

    production::CsvImport result;
    int shown = -1;
    const production::CsvProgress progress = [&](qint64 done, qint64 total) {
        // For example, 250 of 1000 gives step 250, and an unknown total of 0 stays at step 0; only
        // a changed step is queued to the dialog.
        const int step = total > 0 ? static_cast<int>(done * kSteps / total) : 0;
        if (step != shown) {
            shown = step;
            QMetaObject::invokeMethod(
                &dialog, [&dialog, step] { dialog.setValue(step); }, Qt::QueuedConnection);
        }
        return !cancelled;
    };
    FunctionThread worker([&] { result = production::parseOrderCsv(file, progress); });
    QEventLoop loop;
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker.start();
    // Returns when the worker emits finished; meanwhile it serves the dialog's cancel button and
    // the queued progress updates.
    loop.exec();
    // The worker is waited for before the thread object and the locals its lambdas capture go out
    // of scope.
    worker.wait();
    // 取消 pressed after the last chunk was read still means: import nothing.
    if (cancelled && !result.cancelled) {
        result.records.clear();
        result.errors = QStringList{QStringLiteral(u"导入已取消，没有导入任何记录。")};
        result.cancelled = true;
    }
    return result;
}

#pragma once

#include "frame/services.h"
#include "keylistmodel.h"
#include "production/productionstore.h"
#include "windowoperator.h"

#include "production/engine.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class ProductionWindow;
}

// 批量写狗: makes or picks an order and produces its keys one after another.
class ProductionWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProductionWindow)

public:
    // Opens the order store; nullptr with a message when it cannot be reached.
    using StoreOpener = std::function<std::unique_ptr<production::ProductionStore>(QString *error)>;

    ProductionWindow(const frame::Services &services, StoreOpener openStore,
        production::ProductionEngine::Identity identity, const QString &orderNumber = {},
        QWidget *parent = nullptr);
    ~ProductionWindow() override;

    // The engine, for tests and the benchmark; null when the store could not be opened.
    production::ProductionEngine *engine() const { return m_engine.get(); }

public slots:
    void cmdStart_Click();
    void cmdStop_Click();
    void cmdCreate_Click();
    void cmdImport_Click();
    void cmdReport_Click();
    // The work behind the buttons that ask for a file first.
    bool ImportOrder(const QString &csvPath);
    bool ExportReport(const QString &path);
    bool SelectOrder(const QString &number);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void LoadOrders(const QString &select);
    void ShowOrder();
    void ShowProgress();
    void ShowKeys();
    void RunFinished(int step);
    void UpdateSerialPreview();
    const production::Order *CurrentOrder() const;

    std::unique_ptr<Ui::ProductionWindow> m_ui;
    frame::Services m_services;
    std::unique_ptr<production::ProductionStore> m_store;
    WindowOperator m_operator;
    KeyListModel *m_keys;
    std::unique_ptr<production::ProductionEngine> m_engine;
    std::vector<production::Order> m_orders;
    QString m_openError;
    QString m_requestedOrder;
};

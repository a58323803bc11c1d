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

class NewOrderDialog;

// 批量写狗: picks an order (or makes one in 新建生产单…) and produces its keys one after another,
// the newest key at the top of the list below. Opens where the operator last closed it.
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
    void cmdNewOrder_Click();
    void cmdReport_Click();
    // The work behind the button that asks for a file first.
    bool ExportReport(const QString &path);
    bool SelectOrder(const QString &number);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void LoadOrders(const QString &select);
    void ShowOrder();
    void ShowProgress();
    void ShowKeys();
    void RunFinished(int step);
    const production::Order *CurrentOrder() const;

    std::unique_ptr<Ui::ProductionWindow> m_ui;
    frame::Services m_services;
    std::unique_ptr<production::ProductionStore> m_store;
    WindowOperator m_operator;
    KeyListModel *m_keys;
    NewOrderDialog *m_newOrder = nullptr;
    std::unique_ptr<production::ProductionEngine> m_engine;
    std::vector<production::Order> m_orders;
    QString m_openError;
    QString m_requestedOrder;
};

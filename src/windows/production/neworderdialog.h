#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class NewOrderDialog;
}

namespace frame {
class MessageService;
}

namespace production {
class ProductionStore;
}

// 新建生产单: the terms of a new order, made from its serial pattern (新建) or from the records of
// a CSV file (从 CSV 导入…). A refused order leaves the dialog open with what was typed, so that
// it can be corrected; a made one closes it. What was typed stays for the next order.
class NewOrderDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NewOrderDialog)

public:
    NewOrderDialog(
        production::ProductionStore &store, frame::MessageService &messages, QWidget *parent);
    ~NewOrderDialog() override;

public slots:
    void cmdCreate_Click();
    void cmdImport_Click();
    // The work behind 从 CSV 导入… once the file is chosen.
    bool ImportOrder(const QString &csvPath);

signals:
    // An order was made and recorded in the store.
    void orderCreated(const QString &number);
    // A line for the window's status: what was made, or that an import was cancelled.
    void reported(const QString &text);

private:
    void UpdateSerialPreview();
    void Created(const QString &number, const QString &text);

    std::unique_ptr<Ui::NewOrderDialog> m_ui;
    production::ProductionStore &m_store;
    frame::MessageService &m_messages;
};

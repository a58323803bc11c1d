#pragma once

#include "frame/services.h"

#include <QWidget>

#include <memory>

namespace Ui {
class Form1;
}

// The main key editor: a write panel, a read panel and the key's raw data.
class Form1 final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Form1)

public:
    explicit Form1(const frame::Services &services, QWidget *parent = nullptr);
    ~Form1() override;

public slots:
    void cmdRead_Click();
    void cmdWrite_Click();
    void txtSerNo_Change(int Index);
    void Form_KeyDown(int KeyCode, Qt::KeyboardModifiers Shift);
    void EnterConvertTab(int KeyCode, Qt::KeyboardModifiers Shift);
    void ClearReadPanel();

private:
    std::unique_ptr<Ui::Form1> m_ui;
    frame::Services m_services;
};

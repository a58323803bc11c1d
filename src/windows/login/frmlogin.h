#pragma once

#include "frame/services.h"

#include <QDialog>

#include <memory>

namespace Ui {
class frmLogin;
}

// The password dialog. It hides itself when it is done; IsOk() then tells whether the operator
// gave the password of the day.
class frmLogin final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(frmLogin)

public:
    explicit frmLogin(const frame::Services &services, QWidget *parent = nullptr);
    ~frmLogin() override;

    bool IsOk() const { return m_isOk; }

public slots:
    void Form_Load();
    void cmdOk_Click();
    void cmdCancel_Click();
    void CheckPassWord();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::unique_ptr<Ui::frmLogin> m_ui;
    frame::Services m_services;
    bool m_isOk = false;
    // The number of the attempt now being made.
    quint8 m_attempt = 1;
};

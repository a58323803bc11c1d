#pragma once

#include "frame/services.h"

#include <QWidget>

#include <memory>

namespace Ui {
class ReadDog;
}

// The serial viewer: reads a key and shows the serial number it holds.
class ReadDog final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReadDog)

public:
    explicit ReadDog(const frame::Services &services, QWidget *parent = nullptr);
    ~ReadDog() override;

public slots:
    void cmdRead_Click();

private:
    std::unique_ptr<Ui::ReadDog> m_ui;
    frame::Services m_services;
};

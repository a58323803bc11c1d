#pragma once

#include "frame/services.h"

#include <QWidget>

#include <memory>

namespace Ui {
class FullDog;
}

// The extended key editor: the whole licence record, edition and feature flags included, in a
// borderless window that draws its own frame from a skin picture.
class FullDog final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FullDog)

public:
    explicit FullDog(const frame::Services &services, QWidget *parent = nullptr);
    ~FullDog() override;

public slots:
    void Form_Load();
    void Form_KeyDown(int KeyCode, Qt::KeyboardModifiers Shift);
    void EnterConvertTab(QWidget *ActiveControl, int KeyCode, Qt::KeyboardModifiers Shift);
    void ShowGroup(quint8 group);
    void InitcmbVersion();
    void GetVersion(qint32 code);

    // Button and Shift are masks: 1 left, 2 right, 4 middle; 1 Shift, 2 Ctrl, 4 Alt.
    // X and Y are in twips of the skin picture.
    void img1_MouseDown(int Button, int Shift, float X, float Y);
    void img1_MouseMove(int Button, int Shift, float X, float Y);
    void imgMinWindows_Click();
    void imgExit_Click();
    void imgGroup_Click(int Index);

    void cmdRead_Click();
    void cmdWrite_Click();
    void ClearReadSide();
    void txtSerNo_Change(int Index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool filterSkin(QEvent *event);
    bool filterHotSpot(QObject *hotSpot, QEvent *event);
    bool filterLockedCombo(QEvent *event);

    std::unique_ptr<Ui::FullDog> m_ui;
    frame::Services m_services;
    float m_dragX = 0;
    float m_dragY = 0;
    QObject *m_pressedHotSpot = nullptr;
};

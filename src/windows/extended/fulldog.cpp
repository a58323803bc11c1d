#include "fulldog.h"
#include "ui_fulldog.h"

#include "skinlayout.h"

#include "frame/appearance.h"
#include "frame/fieldnavigation.h"
#include "frame/keycommand.h"
#include "frame/keypreview.h"
#include "frame/messageservice.h"
#include "keyaccess/convert.h"
#include "keyaccess/keyerror.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>

#include <utility>

using keyaccess::Property;

namespace {

constexpr float kTwipsPerPixel = 15;

// The window reads and writes its flags in this order, not the table's; the key component sees
// the calls it always saw.
constexpr Property kFlagOrder[] = {
    Property::IsPrintBar,
    Property::IsRemote,
    Property::IsTillraDataTrans,
    Property::VerMobile,
};

// The active title bar colour of the classic desktop scheme. It is fixed rather than taken from
// the running desktop because the labels sit on a painted page whose colours are fixed too.
const QColor kActiveCaption(0x0a, 0x24, 0x6a);
const QColor kWarningRed(255, 0, 0);

QColor systemWindowText()
{
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QColor systemWindow()
{
    return QGuiApplication::palette().color(QPalette::Base);
}

void setColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

int buttonMask(Qt::MouseButtons buttons)
{
    return (buttons & Qt::LeftButton ? 1 : 0) | (buttons & Qt::RightButton ? 2 : 0)
        | (buttons & Qt::MiddleButton ? 4 : 0);
}

int shiftMask(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 2 : 0)
        | (modifiers & Qt::AltModifier ? 4 : 0);
}

float twips(qreal pixels)
{
    return static_cast<float>(pixels) * kTwipsPerPixel;
}

// The window's pictures also come with twice the pixels, named with "@2x". QPixmap does not look
// for those by itself, so a screen with more than one device pixel to a logical one is given
// them here; one between the two densities shows them scaled down, which stays sharper.
QPixmap picture(QStringView name, QStringView type, qreal ratio)
{
    const bool dense = ratio > 1;
    QPixmap pixmap(QStringLiteral(u":/fulldog/%1%2.%3")
                       .arg(name, dense ? QStringView(u"@2x") : QStringView(), type));
    pixmap.setDevicePixelRatio(dense ? 2 : 1);
    return pixmap;
}

} // namespace

FullDog::FullDog(const frame::Services &services, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
    , m_ui(std::make_unique<Ui::FullDog>())
    , m_services(services)
{
    // Before the controls exist, so that each is made in the window's face only once.
    frame::applyWindowFont(this);
    m_ui->setupUi(this);
    setFixedSize(size());
    setWindowIcon(QIcon(QStringLiteral(u":/fulldog/icon.png")));

    const qreal ratio = devicePixelRatioF();
    m_ui->img1->setPixmap(picture(u"skin", u"jpg", ratio));
    m_ui->panGroup1->setPicture(picture(u"group1", u"jpg", ratio));
    const QPixmap buttonFace = picture(u"button", u"jpg", ratio);
    const QPixmap pointerPicture = picture(u"pointer", u"png", ratio);
    // A cursor's hot spot is in logical pixels, except that Qt's X11 platform (as of Qt 6.4)
    // hands it to the server unscaled beside the picture's device pixels; there it is given in
    // the picture's own pixels, so the fingertip still clicks.
    QPoint hotSpot = skin::kPointerHotSpot;
    if (QGuiApplication::platformName() == u"xcb")
        hotSpot *= pointerPicture.devicePixelRatio();
    const QCursor pointer(pointerPicture, hotSpot.x(), hotSpot.y());
    for (ThreedButton *button : {m_ui->cmdWrite, m_ui->cmdRead}) {
        button->setPicture(buttonFace);
        button->setCursor(pointer);
        setColour(button, QPalette::WindowText, kActiveCaption);
    }
    m_ui->imgExit->setCursor(pointer);
    m_ui->imgGroup_1->setCursor(pointer);

    const auto labels = m_ui->panGroup1->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (!label->objectName().startsWith(u"Label"))
            continue;
        setColour(label, QPalette::WindowText, kActiveCaption);
        label->adjustSize();
    }
    setColour(m_ui->lblWarn, QPalette::WindowText, kWarningRed);
    setColour(m_ui->lblWarn, QPalette::Window, systemWindow());
    m_ui->lblWarn->hide();

    // The narrow boxes must show three digits, and the faces that stand in for the bold box font
    // are wider than the one the layout was drawn for: take their condensed cut where there is one.
    const auto boxes = m_ui->panGroup1->findChildren<QLineEdit *>();
    for (QLineEdit *box : boxes) {
        QFont font = box->font();
        font.setStretch(QFont::Condensed);
        box->setFont(font);
    }
    // Flat, single-line boxes; the colours of the text stay with the palette.
    m_ui->panGroup1->setStyleSheet(
        QStringLiteral(u"QLineEdit { border: 1px solid #7f9db9; background: #ffffff;"
                       u" padding: 0px 1px; }"
                       u"QLineEdit:read-only { background: #f3f6fa; }"
                       u"QLineEdit:disabled { background: #e6ebf2; }"));

    for (QWidget *watched : {static_cast<QWidget *>(m_ui->img1),
             static_cast<QWidget *>(m_ui->imgMinWindows), static_cast<QWidget *>(m_ui->imgExit),
             static_cast<QWidget *>(m_ui->imgGroup_1), static_cast<QWidget *>(m_ui->cmbVersion_1)})
        watched->installEventFilter(this);

    connect(m_ui->cmdRead, &ThreedButton::clicked, this, &FullDog::cmdRead_Click);
    connect(m_ui->cmdWrite, &ThreedButton::clicked, this, &FullDog::cmdWrite_Click);
    connect(m_ui->txtSerNo_0, &QLineEdit::textChanged, this, [this] { txtSerNo_Change(0); });
    connect(m_ui->txtSerNo_1, &QLineEdit::textChanged, this, [this] { txtSerNo_Change(1); });
    new frame::KeyPreview(this, [this](QKeyEvent *e) { Form_KeyDown(e->key(), e->modifiers()); });

    frame::centreOnScreen(this);
    m_ui->txtSerNo_0->setFocus();
    Form_Load();
}

FullDog::~FullDog() = default;

void FullDog::Form_Load()
{
    ShowGroup(1);
}

void FullDog::Form_KeyDown(int KeyCode, Qt::KeyboardModifiers Shift)
{
    EnterConvertTab(focusWidget(), KeyCode, Shift);
    if (KeyCode == Qt::Key_F8)
        cmdWrite_Click();
    else if (KeyCode == Qt::Key_F9)
        cmdRead_Click();
    else if (KeyCode == Qt::Key_F3)
        ShowGroup(1);
    else if (KeyCode == Qt::Key_Escape)
        imgExit_Click();
}

void FullDog::EnterConvertTab(QWidget *ActiveControl, int KeyCode, Qt::KeyboardModifiers Shift)
{
    frame::EnterConvertTab(ActiveControl, KeyCode, Shift);
}

void FullDog::ShowGroup(quint8 group)
{
    if (group != 1)
        return;
    m_ui->panGroup1->setVisible(true);
    InitcmbVersion();
}

void FullDog::InitcmbVersion()
{
    for (QComboBox *list : {m_ui->cmbVersion_0, m_ui->cmbVersion_1}) {
        list->clear();
        for (const keyaccess::Edition &edition : keyaccess::kEditions) {
            list->addItem(QString::fromUtf16(edition.label));
            list->setItemData(list->count() - 1, int(edition.version));
        }
    }
    m_ui->cmbVersion_0->setCurrentIndex(1);
    m_ui->cmbVersion_1->setCurrentIndex(-1);
}

void FullDog::GetVersion(qint32 code)
{
    QComboBox *list = m_ui->cmbVersion_1;
    for (int row = 0; row < list->count(); ++row) {
        if (list->itemData(row).toInt() == code) {
            list->setCurrentIndex(row);
            return;
        }
    }
}

void FullDog::img1_MouseDown(int, int, float X, float Y)
{
    m_dragX = X;
    m_dragY = Y;
}

void FullDog::img1_MouseMove(int Button, int, float X, float Y)
{
    if (Button != 1)
        return;
    // The skin moves with the window, so the pointer keeps its spot on the skin.
    move(
        x() + qRound((X - m_dragX) / kTwipsPerPixel), y() + qRound((Y - m_dragY) / kTwipsPerPixel));
}

void FullDog::imgMinWindows_Click()
{
    showMinimized();
}

void FullDog::imgExit_Click()
{
    close();
}

void FullDog::imgGroup_Click(int Index)
{
    ShowGroup(static_cast<quint8>(Index));
}

void FullDog::ClearReadSide()
{
    for (const keyaccess::PropertyInfo &info : keyaccess::kProperties)
        if (QLineEdit *box = frame::propertyBox(this, info.id, 1))
            box->clear();
    m_ui->cmbVersion_1->setCurrentIndex(-1);
    m_ui->txtSerNo_0->setFocus();
}

void FullDog::cmdRead_Click()
{
    frame::runKeyCommand(this, *m_services.messages, [this] {
        const auto key = keyaccess::createKeyComponent(m_services.keys);
        ClearReadSide();
        frame::readKey(*key);
        m_ui->txtSerNo_1->setText(frame::fromKeyText(key->getText(Property::SerNo)));
        frame::showIntegers(*key, frame::integerBoxes(this, 1));
        for (Property property : kFlagOrder)
            frame::propertyBox(this, property, 1)
                ->setText(frame::fromKeyText(App::FlagToText(key->getFlag(property))));
        GetVersion(key->getInteger(Property::Version));
    });
}

void FullDog::cmdWrite_Click()
{
    frame::runKeyCommand(this, *m_services.messages, [this] {
        const auto key = keyaccess::createKeyComponent(m_services.keys);
        if (!m_services.messages->confirm(this, QStringLiteral(u"我已经准备好了,请你插入狗!")))
            return;
        key->put(Property::SerNo, frame::toKeyText(m_ui->txtSerNo_0->text()));
        frame::putIntegers(*key, frame::integerBoxes(this, 0));
        // The edition is the item data of the selected row; with no row selected there is no
        // item to fetch it from.
        const int row = m_ui->cmbVersion_0->currentIndex();
        if (row < 0)
            throw keyaccess::KeyError::invalidArrayIndex();
        key->put(Property::Version,
            static_cast<std::int16_t>(m_ui->cmbVersion_0->itemData(row).toInt()));
        for (Property property : kFlagOrder)
            key->put(property,
                App::FlagFromText(frame::toKeyText(frame::propertyBox(this, property, 0)->text())));
        frame::writeKeyAnnounced(*key, m_ui->cmdWrite);
        ClearReadSide();
    });
}

void FullDog::txtSerNo_Change(int Index)
{
    if (Index != 0)
        return;
    const qsizetype n = m_ui->txtSerNo_0->text().length();
    m_ui->lblSerNoPointCount->setText(QStringLiteral(u"%1 位").arg(n));
    const bool tooLong = n >= 13;
    const QColor colour = tooLong ? kWarningRed : systemWindowText();
    setColour(m_ui->lblSerNoPointCount, QPalette::WindowText, colour);
    setColour(m_ui->txtSerNo_0, QPalette::Text, colour);
    if (!tooLong) {
        m_ui->lblWarn->hide();
        return;
    }
    m_ui->lblWarn->setText(QStringLiteral(u"错了！错了！写错了！"));
    m_ui->lblWarn->adjustSize();
    m_ui->lblWarn->show();
}

bool FullDog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ui->img1)
        return filterSkin(event);
    if (watched == m_ui->imgMinWindows || watched == m_ui->imgExit || watched == m_ui->imgGroup_1)
        return filterHotSpot(watched, event);
    if (watched == m_ui->cmbVersion_1)
        return filterLockedCombo(event);
    return QWidget::eventFilter(watched, event);
}

bool FullDog::filterSkin(QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseMove)
        return false;
    const auto *e = static_cast<QMouseEvent *>(event);
    const float X = twips(e->position().x());
    const float Y = twips(e->position().y());
    if (event->type() == QEvent::MouseButtonPress)
        img1_MouseDown(buttonMask(e->button()), shiftMask(e->modifiers()), X, Y);
    else
        img1_MouseMove(buttonMask(e->buttons()), shiftMask(e->modifiers()), X, Y);
    return true;
}

bool FullDog::filterHotSpot(QObject *hotSpot, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: m_pressedHotSpot = hotSpot; return true;
    case QEvent::MouseButtonDblClick:
        // A double click is one click; its second release clicks nothing.
        m_pressedHotSpot = nullptr;
        return true;
    case QEvent::MouseButtonRelease: {
        const auto *e = static_cast<QMouseEvent *>(event);
        const bool clicked = m_pressedHotSpot == hotSpot && e->button() == Qt::LeftButton
            && static_cast<QWidget *>(hotSpot)->rect().contains(e->position().toPoint());
        m_pressedHotSpot = nullptr;
        if (!clicked)
            return true;
        if (hotSpot == m_ui->imgMinWindows)
            imgMinWindows_Click();
        else if (hotSpot == m_ui->imgExit)
            imgExit_Click();
        else
            imgGroup_Click(1);
        return true;
    }
    default: return false;
    }
}

// The read side's edition list is locked: it shows what the key holds and takes the focus, but
// neither the mouse nor the keys change its selection.
bool FullDog::filterLockedCombo(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        m_ui->cmbVersion_1->setFocus(Qt::MouseFocusReason);
        return true;
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel: return true;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        return key != Qt::Key_Tab && key != Qt::Key_Backtab;
    }
    default: return false;
    }
}

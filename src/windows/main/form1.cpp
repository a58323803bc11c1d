#include "form1.h"
#include "ui_form1.h"

#include "frame/appearance.h"
#include "frame/fieldnavigation.h"
#include "frame/keycommand.h"
#include "frame/keypreview.h"
#include "frame/messageservice.h"

#include <QFont>
#include <QKeyEvent>
#include <QTextDocument>

using keyaccess::Property;

Form1::Form1(const frame::Services &services, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::Form1>())
    , m_services(services)
{
    // Before the controls exist, so that each is made in the window's face only once.
    frame::applyWindowFont(this);
    m_ui->setupUi(this);
    for (QLabel *label : {m_ui->Label1_0, m_ui->Label2_0, m_ui->Label2_2, m_ui->Label3_0,
             m_ui->Label4_0, m_ui->Label4_2, m_ui->Label1_1, m_ui->Label2_1, m_ui->Label2_3,
             m_ui->Label3_1, m_ui->Label4_1, m_ui->Label4_3, m_ui->lblSerNoPointCount})
        label->adjustSize();

    // The rulers only line up with the key's hex dump in one fixed-width face; its size is the
    // one that fits twenty columns into the data box. The face is named as installed: the
    // desktop's generic fixed-width face depends on its language (another face, with other
    // widths, on a Chinese desktop than on an English one) and costs two fallback searches.
    // Hex digits in a fixed-width face need no shaping.
    QFont dataFont(QStringLiteral(u"DejaVu Sans Mono"));
    dataFont.setStyleHint(QFont::TypeWriter);
    dataFont.setStyleStrategy(QFont::PreferNoShaping);
    dataFont.setBold(true);
    dataFont.setPixelSize(9);
    for (QWidget *w : {static_cast<QWidget *>(m_ui->Label5), static_cast<QWidget *>(m_ui->Text4),
             static_cast<QWidget *>(m_ui->txtAllData)})
        w->setFont(dataFont);
    // Text4 is one character wide: each digit on a line of its own, beside its data row. A
    // spacing as wide as the box leaves no room for a second digit on a line, whatever the face's
    // digit width; the first digit of a line stays where it is.
    QFont rulerFont = dataFont;
    rulerFont.setLetterSpacing(QFont::AbsoluteSpacing, m_ui->Text4->width());
    m_ui->Text4->setFont(rulerFont);
    // Text4 sits four pixels below the data box; without a margin its digits meet the data rows.
    m_ui->Text4->document()->setDocumentMargin(0);
    QPalette buttonFace = m_ui->Text4->palette();
    buttonFace.setColor(QPalette::Base, buttonFace.color(QPalette::Button));
    m_ui->Text4->setPalette(buttonFace);
    const int dataLeft = m_ui->txtAllData->x() + m_ui->txtAllData->frameWidth()
        + qRound(m_ui->txtAllData->document()->documentMargin());
    m_ui->Label5->setIndent(dataLeft - m_ui->Label5->x());

    connect(m_ui->cmdRead, &QPushButton::clicked, this, &Form1::cmdRead_Click);
    connect(m_ui->cmdWrite, &QPushButton::clicked, this, &Form1::cmdWrite_Click);
    connect(m_ui->txtSerNo_0, &QLineEdit::textChanged, this, [this] { txtSerNo_Change(0); });
    connect(m_ui->txtSerNo_1, &QLineEdit::textChanged, this, [this] { txtSerNo_Change(1); });
    new frame::KeyPreview(this, [this](QKeyEvent *e) { Form_KeyDown(e->key(), e->modifiers()); });

    frame::centreOnScreen(this);
}

Form1::~Form1() = default;

void Form1::Form_KeyDown(int KeyCode, Qt::KeyboardModifiers Shift)
{
    EnterConvertTab(KeyCode, Shift);
    if (KeyCode == Qt::Key_F8)
        cmdWrite_Click();
    else if (KeyCode == Qt::Key_F9)
        cmdRead_Click();
}

void Form1::EnterConvertTab(int KeyCode, Qt::KeyboardModifiers Shift)
{
    frame::EnterConvertTab(KeyCode, Shift);
}

void Form1::ClearReadPanel()
{
    m_ui->txtSerNo_1->clear();
    for (const frame::IntegerBox &field : frame::integerBoxes(this, 1))
        field.box->clear();
}

void Form1::cmdRead_Click()
{
    frame::runKeyCommand(this, *m_services.messages, [this] {
        const auto key = keyaccess::createKeyComponent(m_services.keys);
        ClearReadPanel();
        frame::readKey(*key);
        m_ui->txtSerNo_1->setText(frame::fromKeyText(key->getText(Property::SerNo)));
        frame::showIntegers(*key, frame::integerBoxes(this, 1));
        m_ui->txtAllData->setPlainText(frame::fromKeyText(key->getText(Property::AllData)));
    });
}

void Form1::cmdWrite_Click()
{
    frame::runKeyCommand(this, *m_services.messages, [this] {
        const auto key = keyaccess::createKeyComponent(m_services.keys);
        if (!m_services.messages->confirm(this, QStringLiteral(u"我已经准备好了,请你插入狗!")))
            return;
        key->put(Property::SerNo, frame::toKeyText(m_ui->txtSerNo_0->text()));
        frame::putIntegers(*key, frame::integerBoxes(this, 0));
        frame::writeKeyAnnounced(*key, m_ui->cmdWrite);
        ClearReadPanel();
    });
}

void Form1::txtSerNo_Change(int Index)
{
    if (Index != 0)
        return;
    m_ui->lblSerNoPointCount->setText(QString::number(m_ui->txtSerNo_0->text().length()));
    m_ui->lblSerNoPointCount->adjustSize();
}

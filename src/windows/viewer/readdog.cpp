#include "readdog.h"
#include "ui_readdog.h"

#include "frame/appearance.h"
#include "frame/keycommand.h"
#include "frame/messageservice.h"

using keyaccess::Property;

ReadDog::ReadDog(const frame::Services &services, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::ReadDog>())
    , m_services(services)
{
    // Before the controls exist, so that each is made in the window's face only once.
    frame::applyWindowFont(this);
    m_ui->setupUi(this);
    for (QLabel *label : {m_ui->Label1_1, m_ui->Label2_1, m_ui->Label2_3, m_ui->Label3_1,
             m_ui->Label4_1, m_ui->Label4_3})
        label->adjustSize();

    connect(m_ui->cmdRead, &QPushButton::clicked, this, &ReadDog::cmdRead_Click);

    frame::centreOnScreen(this);
}

ReadDog::~ReadDog() = default;

void ReadDog::cmdRead_Click()
{
    const auto error = frame::runKeyCommand([this] {
        const auto key = keyaccess::createKeyComponent(m_services.keys);
        frame::readKey(*key);
        m_ui->txtSerNo_1->setText(frame::fromKeyText(key->getText(Property::SerNo)));
    });
    // This window's errors carry the application's title and no icon, unlike the notices.
    if (error)
        m_services.messages->show(this,
            {frame::fromKeyText(error->description()), frame::applicationTitle(),
                frame::MessageIcon::None, frame::MessageButtons::Ok});
}

#include "frmlogin.h"
#include "ui_frmlogin.h"

#include "daypassword.h"

#include "frame/appearance.h"
#include "frame/messageservice.h"

#include <QKeyEvent>
#include <QProxyStyle>

namespace {

// The fourth wrong password ends the dialog.
constexpr quint8 kLastAttempt = 4;

// Masks a password with "*" whatever the desktop style would use.
class AsteriskStyle final : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
        QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

frmLogin::frmLogin(const frame::Services &services, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmLogin>())
    , m_services(services)
{
    // Before the controls exist, so that each is made in the window's face only once.
    frame::applyWindowFont(this);
    m_ui->setupUi(this);
    // Owned by the dialog, so it outlives the password box that uses it.
    auto *asterisks = new AsteriskStyle;
    asterisks->setParent(this);
    m_ui->txtPassWord->setStyle(asterisks);

    connect(m_ui->cmdOk, &ThreedButton::clicked, this, &frmLogin::cmdOk_Click);
    connect(m_ui->cmdCancel, &ThreedButton::clicked, this, &frmLogin::cmdCancel_Click);

    frame::centreOnScreen(this);
}

frmLogin::~frmLogin() = default;

void frmLogin::showEvent(QShowEvent *event)
{
    // Shown by a caller rather than restored by the desktop: a fresh dialog.
    if (!event->spontaneous())
        Form_Load();
    QDialog::showEvent(event);
}

void frmLogin::keyPressEvent(QKeyEvent *event)
{
    // cmdOk is the default button: Enter runs it unless another button has the focus.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto *button = qobject_cast<QAbstractButton *>(focusWidget());
        (button ? button : m_ui->cmdOk)->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmLogin::Form_Load()
{
    m_isOk = false;
    m_attempt = 1;
    // A password typed for an earlier showing is not left behind.
    m_ui->txtPassWord->clear();
    m_ui->txtPassWord->setFocus();
}

void frmLogin::cmdOk_Click()
{
    CheckPassWord();
}

void frmLogin::cmdCancel_Click()
{
    m_isOk = false;
    done(Rejected);
}

void frmLogin::CheckPassWord()
{
    const QString expected = login::expectedPassword(m_services.clock());
    if (login::passwordMatches(m_ui->txtPassWord->text(), expected)) {
        m_isOk = true;
        done(Accepted);
        return;
    }
    if (m_attempt < kLastAttempt) {
        m_services.messages->inform(this, QStringLiteral(u"口令不正确！请重新输入！"));
        m_ui->txtPassWord->setFocus();
        ++m_attempt;
        return;
    }
    m_services.messages->inform(this, QStringLiteral(u"不要再试了！你没有权限！"));
    m_isOk = false;
    done(Rejected);
}

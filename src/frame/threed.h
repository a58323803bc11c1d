#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QPixmap>

// Stand-ins for the three-dimensional panel and command button controls the windows were drawn
// with: only what the windows use of them.

// A panel that shows a picture over its whole area and holds other controls.
class ThreedPanel final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThreedPanel)
    Q_PROPERTY(QPixmap picture READ picture WRITE setPicture)

public:
    explicit ThreedPanel(QWidget *parent = nullptr);

    QPixmap picture() const { return m_picture; }
    void setPicture(const QPixmap &picture);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
};

// A raised button with a caption drawn over an optional picture. It raises clicked(), takes
// the keyboard focus in tab order, and shows whatever pointer it is given.
class ThreedButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThreedButton)
    Q_PROPERTY(QPixmap picture READ picture WRITE setPicture)

public:
    explicit ThreedButton(QWidget *parent = nullptr);

    QPixmap picture() const { return m_picture; }
    void setPicture(const QPixmap &picture);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
};

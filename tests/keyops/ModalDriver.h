// Answers the modal boxes and dialogs that the code under test opens: each
// new modal widget is handed to the next handler in the queue, from a timer
// that also runs inside the box's own event loop. Message boxes are recorded
// (text, icon, button texts) so that a test can say what the user saw.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>

class ModalDriver : public QObject
{
public:
    struct Box
    {
        QString text;
        QMessageBox::Icon icon;
        QStringList buttons;
    };
    using Handler = std::function<void(QWidget*)>;

    ModalDriver()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &ModalDriver::tick);
        m_timer.start();
    }

    void then(Handler h) { m_handlers.push_back(std::move(h)); }
    // A message box: click the button whose role is the accept role (true)
    // or the reject role (false).
    void thenBox(bool accept)
    {
        then(
            [accept](QWidget* w)
            {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box)
                    return;
                for (QAbstractButton* b : box->buttons())
                {
                    const auto role = box->buttonRole(b);
                    if ((accept && role == QMessageBox::AcceptRole) ||
                        (!accept && role == QMessageBox::RejectRole))
                    {
                        b->click();
                        return;
                    }
                }
            });
    }
    // A dialog: close it by rejecting.
    void thenReject()
    {
        then([](QWidget* w) { QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection); });
    }

    const QList<Box>& boxes() const { return m_boxes; }
    int pending() const { return int(m_handlers.size()); }
    // Modal widgets that opened with no handler left.
    int unexpected() const { return m_unexpected; }

private:
    void tick()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == m_last)
            return;
        m_last = w;
        if (auto* box = qobject_cast<QMessageBox*>(w))
        {
            Box b{box->text(), box->icon(), {}};
            for (QAbstractButton* button : box->buttons())
                b.buttons << button->text();
            m_boxes << b;
        }
        if (m_handlers.empty())
        {
            ++m_unexpected;
            // Never leave a test hanging in a box nobody answers.
            QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
            return;
        }
        Handler h = std::move(m_handlers.front());
        m_handlers.pop_front();
        h(w);
    }

    QTimer m_timer;
    QPointer<QWidget> m_last;
    std::deque<Handler> m_handlers;
    QList<Box> m_boxes;
    int m_unexpected = 0;
};

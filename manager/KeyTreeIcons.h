// The images of the key tree's nodes, each loaded once per window. A node
// given a fresh QIcon(path) on every update pass made a fresh icon engine and
// pixmaps each time, and the window's resident size grew with every plug.
#pragma once

#include <QIcon>

class KeyTreeIcons
{
public:
    KeyTreeIcons();

    // A key node at rest, and the key node clicked last.
    const QIcon& key(bool busy) const { return busy ? m_keyBusy : m_key; }
    // A certificate node; SM2 containers' certificates have their own image.
    const QIcon& certificate(bool sm2) const { return sm2 ? m_sm2Certificate : m_certificate; }

private:
    QIcon m_key;
    QIcon m_keyBusy;
    QIcon m_certificate;
    QIcon m_sm2Certificate;
};

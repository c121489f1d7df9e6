/*
 * Loads each of the four node images from the resource file once, when the icon set is built.
 */
#include "KeyTreeIcons.h"

#include <QString>

KeyTreeIcons::KeyTreeIcons()
    : m_key(QStringLiteral(":/Image/Res/OnLine.png")),
      m_keyBusy(QStringLiteral(":/Image/Res/OnLineBusy.png")),
      m_certificate(QStringLiteral(":/Image/Res/cert.png")),
      m_sm2Certificate(QStringLiteral(":/Image/Res/SM2Cert.png"))
{
}

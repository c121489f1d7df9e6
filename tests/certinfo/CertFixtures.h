// Certificate fixtures of tests/fixtures/certs, read into a decoder record.
#pragma once

#include "CommonCertInfo.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>

inline QByteArray readCertFixture(const char* name)
{
    QFile f(QStringLiteral(ZV_CERT_FIXTURE_DIR "/") + QString::fromUtf8(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The record as the key manager fills it: the DER bytes and their length.
inline void fillCertInfo(_common_cert_info* info, const QByteArray& der)
{
    std::memset(info, 0, sizeof *info);
    const size_t n = static_cast<size_t>(der.size()) < sizeof info->pbCert
                         ? static_cast<size_t>(der.size())
                         : sizeof info->pbCert;
    std::memcpy(info->pbCert, der.constData(), n);
    info->ulCertLen = n;
}

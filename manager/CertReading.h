// Reading a key's certificates on the update thread: each certificate the
// container walk reads stays in the token kernel's memory store of the key's
// slot, and its container type is noted in g_certType for the GUI thread,
// which later builds the certificate nodes from that store.
#pragma once

#include <QMap>
#include <QString>

#include <cstdint>
#include <mutex>

// Held while one key's certificates are read.
extern std::mutex g_mutexDeviceEventNew;

// Container type by "<subject common name>+<certificate index>"; 2 marks an
// SM2 container. Never cleared. Every access holds g_certTypeLock.
extern QMap<QString, uint64_t> g_certType;
extern std::mutex g_certTypeLock;

// The recorded type of the certificate with this common name and index, or 0
// when none is recorded.
uint64_t certTypeOf(const QString& commonName, uint64_t index);

// Opens the key in the slot and walks its containers; 0.
unsigned long readDeviceCerts(unsigned long slot);
// The container walk on an open key; 0.
unsigned long readCertAndWriteItToMemory(void* handle);

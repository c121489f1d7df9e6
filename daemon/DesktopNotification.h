// The desktop notification of a key plugged in or pulled out.
#pragma once

#include <QString>

// Posts one desktop notification whose body is the translation of `key`; a
// failure is logged, never reported.
void sendSystemNotification(const QString& key);

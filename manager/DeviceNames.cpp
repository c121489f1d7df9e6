/*
 * Maps device names to slots of the four-slot table and keeps interned copies of names whose
 * pointers stay valid for the whole process.
 */
#include "DeviceNames.h"

#include "Pkcs11SlotManager.h"

#include <mutex>
#include <set>
#include <string>

#include <cstring>

int slotOfDeviceName(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return -1;
    for (int slot = 0; slot < 4; ++slot)
    {
        char present[256] = {0};
        if (SlotManagerGetSlotName(slot, present) == 0 && strcmp(present, name) == 0)
            return slot;
    }
    // Stays -1 unless the prefix lookup writes a slot.
    int slot = -1;
    SlotManagerGetSlotByName(&slot, name, 4);
    return slot;
}

const char* internDeviceName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    static std::mutex lock;
    static std::set<std::string> names; // node-based: elements never move
    std::lock_guard<std::mutex> hold(lock);
    return names.insert(name).first->c_str();
}

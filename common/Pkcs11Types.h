// The PKCS#11 records and the byte layout of the shared slot table.
//
// The table lives in POSIX shared memory and is read and written by the daemon
// and by every key manager, possibly built at different times, so its layout is
// a wire format: every offset and size is pinned below. CK_ULONG and CK_FLAGS
// are 8 bytes (the 64-bit PKCS#11 v2.20 layouts); all integers little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t CK_BYTE;
typedef uint8_t CK_UTF8CHAR;
typedef uint64_t CK_ULONG;
typedef uint64_t CK_FLAGS;

struct CK_VERSION
{
    CK_BYTE major;
    CK_BYTE minor;
};
static_assert(sizeof(CK_VERSION) == 2, "version records are major then minor");

struct CK_INFO
{
    CK_VERSION cryptokiVersion;
    CK_UTF8CHAR manufacturerID[32];
    CK_BYTE reserved0[6];
    CK_FLAGS flags;
    CK_UTF8CHAR libraryDescription[32];
    CK_VERSION libraryVersion;
    CK_BYTE reserved1[6];
};
static_assert(sizeof(CK_INFO) == 88, "CK_INFO is 88 bytes");
static_assert(offsetof(CK_INFO, manufacturerID) == 2, "CK_INFO.manufacturerID");
static_assert(offsetof(CK_INFO, flags) == 40, "CK_INFO.flags");
static_assert(offsetof(CK_INFO, libraryDescription) == 48, "CK_INFO.libraryDescription");
static_assert(offsetof(CK_INFO, libraryVersion) == 80, "CK_INFO.libraryVersion");

struct CK_SLOT_INFO
{
    CK_UTF8CHAR slotDescription[64];
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    CK_BYTE reserved[4];
};
static_assert(sizeof(CK_SLOT_INFO) == 112, "CK_SLOT_INFO is 112 bytes");
static_assert(offsetof(CK_SLOT_INFO, manufacturerID) == 64, "CK_SLOT_INFO.manufacturerID");
static_assert(offsetof(CK_SLOT_INFO, flags) == 96, "CK_SLOT_INFO.flags");
static_assert(offsetof(CK_SLOT_INFO, hardwareVersion) == 104, "CK_SLOT_INFO.hardwareVersion");
static_assert(offsetof(CK_SLOT_INFO, firmwareVersion) == 106, "CK_SLOT_INFO.firmwareVersion");

struct CK_TOKEN_INFO
{
    CK_UTF8CHAR label[32];
    CK_UTF8CHAR manufacturerID[32];
    CK_UTF8CHAR model[16];
    CK_BYTE serialNumber[16];
    CK_FLAGS flags;
    CK_ULONG ulMaxSessionCount;
    CK_ULONG ulSessionCount;
    CK_ULONG ulMaxRwSessionCount;
    CK_ULONG ulRwSessionCount;
    CK_ULONG ulMaxPinLen;
    CK_ULONG ulMinPinLen;
    CK_ULONG ulTotalPublicMemory;
    CK_ULONG ulFreePublicMemory;
    CK_ULONG ulTotalPrivateMemory;
    CK_ULONG ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    CK_BYTE utcTime[16];
    CK_BYTE reserved[4];
};
static_assert(sizeof(CK_TOKEN_INFO) == 208, "CK_TOKEN_INFO is 208 bytes with 8-byte CK_ULONG");
static_assert(offsetof(CK_TOKEN_INFO, serialNumber) == 80, "CK_TOKEN_INFO.serialNumber");
static_assert(offsetof(CK_TOKEN_INFO, flags) == 96, "CK_TOKEN_INFO.flags");
static_assert(offsetof(CK_TOKEN_INFO, ulFreePrivateMemory) == 176, "CK_TOKEN_INFO counters");
static_assert(offsetof(CK_TOKEN_INFO, hardwareVersion) == 184, "CK_TOKEN_INFO.hardwareVersion");
static_assert(offsetof(CK_TOKEN_INFO, utcTime) == 188, "CK_TOKEN_INFO.utcTime");

// CK_SLOT_INFO.flags and CK_TOKEN_INFO.flags bits the system uses.
#define CKF_TOKEN_PRESENT 0x00000001ULL
#define CKF_REMOVABLE_DEVICE 0x00000002ULL
#define CKF_USER_PIN_TO_BE_CHANGED 0x00080000ULL

#define ZV_SLOT_COUNT 4
#define ZV_PROCESS_RECORD_COUNT 100
#define ZV_DEVICE_NAME_SIZE 256
#define ZV_SLOT_LABEL_SIZE 64
#define ZV_SLOT_RESERVED_AREA_SIZE 4097
#define ZV_SERIAL_NUMBER_SIZE 16

// One key slot of the table.
struct SlotRecord
{
    uint64_t slotID;                               // equals the record's index
    char deviceName[ZV_DEVICE_NAME_SIZE];          // terminated, or 256 blanks after clearing
    uint32_t deviceHandle;                         // low 32 bits of the kernel's handle
    uint8_t present;                               // 1 = a key is in this slot
    uint8_t padding0[3];                           //
    CK_SLOT_INFO slotInfo;                         //
    CK_TOKEN_INFO tokenInfo;                       // copied whole at addition
    uint8_t reserved1[ZV_SLOT_RESERVED_AREA_SIZE]; // blank after clearing
    uint8_t reserved2[ZV_SLOT_RESERVED_AREA_SIZE]; //
    uint8_t reserved3[ZV_SLOT_RESERVED_AREA_SIZE]; //
    uint8_t padding1[5];                           //
    uint8_t label[ZV_SLOT_LABEL_SIZE];             // UTF-16LE, padded with 0x20 bytes
    uint8_t reserved4[192];                        // never written
};
static_assert(sizeof(SlotRecord) == 13144, "SlotRecord is 13144 bytes");
static_assert(offsetof(SlotRecord, deviceName) == 8, "SlotRecord.deviceName");
static_assert(offsetof(SlotRecord, deviceHandle) == 264, "SlotRecord.deviceHandle");
static_assert(offsetof(SlotRecord, present) == 268, "SlotRecord.present");
static_assert(offsetof(SlotRecord, slotInfo) == 272, "SlotRecord.slotInfo");
static_assert(offsetof(SlotRecord, slotInfo) + offsetof(CK_SLOT_INFO, manufacturerID) == 336,
              "SlotRecord.slotInfo.manufacturerID");
static_assert(offsetof(SlotRecord, slotInfo) + offsetof(CK_SLOT_INFO, flags) == 368,
              "SlotRecord.slotInfo.flags");
static_assert(offsetof(SlotRecord, slotInfo) + offsetof(CK_SLOT_INFO, hardwareVersion) == 376,
              "SlotRecord.slotInfo.hardwareVersion");
static_assert(offsetof(SlotRecord, slotInfo) + offsetof(CK_SLOT_INFO, firmwareVersion) == 378,
              "SlotRecord.slotInfo.firmwareVersion");
static_assert(offsetof(SlotRecord, tokenInfo) == 384, "SlotRecord.tokenInfo");
static_assert(offsetof(SlotRecord, tokenInfo) + offsetof(CK_TOKEN_INFO, serialNumber) == 464,
              "SlotRecord.tokenInfo.serialNumber");
static_assert(offsetof(SlotRecord, tokenInfo) + offsetof(CK_TOKEN_INFO, flags) == 480,
              "SlotRecord.tokenInfo.flags");
static_assert(offsetof(SlotRecord, reserved1) == 592, "SlotRecord reserved area 1");
static_assert(offsetof(SlotRecord, reserved2) == 4689, "SlotRecord reserved area 2");
static_assert(offsetof(SlotRecord, reserved3) == 8786, "SlotRecord reserved area 3");
static_assert(offsetof(SlotRecord, padding1) == 12883, "SlotRecord padding before the label");
static_assert(offsetof(SlotRecord, label) == 12888, "SlotRecord.label");
static_assert(offsetof(SlotRecord, reserved4) == 12952, "SlotRecord trailing reserved");

// One registered process that waits for slot-change notices.
struct ProcessRecord
{
    uint8_t inUse; // 1 = claimed
    uint8_t padding0[7];
    int64_t processId;
    // Pending notice: slot 0 to 3, or -1. Looked at without the lock by the
    // waiting process, so it is only ever accessed atomically.
    int32_t slotmap;
    uint8_t reserved[20];
    int64_t registrationTime; // seconds since 1970
};
static_assert(sizeof(ProcessRecord) == 48, "ProcessRecord is 48 bytes");
static_assert(offsetof(ProcessRecord, processId) == 8, "ProcessRecord.processId");
static_assert(offsetof(ProcessRecord, slotmap) == 16, "ProcessRecord.slotmap");
static_assert(offsetof(ProcessRecord, registrationTime) == 40, "ProcessRecord.registrationTime");
static_assert(__atomic_always_lock_free(sizeof(int32_t), 0),
              "the unlocked look at a pending notice needs a lock-free 32-bit atomic");

struct SharedSlotTable
{
    uint8_t counter; // +1 per addition, -1 per removal, modulo 256; read by nobody
    uint8_t padding0[7];
    CK_INFO info;
    SlotRecord slotRecords[ZV_SLOT_COUNT]; // not "slots": Qt defines that as a macro
    ProcessRecord processes[ZV_PROCESS_RECORD_COUNT];
};
static_assert(sizeof(SharedSlotTable) == 57472, "SharedSlotTable is 57472 bytes");
static_assert(offsetof(SharedSlotTable, info) == 8, "SharedSlotTable.info");
static_assert(offsetof(SharedSlotTable, info) + offsetof(CK_INFO, manufacturerID) == 10,
              "header manufacturerID");
static_assert(offsetof(SharedSlotTable, info) + offsetof(CK_INFO, flags) == 48, "header flags");
static_assert(offsetof(SharedSlotTable, info) + offsetof(CK_INFO, libraryDescription) == 56,
              "header libraryDescription");
static_assert(offsetof(SharedSlotTable, info) + offsetof(CK_INFO, libraryVersion) == 88,
              "header libraryVersion");
static_assert(offsetof(SharedSlotTable, slotRecords) == 96, "slot 0 starts at 96");
static_assert(offsetof(SharedSlotTable, processes) == 52672, "process record 0 starts at 52672");
static_assert(offsetof(SharedSlotTable, processes) % 8 == 0 && sizeof(ProcessRecord) % 8 == 0,
              "process records stay 8-byte aligned for their atomic fields");

#define ZV_SHARED_SLOT_TABLE_SIZE ((unsigned long)sizeof(SharedSlotTable))

// Kind of a slot change, derived from CK_SLOT_INFO.flags when a notice is taken.
enum SlotChangeType
{
    SlotChangeAdded = 2,
    SlotChangeRemoved = 3
};

// Result codes of the slot-table operations.
#define ZV_SLOT_RV_OK 0x00000000u
#define ZV_SLOT_RV_INTERNAL 0x10000002u // unexpected internal failure
#define ZV_SLOT_RV_NO_TABLE 0x10000003u // shared memory not created or not mapped
#define ZV_SLOT_RV_LIBRARY 0x10000006u  // util library not loaded
#define ZV_SLOT_RV_INVALID 0x10000007u  // bad argument, or lock not obtained
#define ZV_SLOT_RV_NO_TOKEN 0x00001004u // the slot holds no key

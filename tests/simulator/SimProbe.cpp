// A second process for the simulated-key tests: loads the token-kernel
// stand-in and runs the commands of its command line in order, printing one
// line per command.
//   enum                 "<all-count>:" then " <name>@<slot>" per listed key
//   change <kind>        "change<kind>:" then " <slot>" per slot reported
//   readcerts <name> <slot>  opens by name and reads every certificate of
//                        every usable container; "read <count>"
//   memcert <slot> <i>   "mem <length>" (0 when nothing is stored)
//   clearmem <slot>      "cleared <code>"
#include "maker/ZVTokenKernelApi.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Handle of the token-kernel library. main sets it before the first lookup, and fn passes it to
// dlsym, so it must be loaded first.
void* g_lib = nullptr;

// Looks the symbol up again on every call and casts it to the function-pointer type T. A missing
// export ends the process with exit code 3, so the parent sees a non-zero exit instead of a call
// through a null pointer.
template <typename T> T fn(const char* name)
{
    T f = reinterpret_cast<T>(dlsym(g_lib, name));
    if (!f)
    {
        fprintf(stderr, "missing %s\n", name);
        exit(3);
    }
    return f;
}

// Base 0 accepts decimal, hex with 0x, or octal with a leading 0: "0x10" and "16" both give 16,
// and "010" gives 8. Text with no digits gives 0.
uint64_t number(const char* text)
{
    return strtoull(text, nullptr, 0);
}
} // namespace

int main(int argc, char** argv)
{
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here with
    // exit code 2 instead of at the first call.
    g_lib = dlopen(ZVSIM_TOKEN_KERNEL_PATH, RTLD_NOW);
    if (!g_lib)
    {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    // Arguments are read left to right, and a command with operands moves i past them. An unknown
    // command, or one lacking its operands, reaches the error branch and stops the run with exit
    // code 2, after the lines already printed.
    for (int i = 1; i < argc; ++i)
    {
        const std::string cmd = argv[i];
        if (cmd == "enum")
        {
            ZVHANDLE list[10] = {};
            // count is the capacity of list on input and the number of handles written on output.
            // all receives a separate total, which is printed before the colon.
            uint64_t count = 10, all = 0;
            const ZV_RV rv = fn<ZVFN_ZVToken_EnumDeviceWithAllCount>(
                "ZVToken_EnumDeviceWithAllCount")(&count, list, &all);
            // 999 marks a failed enumeration. The loop below then lists nothing, so the line is
            // just "999:".
            printf("%llu:", static_cast<unsigned long long>(rv == 0 ? all : 999));
            for (uint64_t k = 0; rv == 0 && k < count; ++k)
            {
                // A key that fails to open is skipped, so fewer names than count can be listed.
                if (fn<ZVFN_ZVToken_OpenDeviceByHandle>("ZVToken_OpenDeviceByHandle")(list[k]))
                    continue;
                char name[260] = {};
                // len and slotLen are buffer capacities in bytes, and the slot is read as an
                // 8-byte integer.
                uint64_t len = sizeof name, slot = 0, slotLen = 8;
                auto attr = fn<ZVFN_ZVToken_GetDeviceAttr>("ZVToken_GetDeviceAttr");
                // Attribute 0 fills the name and attribute 4 the slot. Their return codes are not
                // checked, so a failed read prints the initial empty name or slot 0.
                attr(list[k], 0, name, &len);
                attr(list[k], 4, &slot, &slotLen);
                printf(" %s@%llu", name, static_cast<unsigned long long>(slot));
                fn<ZVFN_ZVToken_CloseDevice>("ZVToken_CloseDevice")(list[k]);
            }
            // The enumeration is destroyed whether or not it succeeded.
            fn<ZVFN_ZVToken_DestroyEnum>("ZVToken_DestroyEnum")();
            printf("\n");
        }
        else if (cmd == "change" && i + 1 < argc)
        {
            const uint64_t kind = number(argv[++i]);
            uint64_t slots[10], count = 10;
            // The all-ones bytes make any entry that the call counts but does not write print as
            // 18446744073709551615, not leftover stack contents.
            memset(slots, 0xFF, sizeof slots);
            fn<ZVFN_ZVToken_GetDeviceChange>("ZVToken_GetDeviceChange")(kind, slots, &count);
            printf("change%llu:", static_cast<unsigned long long>(kind));
            // The k < 10 bound keeps the reads inside the array even if count comes back larger
            // than its capacity.
            for (uint64_t k = 0; k < count && k < 10; ++k)
                printf(" %llu", static_cast<unsigned long long>(slots[k]));
            printf("\n");
        }
        else if (cmd == "readcerts" && i + 2 < argc)
        {
            const char* name = argv[++i];
            const uint64_t slot = number(argv[++i]);
            ZVHANDLE h = nullptr;
            int read = 0;
            // If the open fails, nothing is closed and the line reads "read 0".
            if (fn<ZVFN_ZVToken_OpenDeviceByNameAndSetSlotID>(
                    "ZVToken_OpenDeviceByNameAndSetSlotID")(name, &h, slot) == 0)
            {
                uint64_t start = 0;
                ZVHANDLE con = nullptr;
                auto attr = fn<ZVFN_ZVToken_GetContainerAttr>("ZVToken_GetContainerAttr");
                // start is passed by pointer so the call can carry its position from one call to
                // the next. The loop ends at the first non-zero return.
                while (fn<ZVFN_ZVToken_EnumContainer>("ZVToken_EnumContainer")(h, 255, &start,
                                                                               &con) == 0)
                {
                    // Each container is asked for attributes 7 and then 6, each read as an 8-byte
                    // certificate index. An attribute the call refuses is skipped, so one
                    // container adds 0, 1 or 2 to the count.
                    for (uint64_t a : {7ULL, 6ULL})
                    {
                        uint64_t index = 0, len = 8;
                        if (attr(con, a, &index, &len) != 0)
                            continue;
                        // Only ReadCert's return code is counted. The bytes it reads into buf are
                        // not examined.
                        uint8_t buf[4096];
                        uint64_t certLen = sizeof buf;
                        if (fn<ZVFN_ZVToken_ReadCert>("ZVToken_ReadCert")(h, index, buf,
                                                                          &certLen) == 0)
                            ++read;
                    }
                }
                fn<ZVFN_ZVToken_CloseDevice>("ZVToken_CloseDevice")(h);
            }
            printf("read %d\n", read);
        }
        else if (cmd == "memcert" && i + 2 < argc)
        {
            const uint64_t slot = number(argv[++i]);
            const uint64_t index = number(argv[++i]);
            uint8_t buf[4096];
            uint64_t len = sizeof buf;
            // Any non-zero return, including nothing stored, prints length 0.
            if (fn<ZVFN_ZVToken_ReadMemCertByIndex>("ZVToken_ReadMemCertByIndex")(slot, index, buf,
                                                                                  &len) != 0)
                len = 0;
            printf("mem %llu\n", static_cast<unsigned long long>(len));
        }
        else if (cmd == "clearmem" && i + 1 < argc)
        {
            const uint64_t slot = number(argv[++i]);
            // Prints ClearMemInfo's raw return code for the slot, with 1 as its second argument.
            printf("cleared %llu\n", static_cast<unsigned long long>(fn<ZVFN_ZVToken_ClearMemInfo>(
                                         "ZVToken_ClearMemInfo")(slot, 1)));
        }
        else
        {
            fprintf(stderr, "bad command %s\n", cmd.c_str());
            return 2;
        }
        // Flushing after each line lets the parent read complete lines even if a later command
        // ends the process through exit.
        fflush(stdout);
    }
    return 0;
}

/* Word access shared by the SM3 and SM4 sources (internal, not installed):
 * both standards read and write their data as big-endian 32-bit words. */
#ifndef SM_BYTES_H
#define SM_BYTES_H

#include <stdint.h>

#define ROL32(x, n) (((x) << (n)) | ((x) >> (32 - (n))))

#define GET_U32_BE(b, i)                                                                           \
    (((uint32_t)(b)[(i)] << 24) | ((uint32_t)(b)[(i) + 1] << 16) | ((uint32_t)(b)[(i) + 2] << 8) | \
     ((uint32_t)(b)[(i) + 3]))

#define PUT_U32_BE(n, b, i)                                                                        \
    do                                                                                             \
    {                                                                                              \
        (b)[(i)] = (unsigned char)((n) >> 24);                                                     \
        (b)[(i) + 1] = (unsigned char)((n) >> 16);                                                 \
        (b)[(i) + 2] = (unsigned char)((n) >> 8);                                                  \
        (b)[(i) + 3] = (unsigned char)(n);                                                         \
    } while (0)

#endif /* SM_BYTES_H */

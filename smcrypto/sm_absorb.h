/* The buffering of block-wise digest updates, shared by SM3 and the
 * state-exporting updates (internal, not installed). */
#ifndef SM_ABSORB_H
#define SM_ABSORB_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* The block function of one digest, on its own context. */
typedef void (*block_fn)(void* ctx, const unsigned char* block);

/* The buffering every Merkle-Damgard update here shares: completes the
 * partial block in `buffer` (holding `left` bytes) when the input allows,
 * compresses whole blocks straight from the input and keeps the rest.
 * Answers how many of this call's bytes stay in the buffer. */
static inline size_t absorb(void* ctx, block_fn process, unsigned char* buffer, size_t block,
                            size_t left, const unsigned char* input, size_t ilen)
{
    if (left != 0)
    {
        const size_t fill = block - left;
        if (ilen < fill)
        {
            memcpy(buffer + left, input, ilen);
            return ilen;
        }
        memcpy(buffer + left, input, fill);
        process(ctx, buffer);
        input += fill;
        ilen -= fill;
    }
    for (; ilen >= block; input += block, ilen -= block)
        process(ctx, input);
    if (ilen > 0)
        memcpy(buffer, input, ilen);
    return ilen;
}

/* Adds a byte count to a two-word 32-bit total, all of it: the high half of
 * a 64-bit size_t goes into word 1 along with the carry. */
static inline void count32(uint32_t total[2], size_t ilen)
{
    const uint32_t low = (uint32_t)ilen;
    total[0] += low;
    if (total[0] < low)
        total[1]++;
#if SIZE_MAX > 0xFFFFFFFFU
    total[1] += (uint32_t)((uint64_t)ilen >> 32);
#endif
}

#endif /* SM_ABSORB_H */

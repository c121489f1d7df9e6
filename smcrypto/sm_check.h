/* Error propagation shared by the SM2 sources (internal, not installed). */
#ifndef SM_CHECK_H
#define SM_CHECK_H

/* Runs f; a non-zero result is kept in the caller's `ret` and the caller
   continues at its `cleanup` label, where secrets are wiped. */
#define CHK(f)                                                                                     \
    do                                                                                             \
    {                                                                                              \
        if ((ret = (f)) != 0)                                                                      \
            goto cleanup;                                                                          \
    } while (0)

#endif /* SM_CHECK_H */

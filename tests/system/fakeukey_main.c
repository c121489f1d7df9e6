/* Stand-in for the key manager in whole-program tests, installed under the key
 * manager's program name while the real one is not built. It appends its
 * arguments as one line to the file named by ZV_FAKE_UKEY_RECORD (when set)
 * and then stays until it is signalled, so that `pgrep` finds it running. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* path = getenv("ZV_FAKE_UKEY_RECORD");
    FILE* f = path ? fopen(path, "a") : NULL;
    if (f)
    {
        fprintf(f, "ARGS");
        for (int i = 1; i < argc; ++i)
            fprintf(f, " [%s]", argv[i]);
        fprintf(f, "\n");
        fclose(f);
    }
    for (;;)
        pause();
}

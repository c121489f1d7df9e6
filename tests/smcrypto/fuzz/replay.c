/*
 * Runs a fuzz target over a committed corpus without libFuzzer, so an
 * ordinary (gcc, sanitizer) build replays every input: each argument is a
 * file or a directory of files; without arguments, the directory named by
 * FUZZ_CORPUS.
 */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int run_file(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (f == NULL)
    {
        fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    static uint8_t buf[1 << 20];
    const size_t n = fread(buf, 1, sizeof(buf), f);
    fclose(f);
    /* An exact-size copy, so that a read past the input is a heap overflow. */
    uint8_t* exact = malloc(n > 0 ? n : 1);
    if (exact == NULL)
        return 1;
    memcpy(exact, buf, n);
    LLVMFuzzerTestOneInput(exact, n);
    free(exact);
    return 0;
}

int main(int argc, char** argv)
{
    int files = 0, failed = 0;
    char* corpus[] = {argv[0], getenv("FUZZ_CORPUS"), NULL};
    if (argc == 1 && corpus[1] != NULL)
    {
        argv = corpus;
        argc = 2;
    }
    for (int i = 1; i < argc; i++)
    {
        struct stat st;
        if (stat(argv[i], &st) != 0)
        {
            fprintf(stderr, "cannot open %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode))
        {
            failed |= run_file(argv[i]);
            files++;
            continue;
        }
        DIR* dir = opendir(argv[i]);
        struct dirent* e;
        while (dir != NULL && (e = readdir(dir)) != NULL)
        {
            char path[4096];
            if (e->d_name[0] == '.')
                continue;
            snprintf(path, sizeof(path), "%s/%s", argv[i], e->d_name);
            failed |= run_file(path);
            files++;
        }
        if (dir != NULL)
            closedir(dir);
    }
    printf("replayed %d input(s)\n", files);
    return (failed || files == 0) ? 1 : 0;
}

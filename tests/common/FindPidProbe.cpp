// One "instance" of a program for the single-instance tests: for each path
// read from standard input it answers "<result> <pid>" of findpid_selfProcess
// as seen from this process; it ends at the end of its input.
#include "common_function.h"

#include <cstdio>
#include <cstring>

int main()
{
    char path[4096];
    while (fgets(path, sizeof path, stdin) != nullptr)
    {
        path[strcspn(path, "\n")] = '\0';
        int pid = 0;
        const int result = findpid_selfProcess(&pid, path);
        printf("%d %d\n", result, pid);
        fflush(stdout);
    }
    return 0;
}

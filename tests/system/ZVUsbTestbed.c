/* zvusbtestbed: owns a umockdev testbed and runs one program inside it.
 *
 * Run it under `umockdev-wrapper` (which preloads umockdev into this process
 * and everything it starts). It creates the testbed, optionally plugs devices
 * in before the program starts, starts the program as its child with the
 * testbed's environment, and then plugs and unplugs USB devices on command, so
 * that libusb in the child reports real arrival and removal events.
 *
 *   zvusbtestbed [--control FIFO] [--ack FILE] [--pidfile FILE]
 *                [--add NAME=VID:PID]... -- PROGRAM [ARGS...]
 *
 * Commands, one per line, from the control FIFO (or standard input when no
 * FIFO is given):
 *   add NAME VID:PID    plug in a USB device (ids in hex) known as NAME
 *   remove NAME         unplug it
 *   quit                send SIGTERM to the program
 * SIGTERM or SIGINT to the testbed ends the program with SIGKILL.
 * After each command a line "ok <command>" or "error <command>" is appended to
 * the ack file (or written to standard error), so that a driver knows when the
 * uevent has been sent.
 *
 * Everything the program starts stays in the testbed's care: it is the child
 * subreaper of the program's process tree, so that processes the program
 * detaches (a key manager started through its launch script) come back to it
 * when their parent goes. When the program ends, the testbed ends and reaps
 * every process still left below it before it exits itself, and removes the
 * testbed's folder.
 *
 * The exit status is the program's (128 + signal when it was killed).
 */
#define _GNU_SOURCE
#include <umockdev.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define MAX_DEVICES 32
/* USB device addresses on one bus: 1 is the root hub's, 127 the highest. */
#define FIRST_DEVNUM 2
#define LAST_DEVNUM 127

typedef struct
{
    char name[64];
    char syspath[256];
    unsigned devnum;
    int used;
} Device;

static Device g_devices[MAX_DEVICES];
static unsigned g_lastDevnum = FIRST_DEVNUM - 1;
static int g_sigPipe[2] = {-1, -1};

static void onSignal(int sig)
{
    /* Only async-signal-safe work here: hand the signal to the main loop. */
    unsigned char b = (unsigned char)sig;
    int saved = errno;
    if (write(g_sigPipe[1], &b, 1) < 0)
    {
        /* nothing sensible to do inside a handler */
    }
    errno = saved;
}

static int parseIds(const char* text, unsigned* vid, unsigned* pid)
{
    char tail = 0;
    if (sscanf(text, "%4x:%4x%c", vid, pid, &tail) != 2)
        return -1;
    return 0;
}

static Device* findDevice(const char* name)
{
    for (int i = 0; i < MAX_DEVICES; ++i)
    {
        if (g_devices[i].used && strcmp(g_devices[i].name, name) == 0)
            return &g_devices[i];
    }
    return NULL;
}

/* Plugs in a full-speed device with one configuration and one CCID-class
 * interface. libusb reads the device and configuration descriptors from the
 * sysfs `descriptors` attribute, and the bus and device numbers from `busnum`,
 * `devnum` and DEVNAME, so the record carries all of them. */
static int addDevice(UMockdevTestbed* testbed, const char* name, unsigned vid, unsigned pid)
{
    if (strlen(name) == 0 || strlen(name) >= sizeof(g_devices[0].name) || findDevice(name))
        return -1;
    Device* slot = NULL;
    for (int i = 0; i < MAX_DEVICES && !slot; ++i)
    {
        if (!g_devices[i].used)
            slot = &g_devices[i];
    }
    if (!slot)
        return -1;

    /* Like the kernel, hand out the next free address after the last one
     * given, wrapping round, so that an address comes back as late as can be
     * and any number of plug-ins works. The port follows the address. */
    unsigned devnum = 0;
    for (unsigned k = 1; k <= LAST_DEVNUM - FIRST_DEVNUM + 1 && !devnum; ++k)
    {
        const unsigned candidate =
            FIRST_DEVNUM + (g_lastDevnum - FIRST_DEVNUM + k) % (LAST_DEVNUM - FIRST_DEVNUM + 1);
        int taken = 0;
        for (int i = 0; i < MAX_DEVICES; ++i)
            taken |= g_devices[i].used && g_devices[i].devnum == candidate;
        if (!taken)
            devnum = candidate;
    }
    if (!devnum)
        return -1;
    const unsigned port = devnum - 1;
    /* Device descriptor (18 bytes, multi-byte fields little-endian), then the
     * configuration descriptor with one CCID-class interface and two bulk
     * endpoints (9 + 9 + 7 + 7 = 32 bytes). */
    const unsigned char descriptors[] = {
        0x12,       0x01,     0x10, 0x01, 0x00, 0x00, 0x00, 0x40, vid & 0xFF, vid >> 8,
        pid & 0xFF, pid >> 8, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01, 0x09,       0x02,
        0x20,       0x00,     0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04,       0x00,
        0x00,       0x02,     0x0B, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81,       0x02,
        0x40,       0x00,     0x00, 0x07, 0x05, 0x02, 0x02, 0x40, 0x00,       0x00};
    char hex[2 * sizeof(descriptors) + 1];
    for (size_t k = 0; k < sizeof(descriptors); ++k)
        snprintf(hex + 2 * k, 3, "%02X", descriptors[k]);

    char record[2048];
    snprintf(record, sizeof(record),
             "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%u\n"
             "N: bus/usb/001/%03u\n"
             "E: SUBSYSTEM=usb\n"
             "E: DEVTYPE=usb_device\n"
             "E: DRIVER=usb\n"
             "E: BUSNUM=001\n"
             "E: DEVNUM=%03u\n"
             "E: DEVNAME=/dev/bus/usb/001/%03u\n"
             "E: PRODUCT=%x/%x/100\n"
             "A: busnum=1\n"
             "A: devnum=%u\n"
             "A: speed=12\n"
             "A: bConfigurationValue=1\n"
             "A: idVendor=%04x\n"
             "A: idProduct=%04x\n"
             "H: descriptors=%s\n",
             port, devnum, devnum, devnum, vid, pid, devnum, vid, pid, hex);

    GError* error = NULL;
    if (!umockdev_testbed_add_from_string(testbed, record, &error))
    {
        fprintf(stderr, "zvusbtestbed: cannot add %s: %s\n", name, error ? error->message : "?");
        g_clear_error(&error);
        return -1;
    }
    slot->used = 1;
    slot->devnum = devnum;
    g_lastDevnum = devnum;
    snprintf(slot->name, sizeof(slot->name), "%s", name);
    snprintf(slot->syspath, sizeof(slot->syspath), "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%u",
             port);
    return 0;
}

static int removeDevice(UMockdevTestbed* testbed, const char* name)
{
    Device* dev = findDevice(name);
    if (!dev)
        return -1;
    /* Removing the record alone sends no uevent; libusb learns of the
     * departure only from the "remove" event, which still needs the record. */
    umockdev_testbed_uevent(testbed, dev->syspath, "remove");
    umockdev_testbed_remove_device(testbed, dev->syspath);
    dev->used = 0;
    return 0;
}

/* The ids of this process's children, up to max; -1 when /proc cannot be
 * read. Orphans of the program's tree are among them (see main). */
static int listChildren(pid_t* pids, int max)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return -1;
    const pid_t self = getpid();
    int n = 0;
    struct dirent* entry;
    while ((entry = readdir(proc)) != NULL && n < max)
    {
        char* end;
        const long pid = strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        char path[64], stat[512];
        snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
        FILE* f = fopen(path, "r");
        if (!f)
            continue;
        const size_t len = fread(stat, 1, sizeof(stat) - 1, f);
        fclose(f);
        stat[len] = '\0';
        /* "pid (comm) state ppid ...": comm may hold blanks and parentheses. */
        const char* close = strrchr(stat, ')');
        char state;
        long ppid;
        if (close && sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
            pids[n++] = (pid_t)pid;
    }
    closedir(proc);
    return n;
}

/* Ends every process below this one and reaps it. A process killed here
 * hands its own children to this subreaper, so the list is taken again
 * after each reaped process, until there is no child left. */
static void endDescendants(void)
{
    for (;;)
    {
        pid_t pids[256];
        const int n = listChildren(pids, 256);
        for (int k = 0; k < n; ++k)
            kill(pids[k], SIGKILL);
        /* Without /proc nothing can be ended: reap what has ended. */
        if (waitpid(-1, NULL, n < 0 ? WNOHANG : 0) <= 0 && (n < 0 || errno == ECHILD))
            return;
    }
}

static void acknowledge(const char* ackPath, int ok, const char* line)
{
    FILE* f = ackPath ? fopen(ackPath, "a") : NULL;
    FILE* out = f ? f : stderr;
    fprintf(out, "%s %s\n", ok ? "ok" : "error", line);
    if (f)
        fclose(f);
}

static int runCommand(UMockdevTestbed* testbed, pid_t child, char* line)
{
    char cmd[16] = "", arg1[64] = "", arg2[32] = "";
    int n = sscanf(line, "%15s %63s %31s", cmd, arg1, arg2);
    if (n < 1)
        return 0; /* empty line */
    if (strcmp(cmd, "add") == 0 && n == 3)
    {
        unsigned vid, pid;
        if (parseIds(arg2, &vid, &pid) != 0)
            return -1;
        return addDevice(testbed, arg1, vid, pid);
    }
    if (strcmp(cmd, "remove") == 0 && n == 2)
        return removeDevice(testbed, arg1);
    if (strcmp(cmd, "quit") == 0)
        return kill(child, SIGTERM);
    return -1;
}

static void usage(void)
{
    fprintf(stderr, "usage: zvusbtestbed [--control FIFO] [--ack FILE] [--pidfile FILE] "
                    "[--add NAME=VID:PID]... -- PROGRAM [ARGS...]\n");
}

int main(int argc, char** argv)
{
    const char* controlPath = NULL;
    const char* ackPath = NULL;
    const char* pidPath = NULL;
    const char* initial[MAX_DEVICES];
    int nInitial = 0;
    int i = 1;
    for (; i < argc; ++i)
    {
        if (strcmp(argv[i], "--") == 0)
        {
            ++i;
            break;
        }
        if (i + 1 >= argc)
        {
            usage();
            return 2;
        }
        if (strcmp(argv[i], "--control") == 0)
            controlPath = argv[++i];
        else if (strcmp(argv[i], "--ack") == 0)
            ackPath = argv[++i];
        else if (strcmp(argv[i], "--pidfile") == 0)
            pidPath = argv[++i];
        else if (strcmp(argv[i], "--add") == 0 && nInitial < MAX_DEVICES)
            initial[nInitial++] = argv[++i];
        else
        {
            usage();
            return 2;
        }
    }
    if (i >= argc)
    {
        usage();
        return 2;
    }
    if (!getenv("UMOCKDEV_DIR") && !getenv("LD_PRELOAD"))
        fprintf(stderr, "zvusbtestbed: warning: not running under umockdev-wrapper\n");

    /* Orphans of the program's tree come back here, to be reaped at once (a
     * zombie key manager would still count as a running one) and ended with
     * the program. */
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        perror("zvusbtestbed: subreaper");

    UMockdevTestbed* testbed = umockdev_testbed_new();
    int exitCode = -1;
    /* libusb decides once, at initialisation, whether sysfs is there; a
     * machine without any USB device still has the directory. */
    gchar* sysDir = umockdev_testbed_get_sys_dir(testbed);
    gchar* usbDevices = g_build_filename(sysDir, "bus", "usb", "devices", NULL);
    g_mkdir_with_parents(usbDevices, 0755);
    g_free(usbDevices);
    g_free(sysDir);

    for (int k = 0; k < nInitial; ++k)
    {
        char name[64];
        unsigned vid, pid;
        const char* eq = strchr(initial[k], '=');
        if (!eq || (size_t)(eq - initial[k]) >= sizeof(name) || parseIds(eq + 1, &vid, &pid) != 0)
        {
            usage();
            goto failed;
        }
        snprintf(name, sizeof(name), "%.*s", (int)(eq - initial[k]), initial[k]);
        if (addDevice(testbed, name, vid, pid) != 0)
            goto failed;
    }

    if (pipe2(g_sigPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        goto failed;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    /* The control FIFO is opened read-write so that it never reports end of
     * file between writers. */
    int controlFd = STDIN_FILENO;
    if (controlPath)
    {
        if (mkfifo(controlPath, 0600) != 0 && errno != EEXIST)
        {
            perror("zvusbtestbed: mkfifo");
            goto failed;
        }
        controlFd = open(controlPath, O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (controlFd < 0)
        {
            perror("zvusbtestbed: control");
            goto failed;
        }
    }

    /* Sanitizer runtimes refuse to start behind the umockdev preload unless
     * told that the order of the preloaded libraries is intended. */
    const char* asan = getenv("ASAN_OPTIONS");
    if (!asan || !strstr(asan, "verify_asan_link_order"))
    {
        char buf[1024];
        snprintf(buf, sizeof(buf), "%s%sverify_asan_link_order=0", asan ? asan : "",
                 asan && *asan ? ":" : "");
        setenv("ASAN_OPTIONS", buf, 1);
    }

    pid_t child = fork();
    if (child < 0)
        goto failed;
    if (child == 0)
    {
        if (controlFd != STDIN_FILENO)
            close(controlFd);
        signal(SIGCHLD, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        execvp(argv[i], argv + i);
        fprintf(stderr, "zvusbtestbed: cannot run %s: %s\n", argv[i], strerror(errno));
        _exit(127);
    }
    if (pidPath)
    {
        FILE* f = fopen(pidPath, "w");
        if (f)
        {
            fprintf(f, "%ld\n", (long)child);
            fclose(f);
        }
    }

    char buffer[4096];
    size_t used = 0;
    int controlOpen = 1;
    for (;;)
    {
        struct pollfd fds[2] = {{g_sigPipe[0], POLLIN, 0}, {controlFd, POLLIN, 0}};
        int r = poll(fds, controlOpen ? 2 : 1, -1);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        if (fds[0].revents & POLLIN)
        {
            unsigned char sig;
            while (read(g_sigPipe[0], &sig, 1) == 1)
            {
                /* The testbed goes, and the program with it: the daemon
                 * stays up on the usual signals. */
                if (sig == SIGTERM || sig == SIGINT)
                    kill(child, SIGKILL);
            }
            int status;
            pid_t w;
            while ((w = waitpid(-1, &status, WNOHANG)) > 0)
            {
                if (w == child)
                {
                    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    break;
                }
            }
            if (exitCode >= 0)
                break;
        }
        if (controlOpen && (fds[1].revents & (POLLIN | POLLHUP)))
        {
            ssize_t n = read(controlFd, buffer + used, sizeof(buffer) - 1 - used);
            if (n == 0)
                controlOpen = 0; /* standard input closed: keep running */
            else if (n > 0)
            {
                used += (size_t)n;
                buffer[used] = '\0';
                char* start = buffer;
                char* nl;
                while ((nl = strchr(start, '\n')) != NULL)
                {
                    *nl = '\0';
                    int ok = runCommand(testbed, child, start) == 0;
                    acknowledge(ackPath, ok, start);
                    start = nl + 1;
                }
                used = strlen(start);
                memmove(buffer, start, used + 1);
                if (used == sizeof(buffer) - 1)
                    used = 0; /* an endless line: drop it */
            }
        }
    }
    endDescendants();
failed:
    /* The testbed's folder in /tmp goes with the object. */
    g_object_unref(testbed);
    return exitCode >= 0 ? exitCode : 2;
}

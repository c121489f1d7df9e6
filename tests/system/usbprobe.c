/* usbprobe N: prints the number of USB devices present, then reports the
 * first N hot-plug events that libusb delivers ("ARRIVED vvvv:pppp" or
 * "LEFT vvvv:pppp"), and exits 0; exits 1 when no event came for 10 s.
 * Checks that the umockdev testbed reaches libusb the way the daemon uses it. */
#include <libusb.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int g_events;

static int onHotplug(libusb_context* ctx, libusb_device* dev, libusb_hotplug_event event,
                     void* user)
{
    (void)ctx;
    (void)user;
    struct libusb_device_descriptor d;
    if (libusb_get_device_descriptor(dev, &d) != 0)
        return 0;
    printf("%s %04x:%04x\n", event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? "ARRIVED" : "LEFT",
           d.idVendor, d.idProduct);
    fflush(stdout);
    ++g_events;
    return 0;
}

int main(int argc, char** argv)
{
    const int wanted = argc > 1 ? atoi(argv[1]) : 0;
    libusb_context* ctx = NULL;
    if (libusb_init(&ctx) != 0 || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return 1;
    libusb_device** list = NULL;
    ssize_t n = libusb_get_device_list(ctx, &list);
    if (n >= 0)
        libusb_free_device_list(list, 1);
    printf("PRESENT %zd\n", n);
    fflush(stdout);
    libusb_hotplug_callback_handle handle;
    if (libusb_hotplug_register_callback(
            ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0,
            LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, onHotplug,
            NULL, &handle) != 0)
        return 1;
    printf("READY\n");
    fflush(stdout);
    time_t last = time(NULL);
    while (g_events < wanted)
    {
        struct timeval tv = {1, 0};
        const int before = g_events;
        libusb_handle_events_timeout_completed(ctx, &tv, NULL);
        if (g_events != before)
            last = time(NULL);
        else if (time(NULL) - last > 10)
            break;
    }
    libusb_exit(ctx);
    return g_events >= wanted ? 0 : 1;
}

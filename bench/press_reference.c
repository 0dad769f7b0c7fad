/* The floor of the bus benchmarks: the daemon's job done the minimal way, by one thread.
 *
 * The button lines' event descriptors and the bus descriptor are polled in one loop; a release
 * is read, judged and sent as ButtonPress at once, and its log line written after the send.
 * SetColor reads its three bytes, logs them and answers, without hardware. The program requests
 * the HID service's name with queueing: it owns the name when it runs alone, and waits in the
 * queue behind the daemon when it runs beside it (then it is called at its unique name).
 *
 *   qn-bench-press-reference gpio       the GPIO board's eight buttons (libgpiod)
 *   qn-bench-press-reference expander   the expander's interrupt line and its I2C reads
 *
 * Prints "name <unique name>" and then "ready" on standard output once it serves; ends on
 * SIGTERM or SIGINT. */
#include <errno.h>
#include <fcntl.h>
#include <gpiod.h>
#include <linux/i2c-dev.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#define HID_NAME "vorn.zorvik.Quorrin.Hid"
#define HID_PATH "/vorn/zorvik/Quorrin/Hid"

enum { kMaxKeys = 16 };

struct key {
  const char* name;
  int64_t downMs; /* 0: up */
  int longSent;
};

static sd_bus* bus;
static struct key keys[kMaxKeys];
static int64_t shortMinMs;
static int64_t longMs;

static int64_t NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void Log(const char* prefix, const char* name) {
  char line[64];
  int n = snprintf(line, sizeof line, "%s%s\n", prefix, name);
  if (n > 0 && write(2, line, (size_t)n) < 0) {
    /* nothing to do */
  }
}

static void Send(const char* member, const char* name) {
  sd_bus_emit_signal(bus, HID_PATH, HID_NAME, member, "s", name);
}

static void Down(int k) {
  keys[k].downMs = NowMs();
  keys[k].longSent = 0;
}

static void Up(int k) {
  const int64_t held = NowMs() - keys[k].downMs;
  if (keys[k].downMs != 0 && !keys[k].longSent && held > shortMinMs) {
    Send("ButtonPress", keys[k].name);
    Log("SHORT PRESS : ", keys[k].name);
  }
  keys[k].downMs = 0;
}

/* Milliseconds until the next long press is due, or -1. Sends those that are due. */
static int LongPresses(void) {
  int wait = -1;
  const int64_t now = NowMs();
  for (int k = 0; k < kMaxKeys; ++k) {
    if (keys[k].name == NULL || keys[k].downMs == 0 || keys[k].longSent)
      continue;
    const int64_t due = keys[k].downMs + longMs;
    if (due <= now) {
      Send("ButtonLongPress", keys[k].name);
      Log("LONG PRESS  : ", keys[k].name);
      keys[k].longSent = 1;
    } else if (wait < 0 || due - now < wait) {
      wait = (int)(due - now);
    }
  }
  return wait;
}

static int OnSetColor(sd_bus_message* m, void* data, sd_bus_error* error) {
  (void)data;
  (void)error;
  uint8_t r = 0, g = 0, b = 0;
  int e = sd_bus_message_read(m, "yyy", &r, &g, &b);
  if (e < 0)
    return e;
  char line[64];
  int n = snprintf(line, sizeof line, "Got color request: RGB(%d,%d,%d)\n", r, g, b);
  if (n > 0 && write(2, line, (size_t)n) < 0) {
    /* nothing to do */
  }
  return sd_bus_reply_method_return(m, "");
}

static const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    /* The bus policy decides who may call; sd-bus would otherwise ask the bus for the caller's
     * credentials on every call. */
    SD_BUS_METHOD("SetColor", "yyy", "", OnSetColor, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ButtonDown", "s", 0), SD_BUS_SIGNAL("ButtonUp", "s", 0),
    SD_BUS_SIGNAL("ButtonPress", "s", 0), SD_BUS_SIGNAL("ButtonLongPress", "s", 0),
    SD_BUS_VTABLE_END};

/* ---- GPIO board: eight lines, the first active high. ---- */

static const unsigned kGpioLines[] = {7, 8, 9, 10, 11, 12, 16, 17};
static const char* const kGpioNames[] = {"BTN_ESCAPE", "BTN_CANCEL",    "BTN_UP",
                                         "BTN_DOWN",   "BTN_PLAYPAUSE", "BTN_FASTFORWARD",
                                         "BTN_REWIND", "BTN_OK"};
enum { kGpioCount = 8 };
static struct gpiod_line* gpioLines[kGpioCount];

static int OpenGpio(struct pollfd* fds) {
  struct gpiod_chip* chip = gpiod_chip_open_by_name("gpiochip0");
  if (chip == NULL)
    return -1;
  for (int i = 0; i < kGpioCount; ++i) {
    gpioLines[i] = gpiod_chip_get_line(chip, kGpioLines[i]);
    int flags = GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP;
    if (i != 0)
      flags |= GPIOD_LINE_REQUEST_FLAG_ACTIVE_LOW;
    if (gpioLines[i] == NULL ||
        gpiod_line_request_both_edges_events_flags(gpioLines[i], "qn-reference", flags) < 0)
      return -1;
    fds[i].fd = gpiod_line_event_get_fd(gpioLines[i]);
    fds[i].events = POLLIN;
    keys[i].name = kGpioNames[i];
  }
  shortMinMs = 10;
  longMs = 5000;
  return kGpioCount;
}

static void GpioEvent(int i) {
  struct gpiod_line_event event;
  if (gpiod_line_event_read_fd(gpiod_line_event_get_fd(gpioLines[i]), &event) < 0)
    return;
  if (event.event_type == GPIOD_LINE_EVENT_RISING_EDGE)
    Down(i);
  else
    Up(i);
}

/* ---- Expander board: MCP23017 at 0x20 on i2c-1, its INT output on GPIO 4 (falling). ---- */

enum {
  kRegIodirA = 0x00,
  kRegIpolA = 0x02,
  kRegGpintenA = 0x04,
  kRegIntconA = 0x08,
  kRegIocon = 0x0a,
  kRegGppuA = 0x0c,
  kRegIntfA = 0x0e,
  kRegIntcapA = 0x10,
  kIoconMirror = 0x40,
};
static const char* const kExpanderNames[] = {
    "BTN_ESCAPE",      "BTN_FAVORITES", "BTN_RECENT", "BTN_REWIND", "BTN_PLAYPAUSE",
    "BTN_FASTFORWARD", "BTN_CANCEL",    "BTN_OK",     "BTN_UP",     "BTN_DOWN"};
enum { kExpanderButtons = 10, kExpanderInputs = 0x0fff, kExpanderInterrupts = 0x03ff };
static int i2c = -1;
static struct gpiod_line* intLine;

static int WritePair(uint8_t reg, uint16_t value) {
  uint8_t out[3] = {reg, (uint8_t)(value & 0xff), (uint8_t)(value >> 8)};
  return write(i2c, out, sizeof out) == (ssize_t)sizeof out ? 0 : -1;
}

static int ReadPair(uint8_t reg, uint16_t* value) {
  uint8_t in[2];
  if (write(i2c, &reg, 1) != 1 || read(i2c, in, 2) != 2)
    return -1;
  *value = (uint16_t)(in[0] | (in[1] << 8));
  return 0;
}

static int OpenExpander(struct pollfd* fds) {
  i2c = open("/dev/i2c-1", O_RDWR | O_CLOEXEC);
  if (i2c < 0 || ioctl(i2c, I2C_SLAVE, 0x20) < 0)
    return -1;
  const uint8_t iocon[2] = {kRegIocon, kIoconMirror};
  uint16_t clear = 0;
  if (write(i2c, iocon, 2) != 2 || WritePair(kRegIodirA, kExpanderInputs) < 0 ||
      WritePair(kRegIpolA, kExpanderInputs) < 0 || WritePair(kRegGppuA, kExpanderInputs) < 0 ||
      WritePair(kRegIntconA, 0) < 0 || WritePair(kRegGpintenA, kExpanderInterrupts) < 0 ||
      ReadPair(kRegIntcapA, &clear) < 0)
    return -1;
  struct gpiod_chip* chip = gpiod_chip_open_by_name("gpiochip0");
  intLine = chip == NULL ? NULL : gpiod_chip_get_line(chip, 4);
  if (intLine == NULL || gpiod_line_request_falling_edge_events(intLine, "qn-reference") < 0)
    return -1;
  fds[0].fd = gpiod_line_event_get_fd(intLine);
  fds[0].events = POLLIN;
  for (int k = 0; k < kExpanderButtons; ++k)
    keys[k].name = kExpanderNames[k];
  shortMinMs = 25;
  longMs = 6000;
  return 1;
}

static void ExpanderEvent(int i) {
  (void)i;
  struct gpiod_line_event event;
  uint16_t intf = 0;
  uint16_t intcap = 0;
  if (gpiod_line_event_read(intLine, &event) < 0 || ReadPair(kRegIntfA, &intf) < 0 ||
      ReadPair(kRegIntcapA, &intcap) < 0)
    return;
  for (int k = 0; k < kExpanderButtons; ++k) {
    const uint16_t bit = (uint16_t)(1u << k);
    if ((intf & bit) == 0)
      continue;
    if (intcap & bit) {
      Send("ButtonDown", keys[k].name);
      Down(k);
      Log("Button down : ", keys[k].name);
    } else {
      Send("ButtonUp", keys[k].name);
      Up(k);
      Log("Button up   : ", keys[k].name);
    }
  }
}

int main(int argc, char** argv) {
  const int expander = argc == 2 && strcmp(argv[1], "expander") == 0;
  if (argc != 2 || (!expander && strcmp(argv[1], "gpio") != 0)) {
    fprintf(stderr, "usage: %s gpio|expander\n", argv[0]);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, NULL);

  struct pollfd fds[kMaxKeys + 2];
  const int lines = expander ? OpenExpander(fds) : OpenGpio(fds);
  if (lines < 0) {
    fprintf(stderr, "reference: cannot open the %s hardware: %s\n", argv[1], strerror(errno));
    return 1;
  }
  if (sd_bus_open_system(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, NULL, HID_PATH, HID_NAME, kVtable, NULL) < 0 ||
      sd_bus_request_name(bus, HID_NAME, SD_BUS_NAME_QUEUE) < 0) {
    fprintf(stderr, "reference: cannot serve on the system bus\n");
    return 1;
  }
  const char* unique = NULL;
  sd_bus_get_unique_name(bus, &unique);
  printf("name %s\nready\n", unique);
  fflush(stdout);

  const int busSlot = lines;
  const int stopSlot = lines + 1;
  fds[stopSlot].fd = signalfd(-1, &stop, SFD_CLOEXEC);
  fds[stopSlot].events = POLLIN;
  for (;;) {
    while (sd_bus_process(bus, NULL) > 0) {
    }
    fds[busSlot].fd = sd_bus_get_fd(bus);
    fds[busSlot].events = (short)sd_bus_get_events(bus);
    int timeout = LongPresses();
    uint64_t busTimeout = 0;
    if (sd_bus_get_timeout(bus, &busTimeout) >= 0 && busTimeout != UINT64_MAX) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t nowUs = (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
      const int busMs = busTimeout <= nowUs ? 0 : (int)((busTimeout - nowUs + 999) / 1000);
      if (timeout < 0 || busMs < timeout)
        timeout = busMs;
    }
    if (poll(fds, (nfds_t)(lines + 2), timeout) < 0 && errno != EINTR)
      return 1;
    if (fds[stopSlot].revents)
      break;
    for (int i = 0; i < lines; ++i) {
      if (fds[i].revents & POLLIN)
        expander ? ExpanderEvent(i) : GpioEvent(i);
    }
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}

// Child program for the simulator tests: drives the engine and the mailbox by commands on stdin.
//
// Usage: qn_dma_probe COMMAND... Each argument is one command, run in order; each
// answers one line on stdout that starts with "ok" (the engine's own printouts
// come before it). Commands:
//   detect                         the board description (detection on first use)
//   host                           the host library's answers
//   nofile                         later opens fail (RLIMIT_NOFILE down to what is open)
//   channel CH pwm|pcm [invert]    DmaChannel::CreateInstance with 10240 us / 5 us
//   prepare CH | init              the same in two steps, without the registry
//   pin GPIO WIDTH [norestore]     CreatePin; width|pct|us|deactivate GPIO [VALUE]
//   stop                           DeactivateChannel
//   drop                           lets go of the probe's reference to the channel
//   fatal                          wpp::fatal with a formatted message
//   badsize                        the VideoCore block's recorded size becomes 0, so unmapping
//                                  it fails
//   map-peripheral BASE LEN        map_peripheral
//   alloc SIZE ALIGN FLAGS | lock H | unlock H | free H    the mailbox calls
//                                  (H "last": the handle of the last alloc)
//   mapmem BASE SIZE | poke VALUE | peek | unmapmem | mapped    mapmem on one region
//   hold                           "ok held N", then wait for the Nth SIGUSR1
//   exit                           normal process exit
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bcm_host.h"
#include "dma.h"
#include "dma_internal.h"
#include "mailbox.h"

namespace {

std::shared_ptr<wpp::DmaChannel> channel;
std::map<int, std::shared_ptr<wpp::PwmPin>> pins;
unsigned lastHandle = 0;
int holds = 0;
volatile sig_atomic_t releases = 0;
void* region = nullptr;
unsigned regionSize = 0;

void OnRelease(int) {
  releases = releases + 1;
}

unsigned Number(const std::string& word) {
  if (word == "last")
    return lastHandle;
  return static_cast<unsigned>(std::stoul(word, nullptr, 0));
}

// stdio, like the engine's printouts, so the lines keep their order.
void Reply(const std::string& text) {
  printf("ok%s%s\n", text.empty() ? "" : " ", text.c_str());
  fflush(stdout);
}

// Pages of [start, end) that /proc/self/maps lists as mapped. (msync cannot tell under
// qemu-user, which keeps a 32-bit guest's unmapped memory reserved on the host.)
int MappedPages(uintptr_t start, uintptr_t end) {
  std::ifstream maps("/proc/self/maps");
  int pages = 0;
  for (std::string line; std::getline(maps, line);) {
    uintptr_t lo = 0;
    uintptr_t hi = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &lo, &hi) != 2)
      continue;
    for (uintptr_t page = std::max(lo, start); page < std::min(hi, end); page += 4096)
      ++pages;
  }
  return pages;
}

rlimit savedLimit;

void RestoreOpenFiles() {
  setrlimit(RLIMIT_NOFILE, &savedLimit);
}

// The shim's exit report and the sanitizers open files at exit again.
void LimitOpenFiles() {
  getrlimit(RLIMIT_NOFILE, &savedLimit);
  atexit(RestoreOpenFiles);
  // A new descriptor takes the lowest free number; a limit at that number refuses every open.
  const int lowest = dup(0);
  close(lowest);
  const rlimit lim{static_cast<rlim_t>(lowest), savedLimit.rlim_max};
  setrlimit(RLIMIT_NOFILE, &lim);
}

std::string Hex(unsigned v) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

void Run(const std::vector<std::string>& w) {
  const std::string& c = w[0];
  if (c == "detect") {
    const wpp::DmaHardware& hw = wpp::DmaHardware::GetInstance();
    std::ostringstream s;
    s << "board_model=" << hw.board_model << " gpio_cfg=" << hw.gpio_cfg
      << " plldfreq_mhz=" << hw.plldfreq_mhz << " periph_virt_base=" << Hex(hw.periph_virt_base)
      << " periph_phys_base=" << Hex(hw.periph_phys_base)
      << " dram_phys_base=" << Hex(hw.dram_phys_base) << " mem_flag=" << Hex(hw.mem_flag)
      << " pi4=" << hw.host_is_model_pi4;
    Reply(s.str());
  } else if (c == "host") {
    Reply("pi4=" + std::to_string(bcm_host_is_model_pi4()) + " periph=" +
          Hex(bcm_host_get_peripheral_address()) + " sdram=" + Hex(bcm_host_get_sdram_address()));
  } else if (c == "nofile") {
    LimitOpenFiles();
    Reply("");
  } else if (c == "channel") {
    wpp::DmaChannelConfig config;
    config.chNum = static_cast<int>(Number(w.at(1)));
    config.delay_hw = w.at(2) == "pcm" ? wpp::DELAY_VIA_PCM : wpp::DELAY_VIA_PWM;
    config.invert = w.size() > 3 && w[3] == "invert";
    config.cycleTimeUs = 10240;
    config.stepTimeUs = 5;
    channel = wpp::DmaChannel::CreateInstance(config);
    Reply("bus=" + Hex(wpp::mbox.bus_addr) + " size=" + std::to_string(wpp::mbox.size));
  } else if (c == "prepare") {
    // The channel object alone; "init" starts it (no allocation in between).
    wpp::DmaChannelConfig config;
    config.chNum = static_cast<int>(Number(w.at(1)));
    config.cycleTimeUs = 10240;
    config.stepTimeUs = 5;
    channel = std::make_shared<wpp::DmaChannel>(wpp::DmaHardware::GetInstance(), config);
    Reply("");
  } else if (c == "init") {
    channel->Init();
    Reply("");
  } else if (c == "pin") {
    wpp::DmaPwmPinConfig config;
    config.gpioPinNum = static_cast<int>(Number(w.at(1)));
    config.widthInSteps = static_cast<int>(Number(w.at(2)));
    config.restoreOnExit = !(w.size() > 3 && w[3] == "norestore");
    auto pin = channel->CreatePin(config);
    pins[config.gpioPinNum] = pin;
    Reply("slot=" + std::to_string(pin->slotIndex));
  } else if (c == "width") {
    pins.at(static_cast<int>(Number(w.at(1))))->SetByWidth(std::stoi(w.at(2)));
    Reply("");
  } else if (c == "pct") {
    pins.at(static_cast<int>(Number(w.at(1))))->SetByPercentage(std::stof(w.at(2)));
    Reply("");
  } else if (c == "us") {
    pins.at(static_cast<int>(Number(w.at(1))))->SetByActiveTimeUs(std::stoi(w.at(2)));
    Reply("");
  } else if (c == "deactivate") {
    pins.at(static_cast<int>(Number(w.at(1))))->DeactivatePin();
    Reply("");
  } else if (c == "stop") {
    channel->DeactivateChannel();
    Reply("");
  } else if (c == "drop") {
    channel.reset();
    Reply("");
  } else if (c == "badsize") {
    wpp::mbox.size = 0;
    Reply("");
  } else if (c == "fatal") {
    wpp::fatal("probe %d of %s\n", 7, "seven");
  } else if (c == "map-peripheral") {
    wpp::map_peripheral(Number(w.at(1)), Number(w.at(2)));
    Reply("");
  } else if (c == "alloc") {
    lastHandle = mem_alloc(-1, Number(w.at(1)), Number(w.at(2)), Number(w.at(3)));
    Reply("result=" + Hex(lastHandle));
  } else if (c == "lock" || c == "unlock" || c == "free") {
    const unsigned h = Number(w.at(1));
    const unsigned r = c == "lock"     ? mem_lock(-1, h)
                       : c == "unlock" ? mem_unlock(-1, h)
                                       : mem_free(-1, h);
    Reply("result=" + Hex(r));
  } else if (c == "mapmem") {
    regionSize = Number(w.at(2));
    region = mapmem(Number(w.at(1)), regionSize);
    Reply("page_offset=" + std::to_string(reinterpret_cast<uintptr_t>(region) % 4096));
  } else if (c == "poke") {
    *static_cast<volatile uint32_t*>(region) = Number(w.at(1));
    Reply("");
  } else if (c == "peek") {
    Reply("value=" + Hex(*static_cast<volatile uint32_t*>(region)));
  } else if (c == "unmapmem") {
    unmapmem(region, regionSize);
    Reply("");
  } else if (c == "mapped") {
    const uintptr_t start = reinterpret_cast<uintptr_t>(region) / 4096 * 4096;
    const uintptr_t end = reinterpret_cast<uintptr_t>(region) + regionSize;
    Reply("mapped_pages=" + std::to_string(MappedPages(start, end)));
  } else if (c == "hold") {
    Reply("held " + std::to_string(++holds));
    sigset_t none;
    sigemptyset(&none);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t old;
    sigprocmask(SIG_BLOCK, &usr1, &old);
    while (releases < holds)
      sigsuspend(&none);
    sigprocmask(SIG_SETMASK, &old, nullptr);
  } else if (c == "exit") {
    exit(0);
  } else {
    printf("error unknown command %s\n", c.c_str());
    fflush(stdout);
  }
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction sa {};
  sa.sa_handler = OnRelease;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, nullptr);
  for (int i = 1; i < argc; ++i) {
    const auto words = Words(argv[i]);
    if (!words.empty())
      Run(words);
  }
  return 0;
}

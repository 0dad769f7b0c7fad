// Starting programs of a cross-built tree on the build machine, through its emulator.
#include "cross_command.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

extern char** environ;

namespace qn::cross {

#ifdef QN_CROSS_EMULATOR

namespace {

constexpr const char* kPreload = "LD_PRELOAD";
constexpr const char* kEmulatorEnv = "QEMU_SET_ENV";

// The e_machine of an ELF file; nothing for anything else (a script, a missing file).
std::optional<uint16_t> ElfMachine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  unsigned char header[EI_NIDENT + 4];  // e_ident, e_type, e_machine: the same in both classes
  const ssize_t n = read(fd, header, sizeof header);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, ELFMAG, SELFMAG) != 0)
    return std::nullopt;
  const unsigned lo = header[EI_NIDENT + 2];
  const unsigned hi = header[EI_NIDENT + 3];
  return static_cast<uint16_t>(header[EI_DATA] == ELFDATA2MSB ? (lo << 8 | hi) : (hi << 8 | lo));
}

// The machine this tree is built for: that of the running test program itself.
std::optional<uint16_t> TargetMachine() {
  static const std::optional<uint16_t> machine = ElfMachine("/proc/self/exe");
  return machine;
}

bool ForTarget(const std::string& path) {
  const auto machine = ElfMachine(path);
  return machine && machine == TargetMachine();
}

// argv[0] looked up the way posix_spawnp and execvp do.
std::string Resolve(const std::string& name) {
  if (name.find('/') != std::string::npos)
    return name;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return name;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes every `name` entry of env; the value of the last one, if any.
std::optional<std::string> Take(std::vector<std::string>& env, const std::string& name) {
  std::optional<std::string> value;
  const std::string prefix = name + "=";
  for (auto it = env.begin(); it != env.end();) {
    if (it->compare(0, prefix.size(), prefix) == 0) {
      value = it->substr(prefix.size());
      it = env.erase(it);
    } else {
      ++it;
    }
  }
  return value;
}

// The libraries of an LD_PRELOAD list (separated by spaces or colons) that are, or are not,
// built for the target machine.
std::string PreloadPart(const std::string& list, bool target, bool* any) {
  std::string kept;
  std::string word;
  std::istringstream words(list);
  while (words >> word) {
    std::istringstream parts(word);
    for (std::string lib; std::getline(parts, lib, ':');) {
      if (lib.empty() || ForTarget(lib) != target)
        continue;
      kept += (kept.empty() ? "" : " ") + lib;
      *any = true;
    }
  }
  return kept;
}

// A name under which the emulator runs `program`: the kernel names a process (its
// /proc/self/comm) after the file it executes, so the emulated program keeps its own name.
std::string NamedEmulator(const std::string& program) {
  const std::string dir = QN_CROSS_NAMES_DIR;
  const std::string link = dir + "/" + BaseName(program);
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    return QN_CROSS_EMULATOR;
  if (symlink(QN_CROSS_EMULATOR, link.c_str()) != 0 && errno != EEXIST)
    return QN_CROSS_EMULATOR;
  char target[4096];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0)
    return QN_CROSS_EMULATOR;
  target[n] = '\0';
  return std::strcmp(target, QN_CROSS_EMULATOR) == 0 ? link : QN_CROSS_EMULATOR;
}

// The emulator followed by the arguments the toolchain always gives it (the CPU to emulate,
// the loader's root), named for `program`.
std::vector<std::string> EmulatorFor(const std::string& program) {
  std::vector<std::string> command = {NamedEmulator(program)};
  std::istringstream args(QN_CROSS_EMULATOR_ARGS);
  for (std::string arg; args >> arg;)
    command.push_back(arg);
  return command;
}

}  // namespace

bool Emulated() {
  return true;
}

void ForThisMachine(std::vector<std::string>& argv, std::vector<std::string>& env) {
  if (argv.empty())
    return;
  std::string program = Resolve(argv[0]);
  const std::optional<std::string> preload = Take(env, kPreload);
  Take(env, kEmulatorEnv);
  bool targetPreload = false;
  bool hostPreload = false;
  const std::string targetLibs = preload ? PreloadPart(*preload, true, &targetPreload) : "";
  const std::string hostLibs = preload ? PreloadPart(*preload, false, &hostPreload) : "";

  bool emulate = ForTarget(program);
  if (!emulate && targetPreload) {
    const std::string copy = std::string(QN_CROSS_TOOLS_DIR) + "/" + BaseName(program);
    if (ForTarget(copy)) {
      program = copy;
      emulate = true;
    }
  }
  if (!emulate) {
    // A build machine program: only its own machine's libraries can be preloaded into it.
    if (hostPreload)
      env.push_back(std::string(kPreload) + "=" + hostLibs);
    // A build machine wrapper (setpriv, timeout) that starts a target program named by path:
    // the emulator goes in front of that program, and the target libraries travel for it.
    for (size_t i = 1; i < argv.size(); ++i) {
      if (argv[i].find('/') == std::string::npos || !ForTarget(argv[i]))
        continue;
      if (targetPreload)
        env.push_back(std::string(kEmulatorEnv) + "=" + kPreload + "=" + targetLibs);
      const std::string inner = argv[i];
      std::vector<std::string> emulator = EmulatorFor(inner);
      emulator.insert(emulator.end(), {"-0", inner});
      argv.insert(argv.begin() + static_cast<std::ptrdiff_t>(i), emulator.begin(), emulator.end());
      break;
    }
    return;
  }
  if (targetPreload)
    env.push_back(std::string(kEmulatorEnv) + "=" + kPreload + "=" + targetLibs);
  std::vector<std::string> command = EmulatorFor(program);
  command.insert(command.end(), {"-0", argv[0], program});
  command.insert(command.end(), argv.begin() + 1, argv.end());
  argv = std::move(command);
}

#else

bool Emulated() {
  return false;
}

void ForThisMachine(std::vector<std::string>&, std::vector<std::string>&) {}

#endif

void Exec(const std::string& program, char* const argv[]) {
  std::vector<std::string> command = {program};
  for (char* const* arg = argv + 1; *arg != nullptr; ++arg)
    command.emplace_back(*arg);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry)
    env.emplace_back(*entry);
  ForThisMachine(command, env);
  std::vector<char*> args;
  args.reserve(command.size() + 1);
  for (std::string& arg : command)
    args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& entry : env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  execve(args[0], args.data(), envp.data());
}

}  // namespace qn::cross

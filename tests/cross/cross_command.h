// Starting programs of a cross-built tree on the build machine, through its emulator.
#pragma once

#include <string>
#include <vector>

namespace qn::cross {

// Rewrites a command line and its environment ("NAME=value" entries) so that the program
// starts on this machine. Any thread; reads only the files it names.
//
// In a tree built for the machine it runs on, both are left as they are. In a cross-built
// tree (QN_CROSS_EMULATOR, e.g. /usr/bin/qemu-arm):
// - a program of the target machine (found through PATH like posix_spawnp) is started by the
//   emulator, with the toolchain's arguments for it (QN_CROSS_EMULATOR_ARGS: the CPU, the
//   loader's root) and its own argv[0];
// - a program of the build machine that is given the path of a target program as an argument
//   (a wrapper such as setpriv) starts that program through the emulator;
// - a program of the build machine whose LD_PRELOAD names a library of the target machine
//   (a system tool under the simulator) is replaced by the target machine's copy of that tool
//   from QN_CROSS_TOOLS_DIR, when there is one;
// - LD_PRELOAD of an emulated program travels in QEMU_SET_ENV, so that the emulated loader
//   sees it and the emulator's own (build machine) loader does not; a QEMU_SET_ENV inherited
//   from an emulated parent is dropped, so it never brings back a preload the caller removed.
void ForThisMachine(std::vector<std::string>& argv, std::vector<std::string>& env);

// Replaces this process by `program`, with the arguments of the execv-style `argv` after
// argv[0] and this process's environment, both through ForThisMachine. Returns only when
// execve fails (errno tells why).
void Exec(const std::string& program, char* const argv[]);

// Whether this tree runs its programs under an emulator.
bool Emulated();

}  // namespace qn::cross

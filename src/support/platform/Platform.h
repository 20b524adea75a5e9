#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Services of the operating system that are not files: its name, the host name, thread
// names. In one place so the rest of the code stays portable.
namespace vesperline::platform {

// The operating system's name: "Linux", "Windows", "Mac OS X" or "Unknown".
std::string osName();

// The local host's name as the system's name service gives it; none when it fails.
// May block (a name service that hangs); callers bound it.
std::optional<std::string> hostName();

// Names the calling thread for debuggers and process listings. Linux keeps 15 bytes, so
// a longer name is cut to its first 15 characters.
void nameThisThread(std::string_view name);

// This process's id.
std::int64_t processId();
// Whether a process of that id is running on this machine (an id may be reused); one that
// has ended but was not yet reaped by its parent is not.
bool processRunning(std::int64_t id);
// Which process of that id runs, as the kernel counts it: the id of the boot and the
// process's start in clock ticks since that boot, as one text ("<boot id> <ticks>"). Two
// processes given one id, before and after a reboot or a wrap of the ids, never share it,
// and it needs no clock, so it means the same whatever any clock says. None when no such
// process runs or the system does not say.
std::optional<std::string> processStart(std::int64_t id);
// The pid namespace this process runs in, as the kernel names it ("pid:[4026531836]"):
// process ids mean a process only within one namespace, and a container that keeps the
// host's name and machine id has a namespace of its own. None where the system does not say.
std::optional<std::string> pidNamespace();

// Runs the task when the process ends normally (main returns or std::exit is called),
// before the static objects that existed when it was registered are destroyed. Tasks run
// in the reverse order of their registration, each once.
void atExit(std::function<void()> task);

}  // namespace vesperline::platform

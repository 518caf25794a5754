#pragma once

// Runs a call into a foreign module (one the plug-in loaded but did not build) so
// that a failure inside it ends the call with false instead of ending the host
// process. Caught:
//   - a C++ exception of this module's own runtime;
//   - a structured exception that the foreign module raised and did not handle
//     itself, with the code that Microsoft's C++ runtime uses for C++ exceptions
//     (0xE06D7363): the frames of the foreign module are unwound first;
//   - abnormal termination through abort() on this thread while inside the call:
//     a module built by our toolchain carries its own copy of the exception
//     runtime, which cannot see the plug-in's frames, so an exception leaving such
//     a module ends in its terminate handler, which calls abort().
// Not caught: hardware faults (access violation, illegal instruction, stack
// overflow, ...). They pass on unchanged to the handlers of the host, as they would
// without the plug-in: after such a fault the module's state cannot be trusted, and
// carrying on would hide memory corruption.
//
// The abort interception is the C runtime's SIGABRT handler. It is installed while
// at least one guarded call runs on any thread (calls may nest and may overlap on
// several threads) and the handler found before the first of them is put back when
// the last one ends, on every way out. An abort on a thread that is inside no
// guarded call goes to that earlier handler.
//
// fn must not throw through C frames of the foreign module that need cleanup of
// their own; it is called with arg and its result is ignored.
bool CallForeignGuarded(void (*fn)(void* arg), void* arg);

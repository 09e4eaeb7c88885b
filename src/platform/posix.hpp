// What the POSIX side (posix.cpp) does differently under WebAssembly: one
// definition for POSIX systems (posix_native.cpp), one for the WebAssembly
// runtime (wasm.cpp).
#pragma once

namespace savlift {

// The open flags for a folder that the removal of the output holds.
extern const int folderflags;

// Gives the signal handler a stack of its own; false where there is none.
bool signalstack();

} // namespace savlift

// The output file, whole: where the conversion is written, putting it in
// place and discarding it. A run leaves a complete output under its name,
// or what was there before. Nothing else creates, places or removes the
// output's file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace savlift {

// Refuses an output that is the input (inname, open as `in`), the tool's
// own standard output, error or input (by name, then by identity, however
// named), a name that cannot be an output at all (refusedname), and one
// that cannot be written aside (holdoutput); then gives the stream that
// the checked streams are to write. A regular file or a new name is
// written to a file aside, seen by nobody until keepoutput puts it in
// place; a device, a FIFO or a pipe is written where it is.
//
// First of all it registers its own cleanup: bailout then discards the
// file aside, and so does every signal that ends the process before the
// output is in place (catchsignals, so to be called on the main thread,
// once per run).
std::FILE *createoutput(const char *name, const char *inname, std::FILE *in);

// Writes out what is buffered, checks that every byte handed to the stream
// (`written` in all) is in the file, closes it, flushes it to the disk and
// puts it in place under the output's name, then flushes the folder.
// After the file is in place, nothing removes it.
void keepoutput(std::uint32_t written);

} // namespace savlift

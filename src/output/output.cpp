// The output's life, from the name given to the file in place, and the
// hooks that discard it on a failure or a signal. The system's steps are
// platform.hpp's; what is told here is their order.
//
// One state at a time (`now`), each step on the main path through moveto,
// which checks the state it comes from:
//
//              holdoutput (aside)            createaside
//      none ---------------------> held ---------------------> writing
//        |                                                      ^
//        +------------------------------------------------------+
//              holdoutput (direct), openwrite
//
//              fflush, finishaside, fclose         placeaside            flushfolder
//   writing ------------------------------> closed -----------> placed -------------> flushed
//                                            |                   ^
//                                            +-------------------+
//                                             direct: where it is
//
// On a failure (bailout calls dropatbailout) and on a signal (its handler
// calls dropatsignal):
//
//   none, held, writing, closed, dropped --failure--> dropped (the stream closed,
//                                                     the file aside discarded)
//   placed, flushed -----------------------failure--> as they are (in place)
//   none .. closed, dropped ----------------signal--> the file aside discarded,
//                                                     the process ended by it
//   placed, flushed ------------------------signal--> the process ended with
//                                                     status 0
//
// A success ends in flushed, or in placed for an output written where it
// is; a refused name goes from none to dropped. A drop may
// follow a drop: a signal can come while the failure path drops. The
// handler only reads the state, and never through moveto: nothing of the
// main path runs after it (on POSIX it ends the process itself, on
// Windows it stops the main thread first).
//
// The file aside is of one of four kinds, which each system's aside.cpp
// keeps to itself, since a step may turn one into another:
// - unnamed (POSIX, O_TMPFILE): goes with the process, whatever ends it;
//   placeaside links it under the output's name, or, where an output is
//   there already, under the run's own name first and renames that over
//   the output: once linked so it is of the next kind, and a failure
//   before the rename removes that name;
// - the run's own name (".savlift-XXXXXXXX.tmp", POSIX, where the file
//   system has no unnamed files): discardaside removes the name,
//   placeaside renames it;
// - marked (Windows, a volume with hard links): removed by the system as
//   its last handle closes, however the process ends; placeaside gives it
//   the output's name as a second link;
// - unmarked (Windows, FAT and exFAT): discardaside marks it for removal
//   and closes it; placeaside renames it.
#include "output/output.hpp"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "cli/bailout.hpp"
#include "cli/progname.hpp"
#include "platform/calls.hpp"
#include "platform/platform.hpp"

namespace savlift {

namespace {

// The output's stream, null until created and again once closed, its name
// as given, and how it is written.
std::FILE *stream = nullptr;
const char *outname = nullptr;
outputway way = outputway::refused;

// The states of the diagram above.
enum class stage : int { none, held, writing, closed, placed, flushed, dropped };

// Their names, in that order, for the report of a step out of turn.
constexpr const char *stagenames[] = {"none",   "held",    "writing", "closed",
				      "placed", "flushed", "dropped"};
static_assert(std::size(stagenames) == static_cast<std::size_t>(stage::dropped) + 1);

// Where the output stands. The failure path and a signal handler both
// read it; a signal handler interrupts the pass where it is (on Windows
// the pass is stopped first), so one atomic value is enough.
std::atomic<stage> now{stage::none};
static_assert(std::atomic<stage>::is_always_lock_free, "read by a signal handler");

// Whether the output is in place: neither a failure nor a signal removes it then.
bool inplace(stage s)
{
	return s == stage::placed || s == stage::flushed;
}

// The states each step may come from (the diagram above).
bool comesfrom(stage from, stage to)
{
	switch (to) {
	case stage::none:
		return false;
	case stage::held:
		return from == stage::none;
	case stage::writing:
		return from == stage::held || (from == stage::none && way == outputway::direct);
	case stage::closed:
		return from == stage::writing;
	case stage::placed:
		return from == stage::closed;
	case stage::flushed:
		return from == stage::placed;
	case stage::dropped:
		return !inplace(from);
	}
	return false;
}

// Every step of the main path, never a signal handler's. A step out of
// turn is the tool's own fault, whatever the build: it ends the run at
// once, the file aside discarded first (an abort reaches no handler on
// Windows).
void moveto(stage to)
{
	const stage from = now.load();
	if (!comesfrom(from, to)) {
		writeerr(std::string(progname) + ": the output went from " +
			 stagenames[static_cast<int>(from)] + " to " + stagenames[static_cast<int>(to)] +
			 "\n");
		if (!inplace(from))
			discardaside();
		std::abort();
	}
	now.store(to);
}


// What the stream of a file aside gathers before each write: on a disk
// each write costs more than the copying, so a whole save goes in two.
// Static: a C library may take the size only with a buffer given.
char buffer[64 * 1024];

// Why an output is refused.
enum class refusal { none, input, ownstdout, ownstderr, ownstdin, unopenable };

// The output must not be the input (open as `in`), nor where our own
// messages go.
refusal refused(const fileinfo &out, std::FILE *in)
{
	if (out.id == infoof(in).id)
		return refusal::input;
	// A device (the terminal, a null device) is no file of ours; a file
	// or pipe that is our own stdout or stderr would get the messages
	// mixed into the save, and our own stdin would be written over (or,
	// as a pipe that only we read, fill and hang the run).
	if (out.kind != filekind::chardev) {
		if (out.id == infoof(stdout).id)
			return refusal::ownstdout;
		if (out.id == infoof(stderr).id)
			return refusal::ownstderr;
		if (out.id == infoof(stdin).id)
			return refusal::ownstdin;
	}
	return refusal::none;
}

void refuse(refusal r, const char *name)
{
	switch (r) {
	case refusal::none:
		return;
	case refusal::input:
		bailout("Can't use the same name for input and output");
	case refusal::ownstdout:
		bailout("Can't use %s as output: it is standard output", name);
	case refusal::ownstderr:
		bailout("Can't use %s as output: it is standard error", name);
	case refusal::ownstdin:
		bailout("Can't use %s as output: it is standard input", name);
	case refusal::unopenable:
		bailout("Can't open %s file for writing", name);
	}
}

// Takes what was opened to be written where it is, refused on what it
// turned out to be (what its name could not tell, or what it has become
// since); a regular file is emptied, and refused if it has a name.
refusal adopt(std::FILE *in)
{
	const fileinfo opened = infoof(stream);
	if (const refusal r = refused(opened, in); r != refusal::none)
		return r;
	if (opened.kind == filekind::regular && !emptyfile(stream))
		return refusal::unopenable;
	moveto(stage::writing);
	return refusal::none;
}

// Opens what is written where it is. What waits at its open (a FIFO for
// its reader, a file for a lease to be given up) creates nothing: it
// waits with the signals let through.
void opendirect(const char *name, std::FILE *in)
{
	bool busy = false;
	refusal r = refusal::none;
	stream = openwrite(name, false, busy);
	if (stream != nullptr)
		r = adopt(in);
	if (busy) {
		stream = openwrite(name, true, busy);
		if (stream != nullptr)
			r = adopt(in);
	}
	refuse(r, name);
	if (stream == nullptr)
		bailout("Can't open %s file for writing", name);
}

[[noreturn]] void cantclose()
{
	bailout("Can't close %s file after writing", outname);
}

// For bailout: discards the file aside if it is not yet in place. A
// signal during this finishes it and ends the run by that signal.
void dropatbailout()
{
	if (inplace(now.load()))
		return;
	moveto(stage::dropped);
	// Not checked: we are failing anyway.
	if (stream != nullptr)
		(void)std::fclose(std::exchange(stream, nullptr));
	discardaside();
}

// For the signal handler (catchsignals): discards the file aside (again,
// if dropatbailout was already at it: that is safe) and says the process
// is to end by the signal; false once the output is in place.
bool dropatsignal() noexcept
{
	if (inplace(now.load()))
		return false;
	discardaside();
	return true;
}

} // namespace

std::FILE *createoutput(const char *name, const char *inname, std::FILE *in)
{
	// Before anything is made, so that whatever is made goes again.
	onbailout(dropatbailout);
	catchsignals(dropatsignal);

	outname = name;
	if (std::strcmp(name, inname) == 0)
		bailout("Can't use the same name for input and output");
	if (refusedname(name))
		bailout("Can't open %s file for writing", name);
	refuse(refused(infoof(name), in), name);

	way = holdoutput(name);
	switch (way) {
	case outputway::refused:
		bailout("Can't open %s file for writing", name);
	case outputway::direct:
		opendirect(name, in);
		break;
	case outputway::aside:
		moveto(stage::held);
		// Held, so that a signal finds the file either not there or
		// known as ours to discard.
		holdsignals();
		stream = createaside();
		if (stream != nullptr) {
			moveto(stage::writing);
			(void)std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);
		}
		releasesignals();
		if (stream == nullptr)
			bailout("Can't open %s file for writing", name);
		break;
	}
	return stream;
}

void keepoutput(std::uint32_t written)
{
	// The last buffered bytes reach the file only here. Some C runtimes
	// take a short write for success (the Windows one did when a file size
	// limit cut the last write), so a regular file must hold every byte.
	const bool regular = infoof(stream).kind == filekind::regular;
	if (calls.fflush(stream) != 0 || (regular && filesize(stream) != written))
		cantclose();
	if (way == outputway::aside && !finishaside())
		cantclose();
	if (calls.fclose(std::exchange(stream, nullptr)) != 0)
		cantclose();
	moveto(stage::closed);
	// What is written where it is, is in place once closed.
	if (way == outputway::direct) {
		moveto(stage::placed);
		return;
	}

	// Held, so that a signal never reports a failure for an output that
	// is in place already, and, once it is, until the flushes have
	// returned: the run then ends as it would have without the signal,
	// with status 0 (the success line lost) or with the failed flush's
	// report and status 1, the held signal dropped by the exit.
	holdsignals();
	if (!placeaside()) {
		releasesignals();
		cantclose();
	}
	moveto(stage::placed);
	// The complete output is in place by now and stays, but without it
	// and its folder on the disk its name may not be: that fails the run.
	if (!flushfolder())
		cantclose();
	moveto(stage::flushed);
	releasesignals();
}

} // namespace savlift

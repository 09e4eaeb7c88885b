#include "output/output.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/bailout.hpp"
#include "platform/calls.hpp"
#include "platform/platform.hpp"

namespace savlift {

namespace {

// Where the output stands. The failure path and a signal handler both
// read it; a signal handler interrupts the pass where it is (on Windows
// the pass is stopped first), so one atomic value is enough.
constexpr int absent = 0;  // not created yet: nothing to discard
constexpr int open = 1;    // being written or finished: a failure or a signal discards it
constexpr int placed = 2;  // complete and under its name: stays
std::atomic<int> state{absent};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

// The output's stream, null until created and again once closed, its name
// as given, and how it is written.
std::FILE *stream = nullptr;
const char *outname = nullptr;
outputway way = outputway::refused;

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
	state = open;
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
	if (state == placed)
		return;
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
	if (state == placed)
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
		// Held, so that a signal finds the file either not there or
		// known as ours to discard.
		holdsignals();
		stream = createaside();
		if (stream != nullptr) {
			state = open;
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
	if (way == outputway::direct) {
		state = placed;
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
	state = placed;
	// The complete output is in place by now and stays, but without it
	// and its folder on the disk its name may not be: that fails the run.
	if (!flushfolder())
		cantclose();
	releasesignals();
}

} // namespace savlift

#include "output/output.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/bailout.hpp"
#include "platform/platform.hpp"

namespace savlift {

namespace {

// Where the output stands. The failure path and a signal handler both
// read it; a signal handler interrupts the pass where it is (on Windows
// the pass is stopped first), so one atomic value is enough.
constexpr int absent = 0;   // not created yet: nothing to remove
constexpr int open = 1;     // being written: a failure or a signal removes it
constexpr int closing = 2;  // every byte is in, the close not yet checked: still removed
constexpr int kept = 3;     // complete and closed: stays
constexpr int dropping = 4; // the failure path is removing it
std::atomic<int> state{absent};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

// The output's stream, null until created and again once closed, and its
// name as given.
std::FILE *stream = nullptr;
const char *outname = nullptr;

// A regular file: devices and FIFOs are not ours to delete, and are never
// armed for it (dropfile and keepfile then do nothing).
bool removable;

// Why an output is refused.
enum class refusal { none, input, own_stdout, own_stderr, own_stdin, unopenable };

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
			return refusal::own_stdout;
		if (out.id == infoof(stderr).id)
			return refusal::own_stderr;
		if (out.id == infoof(stdin).id)
			return refusal::own_stdin;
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
	case refusal::own_stdout:
		bailout("Can't use %s as output: it is standard output", name);
	case refusal::own_stderr:
		bailout("Can't use %s as output: it is standard error", name);
	case refusal::own_stdin:
		bailout("Can't use %s as output: it is standard input", name);
	case refusal::unopenable:
		bailout("Can't open %s file for writing", name);
	}
}

// Takes the file just opened as the output, with the stop signals held:
// refused on what it turned out to be (what its name could not tell, or
// what it has become since), else emptied and marked as ours. A refusal
// is reported once the signals are let through again, since the report
// may wait on its stream.
refusal adopt(const char *name, std::FILE *in)
{
	const fileinfo opened = infoof(stream);
	if (const refusal r = refused(opened, in); r != refusal::none)
		return r;
	removable = opened.kind == filekind::regular;
	if (removable) {
		if (!emptyfile(stream))
			return refusal::unopenable;
		armfile(stream, name, opened.id);
	}
	state = open;
	return refusal::none;
}

} // namespace

std::FILE *createoutput(const char *name, const char *inname, std::FILE *in)
{
	outname = name;
	if (std::strcmp(name, inname) == 0)
		bailout("Can't use the same name for input and output");
	if (refusedname(name))
		bailout("Can't open %s file for writing", name);
	refuse(refused(infoof(name), in), name);

	// A signal between creating the file and arming its removal would
	// leave it behind; an open that does not wait can be held for.
	bool busy = false;
	refusal r = refusal::none;
	holdsignals();
	stream = openwrite(name, false, busy);
	if (stream != nullptr)
		r = adopt(name, in);
	releasesignals();

	// What waits at its open (a FIFO for its reader, a file for a lease to
	// be given up) creates nothing: wait with the signals let through.
	if (busy) {
		stream = openwrite(name, true, busy);
		holdsignals();
		if (stream != nullptr)
			r = adopt(name, in);
		releasesignals();
	}
	refuse(r, name);
	if (stream == nullptr)
		bailout("Can't open %s file for writing", name);
	return stream;
}

void keepoutput(std::uint32_t written)
{
	// The last buffered bytes reach the file only here. Some C runtimes
	// take a short write for success (the Windows one did when a file size
	// limit cut the last write), so a regular file must hold every byte.
	if (std::fflush(stream) != 0 || (removable && filesize(stream) != written))
		bailout("Can't close %s file after writing", outname);

	state = closing;
	if (!keepfile())
		bailout("Can't close %s file after writing", outname);
	if (std::fclose(std::exchange(stream, nullptr)) != 0)
		bailout("Can't close %s file after writing", outname);
	state = kept;
}

void dropoutput()
{
	if (state.exchange(dropping) == absent)
		return;
	// The stream first: what it still holds must not land in the file
	// after it was emptied. Not checked: we are failing anyway.
	if (stream != nullptr)
		(void)std::fclose(std::exchange(stream, nullptr));
	dropfile();
}

bool stopoutput() noexcept
{
	const int s = state;
	if (s == kept)
		return false;
	if (s != absent)
		dropfile();
	return true;
}

} // namespace savlift

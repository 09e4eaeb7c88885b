// The floor for a conversion's wall time in bench/compare.sh: only the file
// work that a conversion which never leaves a partial output must do, with
// no conversion at all. It reads the whole input, writes a file of a
// converted sample's size beside the output, flushes it, gives it a new
// file's mode, renames it over the output, flushes it again (as a file that
// has its name only now must be) and flushes the folder.
//
// usage: savlift_floor INPUT OUTPUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The size of the shipped sample once converted; the input's bytes are
// written first and the rest is zeros.
constexpr std::size_t output_size = 91154;
unsigned char buffer[output_size];

int folder = -1;
std::string aside;
bool aside_exists = false;

// Best effort: the run is failing already.
[[noreturn]] void fail(const char *what)
{
	(void)std::fprintf(stderr, "savlift_floor: %s: %s\n", what, std::strerror(errno));
	if (aside_exists)
		(void)unlinkat(folder, aside.c_str(), 0);
	std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		(void)std::fputs("usage: savlift_floor INPUT OUTPUT\n", stderr);
		return 1;
	}
	const mode_t mask = umask(0);
	umask(mask);

	// The output's folder and its last component.
	const char *output = argv[2];
	const char *slash = std::strrchr(output, '/');
	const char *leaf = slash == nullptr ? output : slash + 1;
	std::string path = ".";
	if (slash == output)
		path = "/";
	else if (slash != nullptr)
		path.assign(output, slash);
	folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (folder < 0)
		fail("can't open the output's folder");

	const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
	if (in < 0)
		fail("can't open the input");
	std::size_t got = 0;
	for (;;) {
		const ssize_t n = read(in, buffer + got, output_size - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			fail("can't read the input");
		if (n == 0)
			break;
		got += static_cast<std::size_t>(n);
		// Nothing the size of an output or more is a save to convert.
		if (got == output_size) {
			errno = EFBIG;
			fail("can't read the input");
		}
	}
	if (close(in) != 0)
		fail("can't close the input");

	aside = ".savlift_floor-" + std::to_string(getpid()) + ".tmp";
	const int out = openat(folder, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (out < 0)
		fail("can't create the file beside the output");
	aside_exists = true;
	for (std::size_t done = 0; done < output_size;) {
		const ssize_t n = write(out, buffer + done, output_size - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			fail("can't write the file beside the output");
		done += static_cast<std::size_t>(n);
	}
	if (fsync(out) != 0)
		fail("can't flush the file beside the output");
	if (fchmod(out, 0666 & ~mask) != 0)
		fail("can't set the mode of the file beside the output");
	if (renameat(folder, aside.c_str(), folder, leaf) != 0)
		fail("can't rename the file over the output");
	aside_exists = false;
	if (fsync(out) != 0)
		fail("can't flush the output again");
	if (close(out) != 0)
		fail("can't close the output");
	if (fsync(folder) != 0)
		fail("can't flush the output's folder");
	return 0;
}

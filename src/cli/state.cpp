/*
 * Defines one conversion's shared streams and byte counts, which wrap at 2^32.
 */
#include "state.hpp"

namespace savlift {

std::FILE *infile = nullptr;
std::FILE *outfile = nullptr;
std::uint32_t bytes_read = 0;
std::uint32_t bytes_written = 0;

} // namespace savlift

// What the player's window decides and how it lays out its words, apart
// from the system: who gets the window, the counts at the end, and lines
// broken to the console's width. Pure, so that each rule is tested on its
// own, on any system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "explorer/explorer.hpp"
#include "platform/shell.hpp"

namespace savlift {

constexpr startway wayof(const startfacts &f)
{
	// A console made for this process alone, with a window to read it in.
	const bool ownwindow = f.alone && f.onconsole && f.shown;
	if (f.explorer || (ownwindow && f.guiparent))
		if (f.fullpaths)
			return startway::window;
	// A console parent shares its console, a script redirects a stream or
	// hides the console: none of them gets a wait.
	return ownwindow ? startway::commandlinewait : startway::commandline;
}

// The counts at the end of a drop, leaving out every part that is zero.
inline std::string counted(std::size_t converted, std::size_t already, std::size_t failed)
{
	std::string out;
	const auto part = [&](std::size_t n, std::string_view what) {
		if (n == 0)
			return;
		if (!out.empty())
			out += ", ";
		out += std::to_string(n);
		out += ' ';
		out += what;
	};
	part(converted, "converted");
	part(already, "already converted");
	part(failed, "not converted");
	return out.empty() ? "0 converted" : out;
}

// Marks a path in a text to be wrapped, so that no line break falls inside
// it; wrapped() takes the marks out.
inline constexpr char pathmark = '\x1f';

inline std::string marked(std::string_view path)
{
	std::string out(1, pathmark);
	out.append(path);
	out += pathmark;
	return out;
}

// The text with each line broken between words so that none is longer
// than `width` characters, each piece keeping the line's indent; a word
// (or a marked path) longer than that stands alone. A width of 0 breaks
// nothing. Characters are counted as UTF-8 sequences.
inline std::string wrapped(std::string_view text, std::size_t width)
{
	const auto length = [](std::string_view s) {
		std::size_t n = 0;
		for (const char c : s)
			if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != pathmark)
				n++;
		return n;
	};
	const auto unmarked = [](std::string_view s) {
		std::string out;
		for (const char c : s)
			if (c != pathmark)
				out += c;
		return out;
	};
	std::string out;
	while (!text.empty()) {
		const std::size_t end = text.find('\n');
		const std::string_view line = text.substr(0, end);
		text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
		const std::size_t indent = line.find_first_not_of(' ');
		if (width == 0 || indent == std::string_view::npos || length(line) <= width) {
			out += unmarked(line);
			if (end != std::string_view::npos)
				out += '\n';
			continue;
		}
		const std::string_view lead = line.substr(0, indent);
		std::string_view rest = line.substr(indent);
		std::string piece(lead);
		bool empty = true;
		while (!rest.empty()) {
			// The next word: up to a blank outside a path.
			std::size_t at = 0;
			bool inpath = false;
			while (at < rest.size() && (inpath || rest[at] != ' ')) {
				if (rest[at] == pathmark)
					inpath = !inpath;
				at++;
			}
			const std::string_view word = rest.substr(0, at);
			rest.remove_prefix(at);
			while (!rest.empty() && rest.front() == ' ')
				rest.remove_prefix(1);
			if (!empty && length(piece) + 1 + length(word) > width) {
				out += unmarked(piece) + '\n';
				piece = lead;
				empty = true;
			}
			if (!empty)
				piece += ' ';
			piece += word;
			empty = false;
		}
		out += unmarked(piece);
		if (end != std::string_view::npos)
			out += '\n';
	}
	return out;
}

} // namespace savlift

// The page's rules on names and paths: what a name shows and is saved
// under, the paths of the results and the zip, and which of a folder's
// files are skipped. Pure functions, tested on their own under Node
// (tests/unit/); in the page, mkpage.mjs puts this file before page.js in
// one script as a classic script's declarations, so that page.js finds
// these names in scope.

// Controls that reorder text (U+202E turns "\u202Evas.exe" into what
// reads as "exe.sav"): shown as a visible mark wherever a name is shown,
// and made _ in the name a download is saved under (as Chromium itself
// does), so that no name can pass for another.
const bidi = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

export const marked = text => text.replace(bidi, c =>
	`⟨U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}⟩`);

// The name a file's download is saved under: its own, since the program
// that reads saves finds them by name.
export const savedas = name => name.replace(bidi, '_');

// What two downloads of one name share: a downloads folder that tells no
// letter case apart (Windows', macOS') saves the second as "name (1)".
export const downloadkey = name => savedas(name).toLowerCase();

// A file's path as the results and the zip show it: from its folder
// down, with no way up or out of it (no "..", no root, no drive).
export function clean(path, name) {
	const parts = path.split(/[/\\]/).filter(p => p !== '' && p !== '.' && p !== '..');
	return parts.length > 0 ? parts.join('/') : name;
}

// The paths that one choice or drop shows for its files' paths (each as
// clean gives it). Two files of one path in it (loose files from two
// folders) are both kept, the second under a folder 2/ (then 3/…) that
// no other path of the choice has, which keeps it apart in the zip.
export function apart(keys) {
	const seen = new Map();
	const names = new Set();
	return keys.map(key => {
		let n = seen.get(key) ?? 0;
		let shown;
		do {
			n++;
			shown = n === 1 ? key : `${n}/${key}`;
		} while (names.has(shown));
		seen.set(key, n);
		names.add(shown);
		return shown;
	});
}

// The names in the zip of "Download all" for the paths shown, in the
// order the files were given: each as saved, and apart in any letter case
// too (Windows and macOS extract Game.sav and game.sav onto one file),
// a later one under a folder 2/ (then 3/…).
export function zipnames(paths) {
	const used = new Set();
	return paths.map(path => {
		const own = savedas(path);
		let name = own;
		for (let n = 2; used.has(name.toLowerCase()); n++)
			name = `${n}/${own}`;
		used.add(name.toLowerCase());
		return name;
	});
}

// Paths in the order of their folders, then names, as a file manager
// lists them.
export const order = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
export function bypath(a, b) {
	const x = a.path.split('/');
	const y = b.path.split('/');
	for (let i = 0; i < Math.min(x.length, y.length); i++)
		if (x[i] !== y[i])
			return order(x[i], y[i]);
	return x.length - y.length;
}

// Whether a file of a folder is one of the folder's other files, no
// save of either layout, and skipped rather than shown as a failure.
// Asked as more becomes known: first with its own name alone (the
// system's and file managers' own files, never sent to the tool),
// then with its size and shape (what savlift_shape says of its first
// bytes), then with whether the tool refused it at the version check.
export function skips({name, size, shape, refused}) {
	const lower = name.toLowerCase();
	if (name.startsWith('.') || lower === 'desktop.ini' || lower === 'thumbs.db')
		return true;
	if (shape === undefined)
		return false;
	if (size < 8 && shape !== 'save483')
		return true;
	return refused === true && shape === 'other';
}

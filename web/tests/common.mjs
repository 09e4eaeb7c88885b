// What every browser test of the page shares, whatever drives the
// browser: where the page and the native tool are, the save files the
// tests hand the page and what the native tool writes for them, a static
// server on 127.0.0.1, and a zip as unzip reads it.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '..', '..');
const webbuild = path.resolve(top, process.env.SAVLIFT_WEB_BUILD ?? 'build-web');
const nativebuild = path.resolve(top, process.env.SAVLIFT_NATIVE_BUILD ?? 'build');
export const pagefile = path.join(webbuild, 'savlift.html');
// What the page is made of: its sources and the module's two halves.
export const websource = path.join(top, 'web');
export const glue = path.join(webbuild, 'web', 'savlift_page.js');
export const wasm = path.join(webbuild, 'web', 'savlift_page.wasm');
const tool = path.join(nativebuild, 'savlift');
const mksample = path.join(nativebuild, 'tests', 'savlift_mksample');

export const version = /project\(savlift VERSION ([0-9.]+)/
	.exec(fs.readFileSync(path.join(top, 'CMakeLists.txt'), 'utf8'))[1];

// The layout 4.83 facts the cases are built from (its layout table).
export const layout = {
	size: 90056,
	list2: 45260,  // 225 entries of 112 bytes
	groups: 73174, // 6 groups of 2744 bytes
	version4873: [0xCB, 0xA1, 0x45, 0xB6, 0xF3, 0x7D, 0x13, 0x40],
};

export const converted = 'File successfully converted';
export const report = message => `savlift: ${message}.\nFile *not* successfully converted`;

// Save files in a folder of their user's own: the fixture builder's
// sample (no zero pick, so its conversion is fully determined) and files
// derived from it, and what the native tool writes for a file.
export class saves {
	constructor() {
		for (const need of [pagefile, tool, mksample])
			if (!fs.existsSync(need))
				throw new Error(`${need} is missing: build the native tree and the web tree first (see README)`);
		this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'savlift-page-'));
		const sample = path.join(this.dir, 'sample.sav');
		execFileSync(mksample, [sample]);
		this.sample = fs.readFileSync(sample);
		fs.unlinkSync(sample);
		this.count = 0;
	}

	// A file of that name holding those bytes, in a folder of its own.
	file(name, bytes) {
		const dir = path.join(this.dir, String(this.count++));
		fs.mkdirSync(dir);
		const p = path.join(dir, name);
		fs.writeFileSync(p, bytes);
		return p;
	}

	// A folder of that name holding those files ({'sub/name.sav': bytes}),
	// in a folder of its own.
	folder(name, files) {
		const dir = path.join(this.dir, String(this.count++), name);
		for (const [p, bytes] of Object.entries(files)) {
			fs.mkdirSync(path.dirname(path.join(dir, p)), {recursive: true});
			fs.writeFileSync(path.join(dir, p), bytes);
		}
		return dir;
	}

	// The native tool's output for those bytes.
	native(bytes) {
		const input = this.file('in.sav', bytes);
		const output = path.join(path.dirname(input), 'out.sav');
		const said = execFileSync(tool, [input, output], {encoding: 'utf8'});
		if (said !== `${converted}\n`)
			throw new Error(`the native tool said: ${said}`);
		return fs.readFileSync(output);
	}

	remove() {
		fs.rmSync(this.dir, {recursive: true, force: true});
	}
}

// The sample with one byte changed: a save that converts to other bytes.
export const other = s => {
	const b = Buffer.from(s);
	b[100] ^= 0xFF;
	return b;
};

// A saves folder as players have one: two slots whose saves share a name,
// a save deep down, and a file that is no save (skipped, as one of the
// folder's other files).
export function savesfolder(saves) {
	const files = {
		'slot1/slot.sav': saves.sample,
		'slot2/slot.sav': other(saves.sample),
		'old/2025/a/deep.sav': saves.sample,
		'notes.sav': Buffer.from('not a save'),
	};
	return {dir: saves.folder('Saves', files), files};
}
// The same, as the page lists it: by folder, then name; and what it
// skips, and its summary.
export const listed = [
	['Saves/old/2025/a/deep.sav', 'Converted', converted],
	['Saves/slot1/slot.sav', 'Converted', converted],
	['Saves/slot2/slot.sav', 'Converted', converted],
];
export const skippedfiles = ['Saves/notes.sav'];
export const foldersummary = '3 converted, 1 other file skipped';

// The page's plain lines that the cases expect.
export const lines = {
	already: 'This save is in layout 4.873 already: use it as it is.',
	cutnew: 'This save is in layout 4.873, but incomplete or damaged.',
	notsave: 'This file is not a 4.83 save: it may be a save of another version, or another kind of file.',
	short: 'This save is incomplete or damaged: it is shorter than a 4.83 save. Use a complete copy, for example from a backup.',
	unreadable: 'The browser could not read this file: it may have changed after you chose it. Close the game, then choose the file again.',
	samename: 'Another file here has the same name: use Download all, which keeps them apart.',
	where: 'Your browser usually saves downloads in its Downloads folder. First keep a copy of the old save; then copy the converted file into the game\'s save folder, in its place.',
};

// A folder as players have it: two saves, a cut save, a save in layout
// 4.873 and one cut, a note, the system's files, a picture, and a file of
// a save's size in another version. What is no save of either layout is
// skipped; the rest gets its result.
export function mixedfolder(saves) {
	const png = Buffer.alloc(2000, 0x41);
	Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]).copy(png);
	const newsave = saves.native(saves.sample);
	const files = {
		'slot1.sav': saves.sample,
		'slot2.sav': other(saves.sample),
		'cut.sav': saves.sample.subarray(0, 60000),
		'new.sav': newsave,
		'newcut.sav': newsave.subarray(0, 50000),
		'notes.txt': Buffer.from('notes\n'),
		'Desktop.ini': Buffer.from('[.ShellClassInfo]\r\n'),
		'.DS_Store': Buffer.alloc(6148, 1),
		'Thumbs.db': Buffer.alloc(9000, 2),
		'picture.png': png,
		'old.sav': Buffer.concat([Buffer.from('4.80\0\0\0\0'), saves.sample.subarray(8)]),
	};
	return {dir: saves.folder('Saves', files), files};
}
export const mixed = {
	results: [
		['Saves/cut.sav', 'Not converted', lines.short, report('efread: read 0 items (expected 1) of size 112')],
		['Saves/new.sav', 'Already converted', lines.already, report('Can only convert from version 4.83')],
		['Saves/newcut.sav', 'Not converted', lines.cutnew, report('Can only convert from version 4.83')],
		['Saves/old.sav', 'Not converted', lines.notsave, report('Can only convert from version 4.83')],
		['Saves/slot1.sav', 'Converted', null, converted],
		['Saves/slot2.sav', 'Converted', null, converted],
	],
	skipped: ['Saves/.DS_Store', 'Saves/Desktop.ini', 'Saves/Thumbs.db', 'Saves/notes.txt', 'Saves/picture.png'],
	summary: '2 converted, 1 already converted, 3 not converted, 5 other files skipped',
	// The results' files and the picture; the others not at all.
	sent: 7,
};

// Serves the page and nothing else, and notes every request. Bounded: it
// closes with its user, and in any case after ten minutes.
export function serve() {
	const requests = [];
	// Pages other than the built one, by path: those a case made.
	const others = new Map();
	const server = http.createServer((req, res) => {
		requests.push(`${req.method} ${req.url}`);
		const other = others.get(req.url);
		if (req.method === 'GET' && (req.url === '/savlift.html' || other)) {
			res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'});
			res.end(other ?? fs.readFileSync(pagefile));
		} else {
			res.writeHead(404);
			res.end();
		}
	});
	const stop = setTimeout(() => server.close(), 600_000);
	stop.unref();
	return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve({
		url: `http://127.0.0.1:${server.address().port}/savlift.html`,
		requests,
		// Serves that page too, under a name of its own.
		offer: (name, bytes) => {
			others.set(`/${name}`, bytes);
			return `http://127.0.0.1:${server.address().port}/${name}`;
		},
		close: () => new Promise(done => {
			clearTimeout(stop);
			server.closeAllConnections();
			server.close(done);
		}),
	})));
}


// A zip as unzip (which checks every file's CRC) reads it: the names of
// its entries in their order, and each file as unzip extracts it, by its
// path, into a folder of its own in that one.
export function unzipped(zip, into) {
	const names = execFileSync('unzip', ['-Z1', zip], {encoding: 'utf8'}).split('\n').filter(Boolean);
	const dir = fs.mkdtempSync(path.join(into, 'unzipped-'));
	execFileSync('unzip', ['-q', zip, '-d', dir]);
	const files = {};
	for (const p of fs.readdirSync(dir, {recursive: true}).sort())
		if (fs.statSync(path.join(dir, p)).isFile())
			files[p] = fs.readFileSync(path.join(dir, p));
	return {names, files};
}

// The page's rules on names and paths (names.js), under Node's own test
// runner: npm run unit in web/, or ctest in the web tree.
// Expected values are written out by hand, from the rules as the page's
// comments and docs/web.md give them.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {marked, savedas, downloadkey, clean, apart, zipnames, bypath, skips} from '../../names.js';

// Every control that reorders text, and its neighbours that do not.
const controls = ['061C', '200E', '200F', '202A', '202B', '202C', '202D', '202E', '2066', '2067', '2068', '2069'];
const neighbours = ['061B', '061D', '200B', '200C', '200D', '2028', '2029', '202F', '2065', '206A', '0041', '00E9'];
const char = hex => String.fromCodePoint(parseInt(hex, 16));

// Each case gives a rule's arguments, then what it is to give for them.
function each(rule, cases, compare = assert.equal) {
	for (const c of cases)
		compare(rule(...c.slice(0, -1)), c.at(-1), JSON.stringify(c.slice(0, -1)));
}

test('each reordering control is shown as its mark, and nothing else is', () => {
	for (const hex of controls)
		assert.equal(marked(`a${char(hex)}b`), `a⟨U+${hex}⟩b`, `U+${hex}`);
	for (const hex of neighbours)
		assert.equal(marked(`a${char(hex)}b`), `a${char(hex)}b`, `U+${hex}`);
});

test('marks: every control of a text, in place', () => {
	const cases = [
		['', ''],
		['sample.sav', 'sample.sav'],
		['\u202Evas.exe', '⟨U+202E⟩vas.exe'],
		['a\u202Eb\u202Ec', 'a⟨U+202E⟩b⟨U+202E⟩c'],
		['\u2066\u2069', '⟨U+2066⟩⟨U+2069⟩'],
		['Spielstände/\u061Cx.sav\n', 'Spielstände/⟨U+061C⟩x.sav\n'],
		['💾\u200F.sav', '💾⟨U+200F⟩.sav'],
	];
	each(marked, cases);
	// The pattern is global: one call leaves nothing behind for the next.
	assert.equal(marked('x\u202E'), 'x⟨U+202E⟩');
	assert.equal(marked('\u202Ey'), '⟨U+202E⟩y');
});

test('download names: each control made _, the rest as it is, letter case kept', () => {
	const cases = [
		['Game.sav', 'Game.sav'],
		['\u202Evas.exe', '_vas.exe'],
		['a\u200E\u200Fb.sav', 'a__b.sav'],
		['\u2066x\u2069.SAV', '_x_.SAV'],
		['näme 1.sav', 'näme 1.sav'],
		['a\u200Db.sav', 'a\u200Db.sav'],
	];
	each(savedas, cases);
	for (const hex of controls)
		assert.equal(savedas(`${char(hex)}.sav`), '_.sav', `U+${hex}`);
});

test('downloads that share a name: in any letter case, after the controls', () => {
	const same = [
		['Game.sav', 'game.sav'],
		['GAME.SAV', 'game.sav'],
		['\u202Ea.sav', '\u2066a.sav'],
		['\u202Ea.sav', '_a.sav'],
	];
	for (const [a, b] of same)
		assert.equal(downloadkey(a), downloadkey(b), `${JSON.stringify(a)} and ${JSON.stringify(b)}`);
	const apartnames = [
		['game.sav', 'game.sav.sav'],
		['a.sav', 'b.sav'],
		['a\u200Db.sav', 'ab.sav'],
	];
	for (const [a, b] of apartnames)
		assert.notEqual(downloadkey(a), downloadkey(b), `${JSON.stringify(a)} and ${JSON.stringify(b)}`);
	assert.equal(downloadkey('Slot\u202E1.SAV'), 'slot_1.sav');
});

test('paths: from the folder down, no way up or out', () => {
	const cases = [
		// path, file name, shown
		['saves/a.sav', 'a.sav', 'saves/a.sav'],
		['/saves/a.sav', 'a.sav', 'saves/a.sav'],
		['//saves//x/a.sav', 'a.sav', 'saves/x/a.sav'],
		['saves\\x\\a.sav', 'a.sav', 'saves/x/a.sav'],
		['../../etc/a.sav', 'a.sav', 'etc/a.sav'],
		['saves/../a.sav', 'a.sav', 'saves/a.sav'],
		['./saves/./a.sav', 'a.sav', 'saves/a.sav'],
		['\\\\host\\share\\a.sav', 'a.sav', 'host/share/a.sav'],
		['.../..a/a..', 'a..', '.../..a/a..'],
		['.hidden/.sav', '.sav', '.hidden/.sav'],
		// Nothing left: the file's own name.
		['', 'a.sav', 'a.sav'],
		['..', 'a.sav', 'a.sav'],
		['/./../', 'b.sav', 'b.sav'],
	];
	each(clean, cases);
});

test('paths of one choice: a second of one path under 2/, then 3/, none taken twice', () => {
	const cases = [
		[[], []],
		[['a.sav', 'b.sav'], ['a.sav', 'b.sav']],
		[['a.sav', 'a.sav', 'a.sav'], ['a.sav', '2/a.sav', '3/a.sav']],
		[['a.sav', 'b.sav', 'a.sav'], ['a.sav', 'b.sav', '2/a.sav']],
		// A path that a folder of its own already shows is passed over.
		[['2/a.sav', 'a.sav', 'a.sav'], ['2/a.sav', 'a.sav', '3/a.sav']],
		[['a.sav', 'a.sav', '2/a.sav'], ['a.sav', '2/a.sav', '2/2/a.sav']],
		// Apart in the results only where they are the same path: letter
		// case is the zip's concern.
		[['A.sav', 'a.sav'], ['A.sav', 'a.sav']],
		[['x/a.sav', 'x/a.sav'], ['x/a.sav', '2/x/a.sav']],
	];
	each(apart, cases, assert.deepEqual);
});

test('zip names: apart in any letter case, after the controls, in the order given', () => {
	const cases = [
		[['a.sav', 'b.sav'], ['a.sav', 'b.sav']],
		[['Game.sav', 'game.sav'], ['Game.sav', '2/game.sav']],
		[['game.sav', 'GAME.SAV', 'Game.Sav'], ['game.sav', '2/GAME.SAV', '3/Game.Sav']],
		[['x/Game.sav', 'X/game.sav'], ['x/Game.sav', '2/X/game.sav']],
		// 2/a.sav of the results is taken: the next free folder.
		[['a.sav', '2/a.sav', 'A.sav'], ['a.sav', '2/a.sav', '3/A.sav']],
		[['2/A.sav', 'a.sav', 'a.sav'], ['2/A.sav', 'a.sav', '3/a.sav']],
		// Controls made _ first: names that only they kept apart meet.
		[['\u202Evas.exe'], ['_vas.exe']],
		[['\u202Ea.sav', '\u2066a.sav', '_A.sav'], ['_a.sav', '2/_a.sav', '3/_A.sav']],
		[['d\u202E/a.sav', 'd_/a.sav'], ['d_/a.sav', '2/d_/a.sav']],
	];
	each(zipnames, cases, assert.deepEqual);
});

test('the order of a folder\'s files: by folder, then name', () => {
	const cases = [
		// Plain string order would put a.sav first ('.' before '/').
		[['a.sav', 'a/b.sav'], ['a/b.sav', 'a.sav']],
		[['d/z.sav', 'd/e/a.sav', 'd/a.sav'], ['d/a.sav', 'd/e/a.sav', 'd/z.sav']],
		// Code units: capitals first.
		[['d/b.sav', 'd/B.sav', 'd/a.sav'], ['d/B.sav', 'd/a.sav', 'd/b.sav']],
		[['x/y', 'x'], ['x', 'x/y']],
		[['d/10.sav', 'd/9.sav'], ['d/10.sav', 'd/9.sav']],
	];
	each(paths => paths.map(path => ({path})).sort(bypath).map(x => x.path), cases, assert.deepEqual);
	assert.equal(bypath({path: 'd/a.sav'}, {path: 'd/a.sav'}), 0);
});

test('skipping: by name, then size and shape, then the version refusal', () => {
	const cases = [
		// By its name alone, before it is read, in any letter case.
		[{name: '.DS_Store'}, true],
		[{name: '.sav'}, true],
		[{name: 'desktop.ini'}, true],
		[{name: 'Desktop.INI'}, true],
		[{name: 'Thumbs.db'}, true],
		[{name: 'THUMBS.DB'}, true],
		[{name: 'a.sav'}, false],
		[{name: 'x.ini'}, false],
		[{name: 'desktop.ini.sav'}, false],
		[{name: 'my.thumbs.db'}, false],
		[{name: 'a.DS_Store'}, false],
		[{name: '.hidden.sav', size: 90056, shape: 'save483', refused: false}, true],
		// By its size and shape: under 8 bytes, unless it begins like 4.83.
		[{name: 'a.txt', size: 0, shape: 'other'}, true],
		[{name: 'a.txt', size: 7, shape: 'other'}, true],
		[{name: 'a.sav', size: 7, shape: 'converted'}, true],
		[{name: 'a.sav', size: 7, shape: 'save483'}, false],
		[{name: 'a.txt', size: 8, shape: 'other'}, false],
		[{name: 'a.sav', size: 100, shape: 'save483'}, false],
		// By the tool's report: refused at the version check, of no save's
		// shape.
		[{name: 'a.jpg', size: 5000, shape: 'other', refused: true}, true],
		[{name: 'a.jpg', size: 5000, shape: 'other', refused: false}, false],
		[{name: 'a.sav', size: 90056, shape: 'savesized', refused: true}, false],
		[{name: 'a.sav', size: 90058, shape: 'converted', refused: true}, false],
		[{name: 'a.sav', size: 50, shape: 'cutconverted', refused: true}, false],
		[{name: 'a.sav', size: 50, shape: 'save483', refused: true}, false],
		[{name: 'a.sav', size: 7, shape: 'save483', refused: true}, false],
	];
	each(skips, cases);
});

// The results as a player meets them: in view as soon as there are any,
// newest first under their summary; saves already in layout 4.873 and a
// folder's other files told apart from failures; same-named saves, files
// the browser cannot read, and names with reordering controls.
import fs from 'node:fs';
import path from 'node:path';
import {test, expect, converted, report, layout, pagefile} from './setup.mjs';
import {other, savesfolder, mixedfolder, mixed, lines} from './common.mjs';


// Where an element lies: in the window now, and in the page's first
// screen (its top innerHeight pixels before any scroll).
const placed = locator => locator.evaluate(e => {
	const r = e.getBoundingClientRect();
	return {
		inwindow: r.top >= 0 && r.bottom <= innerHeight,
		infirst: r.top + scrollY >= 0 && r.bottom + scrollY <= innerHeight,
		at: [r.top + scrollY, r.bottom + scrollY, innerHeight],
	};
});

// The laptop and the phone of a player.
const sizes = [
	{what: 'a laptop of 1366×650', use: {viewport: {width: 1366, height: 650}}, laptop: true},
	{what: 'a phone of 390×844', use: {viewport: {width: 390, height: 844}, hasTouch: true, isMobile: true}},
];
for (const size of sizes)
	test.describe(`on ${size.what}`, () => {
		test.use(size.use);
		test('a chosen save\'s download link is in the window, the page shows the change, and focus stays; so after earlier results', async ({savlift, saves, page}) => {
			expect(await page.evaluate(() => matchMedia('(pointer: fine)').matches)).toBe(size.laptop === true);
			await page.locator('#files').focus();
			const before = await page.screenshot();
			await savlift.choose(saves.file('slot1.sav', saves.sample));
			const [r] = await savlift.outcome(1);
			expect(r.download).toBe('slot1.sav');
			const link = await placed(r.link);
			expect(link.inwindow, `the link at ${link.at}`).toBe(true);
			await expect(page.locator('#files')).toBeFocused();
			await expect(page.getByRole('status')).toHaveText('slot1.sav converted: download it below.');
			await expect(page.locator('#where')).toHaveText(lines.where);
			if (size.laptop) {
				const after = await page.screenshot();
				expect(Buffer.compare(before, after), 'the screenshots before and after').not.toBe(0);
			}
			// A save chosen after others, the page scrolled down: its link
			// too, above theirs.
			await savlift.choose(saves.file('a.sav', saves.sample), saves.file('b.sav', saves.sample), saves.file('c.sav', saves.sample));
			await savlift.outcome(4);
			// Read down to the foot of the page, as a player may.
			const scrolled = await page.evaluate(() => {
				scrollTo(0, document.documentElement.scrollHeight);
				return scrollY;
			});
			expect(scrolled, 'the page scrolled down').toBeGreaterThan(0);
			await savlift.choose(saves.file('slot9.sav', saves.sample));
			const [latest] = await savlift.outcome(5);
			expect(latest.download).toBe('slot9.sav');
			const again = await placed(latest.link);
			expect(again.inwindow, `the later link at ${again.at}`).toBe(true);
		});

		test('after a folder of 150 saves, the summary and "Download all" lie in the first screen', async ({savlift, saves, page}) => {
			test.setTimeout(180_000);
			const files = {};
			for (let i = 0; i < 150; i++)
				files[`f${String(i).padStart(3, '0')}.sav`] = saves.sample;
			// The phone shows no folder chooser; its input takes the folder
			// all the same.
			await savlift.choosefolder(saves.folder('Many', files));
			// Shown with the first result already.
			await expect(savlift.results.first()).toBeVisible({timeout: 30_000});
			expect((await placed(page.locator('#summary'))).infirst).toBe(true);
			await savlift.outcome(150);
			await expect(page.locator('#summary')).toHaveText('150 converted');
			for (const what of ['#summary', '#all']) {
				const at = await placed(page.locator(what));
				expect(at.infirst, `${what} at ${at.at}`).toBe(true);
			}
			await expect(page.getByRole('button', {name: 'Download all'})).toBeVisible();
			// One set of buttons.
			await expect(page.getByRole('button', {name: 'Download all'})).toHaveCount(1);
			await expect(page.getByRole('button', {name: 'Clear results'})).toHaveCount(1);
		});
	});

// Counts the runs of the tool: one instance each.
function countruns() {
	const instantiate = WebAssembly.instantiate;
	window.savliftRuns = 0;
	WebAssembly.instantiate = function (...args) {
		window.savliftRuns++;
		return instantiate.apply(this, args);
	};
}

// Opened from disk, a dropped folder is read through its handle, and
// Chromium leaves the system's files out of a handle's listing itself.
const ways = [
	{what: 'chosen with the folder chooser', take: (savlift, dir) => savlift.choosefolder(dir), listed: () => mixed.skipped},
	{what: 'dropped', take: (savlift, dir) => savlift.drop(dir), listed: origin => (origin === 'file' ?
		mixed.skipped.filter(p => !/Desktop.ini|Thumbs.db/.test(p)) : mixed.skipped)},
];
test.describe('a folder\'s other files', () => {
	for (const w of ways)
		test(`a mixed folder ${w.what}: its saves get their results, its other files are counted and listed`, async ({savlift, saves, page, origin}) => {
			await page.addInitScript(countruns);
			await savlift.reopen();
			const {dir, files} = mixedfolder(saves);
			await w.take(savlift, dir);
			const r = await savlift.outcome(mixed.results.length);
			expect(r.map(x => [x.name, x.state, x.plain, x.said])).toEqual(mixed.results);
			expect(r.map(x => x.links)).toEqual([0, 0, 0, 0, 1, 1]);
			const listed = w.listed(origin);
			const summary = mixed.summary.replace('5 other', `${listed.length} other`);
			await expect(page.locator('#summary')).toHaveText(summary);
			await expect(page.getByRole('status')).toHaveText(`${mixed.results.length + listed.length} files done. ${summary}`);
			const skipped = page.locator('#skipped');
			await expect(skipped).toBeVisible();
			expect(await skipped.evaluate(d => d.open), 'the skipped list open').toBe(false);
			await expect(skipped.locator('summary')).toHaveText(`${listed.length} other files skipped: not 4.83 or 4.873 saves`);
			await skipped.locator('summary').click();
			await expect(skipped.locator('li')).toHaveText(listed);
			expect(await page.evaluate(() => window.savliftRuns), 'runs of the tool').toBe(mixed.sent);
			// In their order: the state, the plain line, then the tool's
			// words under their label.
			const parts = await savlift.results.nth(1).evaluate(li => Array.from(li.children, c => c.className || c.localName));
			expect(parts).toEqual(['state', 'name', 'plain', 'said', 'pre']);
			await expect(savlift.results.nth(1).locator('.said')).toHaveText('What savlift said');
			// Already converted is no failure: neither colour.
			const colours = await page.evaluate(() => ['already', 'failed', 'done'].map(c =>
				getComputedStyle(document.querySelector(`#results .${c} .state`)).color));
			expect(colours[0]).toBe(await page.evaluate(() => getComputedStyle(document.body).color));
			expect(new Set(colours).size).toBe(3);
			// Two saves converted, each as the native tool writes it.
			const zip = await savlift.downloadall(saves.dir);
			expect(zip.names).toEqual(['Saves/slot1.sav', 'Saves/slot2.sav']);
			for (const name of zip.names)
				expect(Buffer.compare(zip.files[name], saves.native(files[name.slice('Saves/'.length)])), name).toBe(0);
		});

	test('chosen on their own, a save in layout 4.873 is already converted, and other files get their results', async ({savlift, saves, page}) => {
		await savlift.choose(saves.file('new.sav', saves.native(saves.sample)));
		const [r] = await savlift.outcome(1);
		expect([r.state, r.plain, r.said, r.links]).toEqual(
			['Already converted', lines.already, report('Can only convert from version 4.83'), 0]);
		await expect(page.getByRole('status')).toHaveText('new.sav is in layout 4.873 already: nothing to do.');
		await expect(page.locator('#summary')).toHaveText('1 already converted');
		await expect(page.locator('#where')).toBeHidden();

		await savlift.choose(saves.file('.DS_Store', Buffer.alloc(6148, 1)), saves.file('Thumbs.db', Buffer.alloc(3, 2)),
			saves.file('picture.png', Buffer.alloc(2000, 0x41)));
		const all = await savlift.outcome(4);
		expect(all.map(x => [x.name, x.state, x.plain])).toEqual([
			['.DS_Store', 'Not converted', lines.notsave],
			['Thumbs.db', 'Not converted', 'This file is not a 4.83 save: it is too short to be one.'],
			['picture.png', 'Not converted', lines.notsave],
			['new.sav', 'Already converted', lines.already]]);
		await expect(page.locator('#summary')).toHaveText('1 already converted, 3 not converted');
		await expect(page.getByRole('status')).toHaveText('3 files done. 3 not converted');
		await expect(page.locator('#skipped')).toBeHidden();
	});

	test('one file that failed says so on the status line', async ({savlift, saves, page}) => {
		await savlift.choose(saves.file('cut.sav', saves.sample.subarray(0, 60000)));
		await savlift.outcome(1);
		await expect(page.getByRole('status')).toHaveText('cut.sav could not be converted: see below.');
		await expect(page.locator('#summary')).toHaveText('1 not converted');
	});
});

test.describe('names', () => {
	test('saves of one name from two folders each say so, and the zip keeps them apart', async ({savlift, saves, page}) => {
		const {dir, files} = savesfolder(saves);
		await savlift.choosefolder(dir);
		const r = await savlift.outcome(3);
		expect(r.map(x => [x.name, x.download])).toEqual([
			['Saves/old/2025/a/deep.sav', 'deep.sav'], ['Saves/slot1/slot.sav', 'slot.sav'], ['Saves/slot2/slot.sav', 'slot.sav']]);
		const same = i => savlift.results.nth(i).locator('.samename');
		await expect(same(0)).toHaveCount(0);
		await expect(same(1)).toHaveText(lines.samename);
		await expect(same(2)).toHaveText(lines.samename);
		const zip = await savlift.downloadall(saves.dir);
		for (const name of ['Saves/slot1/slot.sav', 'Saves/slot2/slot.sav'])
			expect(Buffer.compare(zip.files[name], saves.native(files[name.slice('Saves/'.length)])), name).toBe(0);
		// A later file of that name in letters of another case would be
		// saved beside them as well; a file of it that did not convert
		// offers nothing.
		await savlift.choose(saves.file('SLOT.sav', saves.sample), saves.file('slot.sav', Buffer.alloc(10)));
		await savlift.outcome(5);
		await expect(page.locator('#results .samename')).toHaveCount(3);
		await expect(savlift.results.nth(1).locator('.samename')).toHaveCount(0);
		await page.getByRole('button', {name: 'Clear results'}).click();
		await savlift.choose(saves.file('slot.sav', saves.sample));
		await savlift.outcome(1);
		await expect(page.locator('#results .samename')).toHaveCount(0);
	});

	// Names that one extracted folder would hold as one file.
	for (const c of [
		{why: 'controls make them one', names: ['\u202Ea.sav', '_a.sav'], shown: ['⟨U+202E⟩a.sav', '_a.sav'], zipped: ['_a.sav', '2/_a.sav']},
		{why: 'only the letter case tells apart', names: ['Game.sav', 'game.sav'], shown: ['Game.sav', 'game.sav'], zipped: ['Game.sav', '2/game.sav']},
	]) {
		test(`names that ${c.why} in the zip are both kept there, each with its bytes`, async ({savlift, saves}) => {
			const b = other(saves.sample);
			await savlift.choose(saves.file(c.names[0], saves.sample), saves.file(c.names[1], b));
			const r = await savlift.outcome(2);
			expect(r.map(x => x.name)).toEqual(c.shown);
			const zip = await savlift.downloadall(saves.dir);
			expect(zip.names).toEqual(c.zipped);
			expect(Buffer.compare(zip.files[c.zipped[0]], saves.native(saves.sample))).toBe(0);
			expect(Buffer.compare(zip.files[path.join(...c.zipped[1].split('/'))], saves.native(b))).toBe(0);
		});
	}

	test('the busy line never holds a raw reordering control', async ({savlift, saves, page}) => {
		await page.addInitScript(() => {
			window.savliftSaid = [];
			addEventListener('DOMContentLoaded', () => {
				const status = document.getElementById('status');
				new MutationObserver(() => window.savliftSaid.push(status.textContent))
					.observe(status, {childList: true, characterData: true, subtree: true});
			});
		});
		await savlift.reopen();
		await savlift.choose(saves.file('\u202Evas.exe', saves.sample), saves.file('b\u2067.sav', Buffer.alloc(3)));
		await savlift.outcome(2);
		const said = await page.evaluate(() => window.savliftSaid);
		expect(said).toContain('Converting ⟨U+202E⟩vas.exe…');
		expect(said).toContain('Converting b⟨U+2067⟩.sav…');
		for (const text of said)
			expect(text, 'a control in the busy line').not.toMatch(/[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/);
	});
});

test.describe('a file the browser cannot read', () => {
	// The read held until the case lets it go; the name of the error it
	// fails with noted.
	function held() {
		const read = Blob.prototype.arrayBuffer;
		let release;
		const released = new Promise(r => {
			release = r;
		});
		window.savliftLetGo = () => release();
		Blob.prototype.arrayBuffer = function () {
			return released.then(() => read.call(this)).catch(e => {
				window.savliftReadError = e.name;
				throw e;
			});
		};
	}
	// The read gives fewer bytes than the file had.
	function cut() {
		const read = Blob.prototype.arrayBuffer;
		Blob.prototype.arrayBuffer = function () {
			return read.call(this).then(b => b.slice(0, b.byteLength - 1000));
		};
	}
	const cases = [
		{what: 'rewritten by the game after it was chosen', init: held, error: 'NotReadableError', after: async (page, file, saves) => {
			fs.writeFileSync(file, other(saves.sample));
			const later = new Date(Date.now() + 5000);
			fs.utimesSync(file, later, later);
			await page.evaluate(() => window.savliftLetGo());
		}},
		{what: 'shorter than it was when chosen', init: cut, after: async () => {}},
	];
	for (const c of cases)
		test(`a file ${c.what} gets one line, and not the browser's words`, async ({savlift, saves, page}) => {
			await page.addInitScript(c.init);
			await savlift.reopen();
			const file = saves.file('slot1.sav', saves.sample);
			await savlift.choose(file);
			await c.after(page, file, saves);
			const [r] = await savlift.outcome(1);
			expect([r.state, r.plain, r.said, r.links]).toEqual(['Not converted', lines.unreadable, null, 0]);
			expect(await page.evaluate(() => window.savliftReadError ?? null), 'the error the read failed with').toBe(c.error ?? null);
			await expect(page.locator('#problem')).toBeHidden();
			const text = await page.locator('main').innerText();
			expect(text.split(lines.unreadable).length - 1, 'times the line is shown').toBe(1);
			expect(text).not.toMatch(/NotReadable|permission|error/i);
		});
});

test.describe('plain words', () => {
	test('no line of the page sends a player to the command line', async ({savlift, saves, page}) => {
		await savlift.choose(
			saves.file('cut.sav', saves.sample.subarray(0, 100)),
			saves.file('empty.sav', Buffer.alloc(0)),
			saves.file('long.sav', Buffer.concat([saves.sample, Buffer.from([0])])),
			saves.file('other.sav', Buffer.alloc(layout.size, 1)));
		await savlift.outcome(4);
		const shown = await page.locator('main').innerText();
		// And what the markup says where the script cannot run.
		const built = fs.readFileSync(pagefile, 'utf8');
		const markup = built.slice(built.indexOf('<main>'), built.indexOf('</main>'));
		expect(markup).toContain('This browser cannot run savlift here.');
		for (const text of [shown, markup])
			expect(text).not.toMatch(/command[- ]line|terminal/i);
	});
});

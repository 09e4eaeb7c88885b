// The page, driven as a person would use it: files chosen with its file
// chooser (or dropped), what it shows, what it offers to download. The
// bytes offered are compared with what the native tool writes for the
// same file; the reports are the tool's own words.
import fs from 'node:fs';
import {test, expect, converted, report, layout, version} from './setup.mjs';

// Expected on every download: the input's name, the type that keeps
// browsers from adding .txt, and a layout 4.873 file.
async function expectsave(savlift, link, name, want) {
	const got = await savlift.download(link);
	expect(got.name).toBe(name);
	expect(got.type).toBe('application/octet-stream');
	expect(got.bytes.length).toBe(91154);
	expect([...got.bytes.subarray(0, 8)]).toEqual(layout.version4873);
	expect(Buffer.compare(got.bytes, want), 'the bytes the native tool writes').toBe(0);
}

function withbyte(bytes, at, value) {
	const b = Buffer.from(bytes);
	b[at] = value;
	return b;
}

test.describe('converting', () => {
	test('a save with no zero pick gives what the native tool writes', async ({savlift, saves}) => {
		await savlift.choose(saves.file('sample.sav', saves.sample));
		const [r] = await savlift.outcome(1);
		expect(r.state).toBe('Converted');
		expect(r.name).toBe('sample.sav');
		expect(r.said).toBe(converted);
		expect(r.plain, 'no plain line under a success').toBe(null);
		expect(r.download).toBe('sample.sav');
		await expectsave(savlift, r.link, 'sample.sav', saves.native(saves.sample));
	});

	// Each kind of report, and the plain line the page puts under it. A
	// file chosen on its own always gets its result, whatever it is.
	const notsave = 'This file is not a 4.83 save: it may be a save of another version, or another kind of file.';
	const tooshort = 'This file is not a 4.83 save: it is too short to be one.';
	const shortsave = 'This save is incomplete or damaged: it is shorter than a 4.83 save. Use a complete copy, for example from a backup.';
	const longsave = 'This file is longer than a 4.83 save, so it is not one. Check that you chose the right file.';
	const failures = [
		{what: 'a save of another version', name: 'other.sav',
			make: s => Buffer.concat([Buffer.from('4.80\0\0\0\0'), s.subarray(8)]),
			message: 'Can only convert from version 4.83', plain: notsave},
		{what: 'a text file of 6 bytes', name: 'notes.txt',
			make: () => Buffer.from('notes\n'),
			message: 'efread: read 0 items (expected 1) of size 8', plain: tooshort},
		{what: 'a file cut inside its third group', name: 'cut.sav',
			make: s => s.subarray(0, layout.groups + 2 * 2744 + 100),
			message: 'efread: read 0 items (expected 1) of size 2744', plain: shortsave},
		{what: 'an empty file', name: 'empty.sav',
			make: () => Buffer.alloc(0),
			message: 'efread: read 0 items (expected 1) of size 8', plain: tooshort},
		{what: 'a file one byte too long', name: 'long.sav',
			make: s => Buffer.concat([s, Buffer.from([0x00])]),
			message: `Input remaining after ${layout.size} bytes`, plain: longsave},
		{what: 'a save in layout 4.873 cut short', name: 'cutnew.sav',
			make: s => Buffer.concat([Buffer.from(layout.version4873), s.subarray(8, 50000)]),
			message: 'Can only convert from version 4.83', plain: 'This save is in layout 4.873, but incomplete or damaged.'},
	];
	for (const c of failures)
		test(`${c.what} gets its report, its plain line and nothing to download`, async ({savlift, saves}) => {
			await savlift.choose(saves.file(c.name, c.make(saves.sample)));
			const [r] = await savlift.outcome(1);
			expect(r.state).toBe('Not converted');
			expect(r.name).toBe(c.name);
			expect(r.said).toBe(report(c.message));
			expect(r.plain).toBe(c.plain);
			expect(r.links, 'download links').toBe(0);
		});

	test('any other report gets the page\'s own plain line', async ({savlift, saves, page}) => {
		// The tool's output folder made read-only in each instance, as the
		// page sets it up, so that the tool cannot open its output.
		await page.addInitScript(() => {
			let factory;
			Object.defineProperty(window, 'createSavlift', {
				configurable: true,
				get: () => factory,
				set: f => {
					factory = options => f(options).then(m => {
						const mkdir = m.FS.mkdir;
						m.FS.mkdir = function (p, ...rest) {
							const made = mkdir.call(this, p, ...rest);
							if (p === '/out')
								m.FS.chmod(p, 0o555);
							return made;
						};
						return m;
					});
				},
			});
		});
		await savlift.reopen();
		await savlift.choose(saves.file('sample.sav', saves.sample));
		const [r] = await savlift.outcome(1);
		expect(r.state).toBe('Not converted');
		expect(r.said).toBe(report("Can't open /out/sample.sav file for writing"));
		expect(r.plain).toBe('This file could not be converted: what savlift said below tells why.');
		expect(r.links, 'download links').toBe(0);
	});

	test('a 200 MB file is reported at once, from its first 90,057 bytes', async ({savlift, saves, page}) => {
		const big = saves.file('huge.sav', saves.sample);
		fs.truncateSync(big, 200 * 1024 * 1024);
		await savlift.choose(big);
		const [r] = await savlift.outcome(1);
		expect(r.said).toBe(report(`Input remaining after ${layout.size} bytes`));
		expect(r.links, 'download links').toBe(0);
		expect(r.ms, 'milliseconds from the choice to the report').toBeLessThan(2000);
		expect(await page.evaluate(() => window.savliftTest.reads)).toEqual([90057]);
	});

	test('three files at once, one bad: two downloads and a report, in order', async ({savlift, saves, page, origin}, info) => {
		// The first file takes longest to read, so that converting them
		// side by side would put it last.
		await page.addInitScript(() => {
			const read = Blob.prototype.arrayBuffer;
			let first = true;
			Blob.prototype.arrayBuffer = function () {
				const bytes = read.call(this);
				if (!first)
					return bytes;
				first = false;
				return new Promise(later => setTimeout(later, 300)).then(() => bytes);
			};
		});
		await savlift.reopen();
		const other = withbyte(saves.sample, 100, saves.sample[100] ^ 0xFF);
		await savlift.choose(
			saves.file('first.sav', saves.sample),
			saves.file('second.sav', saves.sample.subarray(0, 60000)),
			saves.file('third.sav', other));
		const r = await savlift.outcome(3);
		expect(r.map(x => x.name)).toEqual(['first.sav', 'second.sav', 'third.sav']);
		expect(r.map(x => x.said)).toEqual([
			converted, report('efread: read 0 items (expected 1) of size 112'), converted]);
		expect(r.map(x => x.links)).toEqual([1, 0, 1]);
		expect(r.map(x => x.download)).toEqual(['first.sav', null, 'third.sav']);
		await expectsave(savlift, r[0].link, 'first.sav', saves.native(saves.sample));
		await expectsave(savlift, r[2].link, 'third.sav', saves.native(other));

		await page.setViewportSize({width: 800, height: 600});
		const shot = info.outputPath('savlift-page.png');
		await page.screenshot({path: shot, fullPage: true});
		if (process.env.SAVLIFT_SCREENSHOT && origin === 'file')
			fs.copyFileSync(shot, process.env.SAVLIFT_SCREENSHOT);
	});

	// Made to fail once, for the first file, by an init script given
	// the message: that file gets the message, and the files after it,
	// in the same choice and in a later one, still convert.
	const troubles = [
		{what: 'the tool cannot start for (no memory, as on a phone)',
			message: 'WebAssembly.Memory(): could not allocate memory',
			init: message => {
				const instantiate = WebAssembly.instantiate;
				let first = true;
				WebAssembly.instantiate = function (...args) {
					if (!first)
						return instantiate.apply(this, args);
					first = false;
					return Promise.reject(new RangeError(message));
				};
			}},
		{what: 'whose conversion cannot be offered',
			message: "Failed to execute 'createObjectURL' on 'URL': out of memory",
			init: message => {
				const make = URL.createObjectURL;
				let first = true;
				URL.createObjectURL = blob => {
					if (!first)
						return make(blob);
					first = false;
					throw new TypeError(message);
				};
			}},
	];
	for (const c of troubles)
		test(`a file ${c.what} gets a message, and the files after it still convert`, async ({savlift, saves, page}) => {
			await page.addInitScript(c.init, c.message);
			await savlift.reopen();
			await savlift.choose(
				saves.file('first.sav', saves.sample),
				saves.file('second.sav', saves.sample));
			await savlift.outcome(2);
			await savlift.choose(saves.file('third.sav', saves.sample));
			const r = await savlift.outcome(3);
			// The newest choice first. The browser's own message tells a
			// player nothing.
			expect(r.map(x => [x.name, x.said, x.links, x.download])).toEqual([
				['third.sav', converted, 1, 'third.sav'],
				['first.sav', null, 0, null],
				['second.sav', converted, 1, 'second.sav']]);
			await expectsave(savlift, r[2].link, 'second.sav', saves.native(saves.sample));
			await expectsave(savlift, r[0].link, 'third.sav', saves.native(saves.sample));
			expect(r[1].plain).toBe('The converter stopped in this browser: reload the page and try again.');
			expect(r[1].state).toBe('Not converted');
			await expect(page.locator('#problem')).toBeHidden();
		});

	test('a file whose failure cannot be shown is named at the top, and the files after it still convert', async ({savlift, saves, page}) => {
		// The page can make no entry for the first file: neither its
		// result nor its failure.
		const message = 'out of memory';
		await page.addInitScript(message => {
			const make = document.createElement;
			let refusals = 2;
			document.createElement = function (name, ...rest) {
				if (name === 'li' && refusals > 0) {
					refusals--;
					throw new RangeError(message);
				}
				return make.call(this, name, ...rest);
			};
		}, message);
		await savlift.reopen();
		await savlift.choose(
			saves.file('first.sav', saves.sample),
			saves.file('second.sav', saves.sample));
		const r = await savlift.outcome(1);
		expect(r.map(x => [x.name, x.said, x.links, x.download])).toEqual([['second.sav', converted, 1, 'second.sav']]);
		await expect(page.locator('#problem')).toBeVisible();
		await expect(page.locator('#problem')).toHaveText(`first.sav could not be converted here: ${message}`);
		await expectsave(savlift, r[0].link, 'second.sav', saves.native(saves.sample));
	});

	test('dropped files are converted in the order dropped', async ({savlift, saves, page}) => {
		const files = [['b.sav', saves.sample], ['a.sav', saves.sample.subarray(0, 7)]];
		const dropped = await page.evaluateHandle(list => {
			const dt = new DataTransfer();
			for (const [name, bytes] of list)
				dt.items.add(new File([new Uint8Array(bytes)], name));
			return dt;
		}, files.map(([name, bytes]) => [name, [...bytes]]));
		// A browser opens a dropped file in place of the page unless the
		// page cancels both the dragover before the drop and the drop.
		const cancelled = await page.evaluate(dt => ['dragover', 'drop'].map(type =>
			!document.body.dispatchEvent(new DragEvent(type, {dataTransfer: dt, bubbles: true, cancelable: true}))),
		dropped);
		expect(cancelled, 'dragover and drop cancelled').toEqual([true, true]);
		const r = await savlift.outcome(2);
		expect(r.map(x => [x.name, x.said, x.links, x.download])).toEqual([
			['b.sav', converted, 1, 'b.sav'],
			['a.sav', report('efread: read 0 items (expected 1) of size 8'), 0, null]]);
		await expectsave(savlift, r[0].link, 'b.sav', saves.native(saves.sample));
	});

	const names = [
		{what: 'a typographic apostrophe', name: 'Player’s.sav'},
		{what: 'Cyrillic', name: 'Дмитрий.sav'},
		{what: 'spaces and a percent sign', name: 'my save 100%.sav'},
		// Offered under exactly its name; Chromium saves it with _ for
		// each character that Windows refuses in a file name.
		{what: 'markup and an entity', name: '<b>x<b>&amp;.sav', saved: '_b_x_b_&amp;.sav'},
	];
	for (const c of names)
		test(`a name with ${c.what} is kept by its download`, async ({savlift, saves}) => {
			await savlift.choose(saves.file(c.name, saves.sample));
			const [r] = await savlift.outcome(1);
			expect(r.name).toBe(c.name);
			expect(r.said).toBe(converted);
			expect(r.download).toBe(c.name);
			await expectsave(savlift, r.link, c.saved ?? c.name, saves.native(saves.sample));
		});
});

test.describe('the page', () => {
	test('asks for nothing but itself, before or after it has loaded', async ({savlift, saves, origin, page}) => {
		await page.waitForLoadState('networkidle');
		await savlift.choose(saves.file('sample.sav', saves.sample));
		const [r] = await savlift.outcome(1);
		await savlift.download(r.link);
		// Anything late, from a timer say, has its chance to show up.
		await page.waitForTimeout(1000);
		expect(savlift.requests).toEqual([savlift.url]);
		expect(savlift.serverlog()).toEqual(origin === 'http' ? ['GET /savlift.html'] : []);
	});

	test('can be used by keyboard alone', async ({savlift, saves, page}) => {
		await page.keyboard.press('Tab');
		expect(await page.evaluate(() => document.activeElement.id)).toBe('files');
		// The browser intercepts the chooser only once it has heard of the
		// listener: one round trip to the page before the key.
		const choosing = page.waitForEvent('filechooser');
		await page.evaluate(() => true);
		await page.keyboard.press('Space');
		const chooser = await choosing;
		expect(chooser.isMultiple()).toBe(true);
		await chooser.setFiles(saves.file('sample.sav', saves.sample));
		const [r] = await savlift.outcome(1);
		// Past the folder chooser and "Clear results", to the download.
		await page.keyboard.press('Tab');
		expect(await page.evaluate(() => document.activeElement.id)).toBe('pickfolder');
		await page.keyboard.press('Tab');
		expect(await page.evaluate(() => document.activeElement.id)).toBe('clear');
		await page.keyboard.press('Tab');
		await expect(r.link).toBeFocused();
		const [file] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
		expect(file.suggestedFilename()).toBe('sample.sav');
	});

	test('says what it is, what it does with files, and its version', async ({savlift, page}) => {
		const chooser = page.getByLabel('Choose save files of layout 4.83');
		await expect(chooser).toBeVisible();
		// getByLabel finds the input through a hidden label too.
		await expect(page.locator('label[for=files]')).toBeVisible();
		await expect(chooser).toHaveAttribute('type', 'file');
		await expect(chooser).toHaveAttribute('multiple', '');
		// Announced once, by the status line.
		await expect(page.locator('#status')).toHaveAttribute('role', 'status');
		expect(await page.locator('[aria-live]').count(), 'live regions').toBe(0);
		await expect(page.locator('.privacy')).toHaveText(
			'Your files are converted on this computer, inside this page: nothing is sent anywhere, and the original files are not changed.');
		await expect(page.locator('h1')).toHaveText(`savlift ${version}`);
		await expect(page).toHaveTitle(new RegExp(`^savlift ${version.replace(/\./g, '\\.')}:`));
		await expect(page.locator('meta[name=viewport]')).toHaveAttribute('content', /width=device-width/);

		const csp = await page.locator('meta[http-equiv=Content-Security-Policy]').getAttribute('content');
		const rules = Object.fromEntries(csp.split(';').map(r => r.trim().split(/\s+/)).map(([k, ...v]) => [k, v]));
		expect(rules['default-src']).toEqual(["'none'"]);
		expect(rules['connect-src']).toEqual(["'none'"]);
		expect(rules['script-src']).toEqual([expect.stringMatching(/^'sha256-/), "'wasm-unsafe-eval'"]);
		expect(rules['style-src']).toEqual([expect.stringMatching(/^'sha256-/)]);
		expect(rules['img-src']).toEqual(['data:']);
	});
});

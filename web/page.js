// The page around the tool: each chosen file goes to a run of savlift
// itself (the C++ program, compiled to WebAssembly) in a file system of
// its own in memory, and the page shows what the tool said and offers
// what it wrote. Nothing here converts anything.
//
// Set before this script: createSavlift, the module factory, savliftWasm,
// the module in base64, and fflate, the zip library.
(() => {
	'use strict';

	// The tool reads no further than a whole layout 4.83 file and one
	// byte more (which tells it that the input is too long), so a huge
	// file chosen by mistake costs no more than a save.
	const readlimit = 90057;

	const chooser = document.getElementById('files');
	const folder = document.getElementById('folder');
	const summary = document.getElementById('summary');
	const all = document.getElementById('all');
	const results = document.getElementById('results');
	const problem = document.getElementById('problem');
	const status = document.getElementById('status');
	const cannot = document.getElementById('cannot');
	const clear = document.getElementById('clear');

	const utf8 = new TextDecoder();

	// Controls that reorder text (U+202E turns "\u202Evas.exe" into what
	// reads as "exe.sav"): shown as a visible mark wherever a name is
	// shown, and made _ in the name a download is saved under (as
	// Chromium itself does), so that no name can pass for another.
	const bidi = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
	const marked = text => text.replace(bidi, c =>
		`⟨U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}⟩`);
	const savedas = name => name.replace(bidi, '_');

	// A name in its own <bdi>, so that its direction leaves the text
	// around it alone.
	function named(text) {
		const b = document.createElement('bdi');
		b.textContent = marked(text);
		return b;
	}

	// Known once the page has started: the plain line under a report.
	let plainline = null;

	// Every download URL still offered, for "Clear results".
	const offered = new Set();

	// What each result in the list holds: its path, the choice or drop it
	// came from, its name in the zip, what the tool wrote, its URL.
	const records = new Map();
	let zipurl = null;

	function withdraw(url) {
		URL.revokeObjectURL(url);
		offered.delete(url);
	}

	// The sum of the list, and "Download all" once there is more than one
	// file to download.
	function tally() {
		let done = 0;
		for (const r of records.values())
			if (r.bytes !== null)
				done++;
		summary.textContent = `${done} converted, ${records.size - done} not converted`;
		summary.hidden = records.size === 0;
		all.hidden = done < 2;
		clear.hidden = records.size === 0;
	}

	// A file's path as the results and the zip show it: from its folder
	// down, with no way up or out of it (no "..", no root, no drive).
	function clean(path, name) {
		const parts = path.split(/[/\\]/).filter(p => p !== '' && p !== '.' && p !== '..');
		return parts.length > 0 ? parts.join('/') : name;
	}

	// What one choice or drop takes: each file with its path. Two files of
	// one path in it (loose files from two folders) are both kept, the
	// second under a folder 2/ (then 3/…) that keeps it apart in the zip.
	function batch(list) {
		const seen = new Map();
		const names = new Set();
		const mine = {};
		return list.map(x => {
			const key = clean(x.path, x.file?.name ?? x.name);
			let n = seen.get(key) ?? 0;
			let shown;
			do {
				n++;
				shown = n === 1 ? key : `${n}/${key}`;
			} while (names.has(shown));
			seen.set(key, n);
			names.add(shown);
			return {...x, key, shown, batch: mine};
		});
	}

	function show(item, said, converted, failed) {
		const name = item.shown;
		const li = document.createElement('li');
		li.className = failed ? 'failed' : 'done';
		const state = document.createElement('p');
		state.className = 'state';
		state.textContent = failed ? 'Not converted' : 'Converted';
		const title = document.createElement('p');
		title.className = 'name';
		title.append(named(name));
		const words = document.createElement('pre');
		// The tool's own words; only the final line end is left to the
		// layout.
		words.textContent = marked(said.replace(/\n$/, ''));
		li.append(state, title, words);
		if (failed && plainline !== null) {
			const plain = document.createElement('p');
			plain.className = 'plain';
			plain.textContent = plainline(said);
			li.append(plain);
		}
		if (converted !== null) {
			// Without this type some browsers save the file with .txt added.
			const blob = new Blob([converted], {type: 'application/octet-stream'});
			const a = document.createElement('a');
			a.href = URL.createObjectURL(blob);
			offered.add(a.href);
			// The program that reads saves finds them by name.
			a.download = savedas(item.file.name);
			a.append('Download ', named(name));
			li.append(a);
		}
		// A later choice of a path already listed replaces what it
		// showed, in its place.
		const earlier = [...records].filter(([, r]) => r.key === item.key && r.batch !== item.batch);
		if (earlier.length > 0) {
			const again = document.createElement('p');
			again.className = 'replaces';
			again.textContent = 'Replaces the earlier result for this path.';
			li.insertBefore(again, li.querySelector('a'));
			earlier[0][0].replaceWith(li);
			for (const [old, r] of earlier) {
				old.remove();
				records.delete(old);
				if (r.url !== null)
					withdraw(r.url);
			}
		} else {
			results.append(li);
		}
		records.set(li, {
			key: item.key,
			batch: item.batch,
			zipname: savedas(name),
			bytes: converted,
			url: converted === null ? null : li.querySelector('a').href,
		});
		tally();
		return li;
	}

	// The page's own words for a file the tool could not be run on.
	function unconverted(item, e) {
		show(item, `This file could not be converted here: ${e.message || e}`, null, true);
	}

	// For a failure that even a file's own report could not show.
	function trouble(item, e) {
		problem.textContent = `${marked(item.shown)} could not be converted here: ${e.message || e}`;
		problem.hidden = false;
	}

	// One file after another, in the order given, also across choices made
	// while earlier files are still being converted. No failure may stop
	// the files after it, nor the queue for later choices. Between files
	// the page yields, so that each result shows as it is done.
	//
	// What is taken: a list, or the promise of one (the files of a dropped
	// folder, still being read), of {path, file}, or {path, name, error}
	// for what could not be read.
	let queue = Promise.resolve();
	let waiting = 0;
	function take(listing, since) {
		waiting++;
		queue = queue.then(async () => {
			let list = [];
			try {
				list = batch(await listing);
			} catch (e) {
				try {
					trouble({shown: 'The dropped files'}, e);
				} catch {
					// Nothing more can be shown for them.
				}
			}
			for (let i = 0; i < list.length; i++) {
				const item = list[i];
				try {
					// Set before the read, which is asynchronous: it
					// paints while the file is read.
					status.textContent = `Converting ${marked(item.shown)}…`;
					if (item.error)
						unconverted(item, item.error);
					else
						await (await started)(item, since);
				} catch (e) {
					try {
						trouble(item, e);
					} catch {
						// Nothing more can be shown for this file.
					}
				}
				if (i + 1 < list.length || waiting > 1)
					await new Promise(next => setTimeout(next));
			}
			if (--waiting === 0)
				status.textContent = '';
		});
	}

	// Paths in the order of their folders, then names, as a file manager
	// lists them.
	const order = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
	function bypath(a, b) {
		const x = a.path.split('/');
		const y = b.path.split('/');
		for (let i = 0; i < Math.min(x.length, y.length); i++)
			if (x[i] !== y[i])
				return order(x[i], y[i]);
		return x.length - y.length;
	}

	// Every file inside what was dropped, at any depth: each dropped item
	// as {entry, handle, file}, whatever of those the browser gave. Each
	// folder is read until it gives nothing more (Chromium gives at most
	// 100 entries at a time). A page opened from disk has an origin that
	// Chromium's entries cannot name, and refuses to read them: there the
	// item's file, and for a folder its handle, are read instead.
	async function collect(dropped) {
		const list = [];
		const failed = (path, name, e) => list.push({path, name, error: e});
		const fromentry = entry => new Promise((ok, no) => entry.file(ok, no));
		async function entries(dir) {
			const reader = dir.createReader();
			const inside = [];
			for (;;) {
				const some = await new Promise((ok, no) => reader.readEntries(ok, no));
				if (some.length === 0)
					return inside.sort((a, b) => order(a.name, b.name));
				inside.push(...some);
			}
		}
		async function walk(entry) {
			if (entry.isFile) {
				try {
					list.push({path: entry.fullPath, file: await fromentry(entry)});
				} catch (e) {
					failed(entry.fullPath, entry.name, e);
				}
				return;
			}
			let inside;
			try {
				inside = await entries(entry);
			} catch (e) {
				failed(entry.fullPath, entry.name, e);
				return;
			}
			for (const x of inside)
				await walk(x);
		}
		async function walkhandle(handle, path) {
			if (handle.kind === 'file') {
				try {
					list.push({path, file: await handle.getFile()});
				} catch (e) {
					failed(path, handle.name, e);
				}
				return;
			}
			const inside = [];
			try {
				for await (const x of handle.values())
					inside.push(x);
			} catch (e) {
				failed(path, handle.name, e);
				return;
			}
			inside.sort((a, b) => order(a.name, b.name));
			for (const x of inside)
				await walkhandle(x, `${path}/${x.name}`);
		}
		for (const {entry, handle, file} of dropped) {
			if (!entry) {
				list.push({path: file.name, file});
				continue;
			}
			if (entry.isFile) {
				try {
					list.push({path: entry.fullPath, file: await fromentry(entry)});
				} catch (e) {
					if (file)
						list.push({path: entry.fullPath, file});
					else
						failed(entry.fullPath, entry.name, e);
				}
				continue;
			}
			let inside;
			try {
				inside = await entries(entry);
			} catch (e) {
				const h = handle && await handle.catch(() => null);
				if (h)
					await walkhandle(h, entry.fullPath);
				else
					failed(entry.fullPath, entry.name, e);
				continue;
			}
			for (const x of inside)
				await walk(x);
		}
		return list;
	}

	// Listeners first: nothing below may keep them from being added.
	chooser.addEventListener('change', () => {
		const since = performance.now();
		take(Array.from(chooser.files, file => ({path: file.name, file})), since);
		// Choosing the same file again is a new choice.
		chooser.value = '';
	});
	folder.addEventListener('change', () => {
		const since = performance.now();
		take(Array.from(folder.files, file => ({path: file.webkitRelativePath || file.name, file})).sort(bypath), since);
		folder.value = '';
	});

	document.addEventListener('dragover', e => {
		e.preventDefault();
		e.dataTransfer.dropEffect = 'copy';
		document.body.classList.add('dragging');
	});
	document.addEventListener('dragleave', e => {
		if (e.relatedTarget === null)
			document.body.classList.remove('dragging');
	});
	document.addEventListener('drop', e => {
		e.preventDefault();
		document.body.classList.remove('dragging');
		const since = performance.now();
		// A folder's entries can only be had while the drop is handled:
		// taken now, read afterwards.
		const dropped = [];
		for (const item of e.dataTransfer.items ?? []) {
			if (item.kind !== 'file')
				continue;
			const entry = item.webkitGetAsEntry?.() ?? null;
			const file = item.getAsFile();
			// Asked for now, used only where the entry cannot be read.
			const handle = entry?.isDirectory && item.getAsFileSystemHandle ?
				item.getAsFileSystemHandle().catch(() => null) : null;
			if (entry || file)
				dropped.push({entry, handle, file});
		}
		take(dropped.length > 0 ? collect(dropped) :
			Array.from(e.dataTransfer.files, file => ({path: file.name, file})), since);
	});

	// One zip of every converted file in the list, under its path; made
	// when asked for, with the synchronous zipSync (the asynchronous one
	// starts Workers from blob: URLs, which the page's policy forbids).
	all.addEventListener('click', () => {
		const files = Object.create(null);
		const used = new Set();
		for (const li of results.children) {
			const r = records.get(li);
			if (!r || r.bytes === null)
				continue;
			let name = r.zipname;
			for (let n = 2; used.has(name); n++)
				name = `${n}/${r.zipname}`;
			used.add(name);
			files[name] = r.bytes;
		}
		const zip = fflate.zipSync(files);
		if (zipurl !== null)
			withdraw(zipurl);
		zipurl = URL.createObjectURL(new Blob([zip], {type: 'application/zip'}));
		offered.add(zipurl);
		const a = document.createElement('a');
		a.href = zipurl;
		a.download = 'converted-4.873.zip';
		a.hidden = true;
		document.body.append(a);
		a.click();
		a.remove();
	});

	clear.addEventListener('click', () => {
		for (const url of offered)
			URL.revokeObjectURL(url);
		offered.clear();
		zipurl = null;
		records.clear();
		results.replaceChildren();
		tally();
		chooser.focus();
	});

	function frombase64(text) {
		const s = atob(text);
		const b = new Uint8Array(s.length);
		for (let i = 0; i < s.length; i++)
			b[i] = s.charCodeAt(i);
		return b;
	}

	// An instance of the compiled module. The factory's promise never
	// settles if instantiation fails (no memory for it, say): that
	// failure rejects instead.
	function instance(module, options) {
		let refuse;
		const refused = new Promise((_, reject) => {
			refuse = reject;
		});
		return Promise.race([refused, createSavlift({
			...options,
			instantiateWasm(imports, done) {
				WebAssembly.instantiate(module, imports).then(
					instance => done(instance, module)).catch(refuse);
				return {};
			},
		})]);
	}

	// One run of the tool: `savlift NAME /out/NAME` in the folder /in that
	// holds the input, so that its reports name the file as the user
	// knows it. The tool's two streams are caught byte for byte. The tool
	// is one-shot (it ends by exiting), so every file gets a fresh
	// instance.
	async function runtool(module, name, bytes) {
		const out = [];
		const err = [];
		const tool = await instance(module, {
			preRun: [m => m.FS.init(null, c => out.push(c), c => err.push(c))],
		});
		const fs = tool.FS;
		fs.mkdir('/in');
		fs.mkdir('/out');
		fs.writeFile(`/in/${name}`, bytes);
		fs.chdir('/in');
		const status = tool.callMain([name, `/out/${name}`]);
		let converted = null;
		if (status === 0)
			converted = fs.readFile(`/out/${name}`);
		return {
			status,
			said: utf8.decode(new Uint8Array(out)) + utf8.decode(new Uint8Array(err)),
			converted,
		};
	}

	// The message for a browser that cannot run the page, at once.
	function cannotrun() {
		status.textContent = '';
		cannot.classList.add('now');
	}

	// Compiled once per page load; a browser without WebAssembly (or one
	// that refuses it) throws here, which only ends in the message.
	let compiled;
	try {
		compiled = WebAssembly.compile(frombase64(savliftWasm));
	} catch (e) {
		compiled = Promise.reject(e);
	}
	// What converts a file, once the module is there; files taken before
	// that wait for it.
	const started = compiled.then(module => {
		// An instance that never runs the tool, for the plain lines: made
		// at once, from the module at hand.
		const lines = createSavlift({
			instantiateWasm(imports, done) {
				done(new WebAssembly.Instance(module, imports), module);
				return {};
			},
		});
		return lines.then(l => {
			plainline = report => l.ccall('savlift_plainline', 'string', ['string'], [report]);
			return module;
		});
	}).then(module => async (item, since) => {
		const file = item.file;
		let result;
		try {
			const bytes = new Uint8Array(await file.slice(0, readlimit).arrayBuffer());
			result = await runtool(module, file.name, bytes);
		} catch (e) {
			// Not the tool's words: the browser could not read the file
			// (a folder, say) or the tool could not start.
			unconverted(item, e);
			return;
		}
		try {
			// show() adds its entry last, so one that fails adds none.
			const li = show(item, result.said, result.converted, result.status !== 0);
			li.dataset.ms = (performance.now() - since).toFixed(1);
		} catch (e) {
			// What it wrote could not be offered.
			unconverted(item, e);
		}
	});
	started.then(() => {
		cannot.remove();
		status.textContent = '';
		// Ready: the module compiled, its plain lines at hand, the
		// controls live.
		document.documentElement.dataset.ready = 'true';
	}, cannotrun);
})();

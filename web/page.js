// The page around the tool: each chosen file goes to a run of savlift
// itself (the C++ program, compiled to WebAssembly) in a file system of
// its own in memory, and the page shows what the tool said and offers
// what it wrote. Nothing here converts anything.
//
// Set before this script: createSavlift, the module factory, savliftWasm,
// the module in base64, and fflate, the zip library; and in its scope, the
// rules on names and paths of names.js.
(() => {
	'use strict';

	// The tool reads no further than a whole layout 4.83 file and one
	// byte more (which tells it that the input is too long), so a huge
	// file chosen by mistake costs no more than a save.
	const readlimit = 90057;

	const chooser = document.getElementById('files');
	const folder = document.getElementById('folder');
	const pickfolder = document.getElementById('pickfolder');
	const outcome = document.getElementById('outcome');
	const summary = document.getElementById('summary');
	const where = document.getElementById('where');
	const skippedlist = document.getElementById('skipped');
	const all = document.getElementById('all');
	const results = document.getElementById('results');
	const problem = document.getElementById('problem');
	const status = document.getElementById('status');
	const cannot = document.getElementById('cannot');
	const clear = document.getElementById('clear');

	const utf8 = new TextDecoder();

	// The page's own lines, for what the tool never got to say.
	const unreadableline = 'The browser could not read this file: it may have changed after you chose it. Close the game, then choose the file again.';
	const stoppedline = 'The converter stopped in this browser: reload the page and try again.';
	const samenameline = 'Another file here has the same name: use Download all, which keeps them apart.';
	const statenames = {done: 'Converted', already: 'Already converted', failed: 'Not converted'};

	// A name in its own <bdi>, so that its direction leaves the text
	// around it alone.
	function named(text) {
		const b = document.createElement('bdi');
		b.textContent = marked(text);
		return b;
	}

	// The counts of a list as the summary and the status line say them,
	// leaving out what is none.
	function counted({done = 0, already = 0, failed = 0, skipped = 0}) {
		const parts = [];
		if (done > 0)
			parts.push(`${done} converted`);
		if (already > 0)
			parts.push(`${already} already converted`);
		if (failed > 0)
			parts.push(`${failed} not converted`);
		if (skipped > 0)
			parts.push(skipped === 1 ? '1 other file skipped' : `${skipped} other files skipped`);
		return parts.join(', ');
	}

	// Known once the page has started: the module's answers on a file
	// and its report (pagelines.cpp).
	let judge = null;

	// Every download URL still offered, for "Clear results".
	const offered = new Set();

	// What each result in the list holds: its path, the choice or drop it
	// came from, when it was given, its state, the path it shows (which
	// names it in the zip), its name as a download, what the tool wrote,
	// its URL.
	const records = new Map();
	// The skipped files, by path: what the list shows of each.
	const skipped = new Map();
	let zipurl = null;
	// Files in the order given, over every choice and drop.
	let given = 0;

	function withdraw(url) {
		URL.revokeObjectURL(url);
		offered.delete(url);
	}

	// The sum of the list above it, "Download all" once there is more
	// than one file to download, and the list of skipped files.
	function tally() {
		const n = {done: 0, already: 0, failed: 0, skipped: skipped.size};
		for (const r of records.values())
			n[r.state]++;
		summary.textContent = counted(n);
		outcome.hidden = records.size === 0 && skipped.size === 0;
		all.hidden = n.done < 2;
		where.hidden = n.done === 0;
		skippedlist.hidden = skipped.size === 0;
		skippedlist.querySelector('summary').textContent = skipped.size === 1 ?
			'1 other file skipped: not a 4.83 or 4.873 save' :
			`${skipped.size} other files skipped: not 4.83 or 4.873 saves`;
		skippedlist.querySelector('ul').replaceChildren(...Array.from(skipped.values(), shown => {
			const li = document.createElement('li');
			li.append(named(shown));
			return li;
		}));
		// Downloads of one name end up as "name (1)" beside each other,
		// which the game does not find: each of them says so.
		const byname = new Map();
		for (const r of records.values())
			if (r.bytes !== null)
				byname.set(r.download, (byname.get(r.download) ?? 0) + 1);
		for (const [li, r] of records) {
			const same = r.bytes !== null && byname.get(r.download) > 1;
			const line = li.querySelector('.samename');
			if (same && !line) {
				const p = document.createElement('p');
				p.className = 'samename';
				p.textContent = samenameline;
				li.querySelector('a').before(p);
			} else if (!same && line) {
				line.remove();
			}
		}
	}

	// What one choice or drop takes: each file with its path, and the
	// path it shows, kept apart from the others of the choice.
	function batch(list) {
		// The choice's own: its last result in the list, and the state of
		// each of its files.
		const mine = {last: null, states: []};
		const keys = list.map(x => clean(x.path, x.file?.name ?? x.name));
		const shown = apart(keys);
		return list.map((x, i) => ({...x, key: keys[i], shown: shown[i], batch: mine, given: given++}));
	}

	// What an earlier choice showed for this path goes: a later choice of
	// it replaces it. Says whether a result went.
	function forget(item) {
		skipped.delete(item.key);
		let went = false;
		for (const [li, r] of [...records]) {
			if (r.key !== item.key || r.batch === item.batch)
				continue;
			li.remove();
			records.delete(li);
			if (r.url !== null)
				withdraw(r.url);
			went = true;
		}
		return went;
	}

	// A result: its state, its name, its plain line, what the tool said
	// (null when it never ran), and the download of what it wrote. The
	// newest choice's results stand first, each choice's in the order
	// given.
	function show(item, {state, line, said, converted}) {
		const name = item.shown;
		const li = document.createElement('li');
		li.className = state;
		const head = document.createElement('p');
		head.className = 'state';
		head.textContent = statenames[state];
		const title = document.createElement('p');
		title.className = 'name';
		title.append(named(name));
		li.append(head, title);
		if (line !== null) {
			const plain = document.createElement('p');
			plain.className = 'plain';
			plain.textContent = line;
			li.append(plain);
		}
		if (said !== null) {
			const label = document.createElement('p');
			label.className = 'said';
			label.textContent = 'What savlift said';
			const words = document.createElement('pre');
			// The tool's own words; only the final line end is left to the
			// layout.
			words.textContent = marked(said.replace(/\n$/, ''));
			li.append(label, words);
		}
		let url = null;
		if (converted !== null) {
			// Without this type some browsers save the file with .txt added.
			const blob = new Blob([converted], {type: 'application/octet-stream'});
			const a = document.createElement('a');
			url = a.href = URL.createObjectURL(blob);
			offered.add(url);
			a.download = savedas(item.file.name);
			a.append('Download ', named(name));
			li.append(a);
		}
		if (forget(item)) {
			const again = document.createElement('p');
			again.className = 'replaces';
			again.textContent = 'Replaces the earlier result for this path.';
			li.insertBefore(again, li.querySelector('a'));
		}
		const first = item.batch.last === null;
		if (first)
			results.prepend(li);
		else
			item.batch.last.after(li);
		item.batch.last = li;
		records.set(li, {
			key: item.key,
			batch: item.batch,
			given: item.given,
			state,
			shown: name,
			download: converted === null ? null : downloadkey(item.file.name),
			bytes: converted,
			url,
		});
		item.batch.states.push(state);
		tally();
		if (first)
			li.scrollIntoView({block: 'nearest'});
		return li;
	}

	// One of a folder's other files: counted and listed, no result.
	function skip(item) {
		forget(item);
		skipped.set(item.key, item.shown);
		item.batch.states.push('skipped');
		tally();
	}

	// What the status line says once a choice is done.
	function done(list) {
		const states = list[0]?.batch.states ?? [];
		if (states.length === 0)
			return '';
		const name = marked(list[0].shown);
		if (list.length === 1 && states[0] === 'done')
			return `${name} converted: download it below.`;
		if (list.length === 1 && states[0] === 'already')
			return `${name} is in layout 4.873 already: nothing to do.`;
		if (list.length === 1 && states[0] === 'failed')
			return `${name} could not be converted: see below.`;
		const n = {};
		for (const s of states)
			n[s] = (n[s] ?? 0) + 1;
		return `${list.length === 1 ? '1 file' : `${list.length} files`} done. ${counted(n)}`;
	}

	// A file the tool never got to: its one line says why.
	function unconverted(item, line) {
		show(item, {state: 'failed', line, said: null, converted: null});
	}

	// For a failure that even a file's own result could not show.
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
	// folder, still being read), of {path, file, size, folder}, or {path,
	// name, error, folder} for what could not be read; size is the file's
	// when it was chosen, and folder whether it came from inside a folder.
	let queue = Promise.resolve();
	let waiting = 0;
	function take(listing, since) {
		waiting++;
		queue = queue.then(async () => {
			outcome.setAttribute('aria-busy', 'true');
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
					if (item.folder && skips({name: item.file?.name ?? item.name}))
						skip(item);
					else if (item.error)
						unconverted(item, unreadableline);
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
			status.textContent = done(list);
			if (--waiting === 0)
				outcome.removeAttribute('aria-busy');
		});
	}

	// Every file inside what was dropped, at any depth: each dropped item
	// as {entry, handle, file}, whatever of those the browser gave. Each
	// folder is read until it gives nothing more (Chromium gives at most
	// 100 entries at a time). A page opened from disk has an origin that
	// Chromium's entries cannot name, and refuses to read them: there the
	// item's file, and for a folder its handle, are read instead.
	async function collect(dropped) {
		const list = [];
		const failed = (path, name, e, folder = true) => list.push({path, name, error: e, folder});
		const found = (path, file, folder = true) => list.push({path, file, size: file.size, folder});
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
					found(entry.fullPath, await fromentry(entry));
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
					found(path, await handle.getFile());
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
				found(file.name, file, false);
				continue;
			}
			if (entry.isFile) {
				try {
					found(entry.fullPath, await fromentry(entry), false);
				} catch (e) {
					if (file)
						found(entry.fullPath, file, false);
					else
						failed(entry.fullPath, entry.name, e, false);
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
		take(Array.from(chooser.files, file => ({path: file.name, file, size: file.size, folder: false})), since);
		// Choosing the same file again is a new choice.
		chooser.value = '';
	});
	folder.addEventListener('change', () => {
		const since = performance.now();
		take(Array.from(folder.files, file =>
			({path: file.webkitRelativePath || file.name, file, size: file.size, folder: true})).sort(bypath), since);
		folder.value = '';
	});
	// The one button for a folder: the browser's own chooser of it would
	// show a second "Choose File" beside the first.
	pickfolder.addEventListener('click', () => folder.click());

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
			Array.from(e.dataTransfer.files, file => ({path: file.name, file, size: file.size, folder: false})), since);
	});

	// One zip of every converted file in the list, under its path; made
	// when asked for, with the synchronous zipSync (the asynchronous one
	// starts Workers from blob: URLs, which the page's policy forbids).
	all.addEventListener('click', () => {
		const files = Object.create(null);
		// In the order the files were given, whatever the list shows first.
		const inorder = [...records.values()].filter(r => r.bytes !== null).sort((a, b) => a.given - b.given);
		const names = zipnames(inorder.map(r => r.shown));
		inorder.forEach((r, i) => {
			files[names[i]] = r.bytes;
		});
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
		skipped.clear();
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
		// An instance that never runs the tool, for the plain lines and
		// what a file shows of itself: made at once, from the module at
		// hand.
		const lines = createSavlift({
			instantiateWasm(imports, done) {
				done(new WebAssembly.Instance(module, imports), module);
				return {};
			},
		});
		return lines.then(l => {
			const file = ['number', 'array', 'number'];
			judge = {
				shape: (size, head) => l.ccall('savlift_shape', 'string', file, [size, head, head.length]),
				refused: report => l.ccall('savlift_refused', 'number', ['string'], [report]) === 1,
				already: (report, size, head) =>
					l.ccall('savlift_already', 'number', ['string', ...file], [report, size, head, head.length]) === 1,
				line: (report, size, head) =>
					l.ccall('savlift_line', 'string', ['string', ...file], [report, size, head, head.length]),
			};
			return module;
		});
	}).then(module => async (item, since) => {
		const file = item.file;
		let bytes;
		try {
			bytes = new Uint8Array(await file.slice(0, readlimit).arrayBuffer());
		} catch {
			// The browser's own words on it (a file rewritten since it was
			// chosen, say) tell a player nothing more.
			unconverted(item, unreadableline);
			return;
		}
		// Fewer bytes than the file had when chosen: it changed since.
		if (bytes.length < Math.min(item.size, readlimit)) {
			unconverted(item, unreadableline);
			return;
		}
		const size = item.size;
		const head = bytes.subarray(0, 8);
		const shape = judge.shape(size, head);
		if (item.folder && skips({name: file.name, size, shape})) {
			skip(item);
			return;
		}
		let result;
		try {
			result = await runtool(module, file.name, bytes);
		} catch {
			// The tool could not start.
			unconverted(item, stoppedline);
			return;
		}
		if (item.folder && skips({name: file.name, size, shape, refused: judge.refused(result.said)})) {
			skip(item);
			return;
		}
		const failed = result.status !== 0;
		const already = failed && judge.already(result.said, size, head);
		try {
			// show() adds its entry last, so one that fails adds none.
			const li = show(item, {
				state: !failed ? 'done' : already ? 'already' : 'failed',
				line: failed ? judge.line(result.said, size, head) : null,
				said: result.said,
				converted: result.converted,
			});
			li.dataset.ms = (performance.now() - since).toFixed(1);
		} catch {
			// What it wrote could not be offered.
			unconverted(item, stoppedline);
		}
	});
	started.then(() => {
		cannot.remove();
		status.textContent = '';
		for (const control of [chooser, folder, pickfolder])
			control.disabled = false;
		// Ready: the module compiled, its plain lines at hand, the
		// controls live.
		document.documentElement.dataset.ready = 'true';
	}, cannotrun);
})();

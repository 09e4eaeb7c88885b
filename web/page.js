// The page around the tool: each chosen file goes to a run of savlift
// itself (the C++ program, compiled to WebAssembly) in a file system of
// its own in memory, and the page shows what the tool said and offers
// what it wrote. Nothing here converts anything.
//
// Set before this script: createSavlift, the module factory, and
// savliftWasm, the module in base64.
(() => {
	'use strict';

	// The tool reads no further than a whole layout 4.83 file and one
	// byte more (which tells it that the input is too long), so a huge
	// file chosen by mistake costs no more than a save.
	const readlimit = 90057;

	const chooser = document.getElementById('files');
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

	function show(name, said, converted, failed) {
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
			a.download = savedas(name);
			a.append('Download ', named(name));
			li.append(a);
		}
		results.append(li);
		clear.hidden = false;
		return li;
	}

	// The page's own words for a file the tool could not be run on.
	function unconverted(name, e) {
		show(name, `This file could not be converted here: ${e.message || e}`, null, true);
	}

	// For a failure that even a file's own report could not show.
	function trouble(name, e) {
		problem.textContent = `${marked(name)} could not be converted here: ${e.message || e}`;
		problem.hidden = false;
	}

	// One file after another, in the order given, also across choices made
	// while earlier files are still being converted. No failure may stop
	// the files after it, nor the queue for later choices. Between files
	// the page yields, so that each result shows as it is done.
	let queue = Promise.resolve();
	let pending = 0;
	function take(files, since) {
		const list = Array.from(files);
		pending += list.length;
		queue = queue.then(async () => {
			for (const f of list) {
				try {
					// Set before the read, which is asynchronous: it
					// paints while the file is read.
					status.textContent = `Converting ${marked(f.name)}…`;
					await (await started)(f, since);
				} catch (e) {
					try {
						trouble(f.name, e);
					} catch {
						// Nothing more can be shown for this file.
					}
				}
				if (--pending === 0)
					status.textContent = '';
				else
					await new Promise(next => setTimeout(next));
			}
		});
	}

	// Listeners first: nothing below may keep them from being added.
	chooser.addEventListener('change', () => {
		const since = performance.now();
		take(chooser.files, since);
		// Choosing the same file again is a new choice.
		chooser.value = '';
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
		take(e.dataTransfer.files, performance.now());
	});

	clear.addEventListener('click', () => {
		for (const url of offered)
			URL.revokeObjectURL(url);
		offered.clear();
		results.replaceChildren();
		clear.hidden = true;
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
	}).then(module => async (file, since) => {
		let result;
		try {
			const bytes = new Uint8Array(await file.slice(0, readlimit).arrayBuffer());
			result = await runtool(module, file.name, bytes);
		} catch (e) {
			// Not the tool's words: the browser could not read the file
			// (a folder, say) or the tool could not start.
			unconverted(file.name, e);
			return;
		}
		try {
			// show() adds its entry last, so one that fails adds none.
			const li = show(file.name, result.said, result.converted, result.status !== 0);
			li.dataset.ms = (performance.now() - since).toFixed(1);
		} catch (e) {
			// What it wrote could not be offered.
			unconverted(file.name, e);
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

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

	function frombase64(text) {
		const s = atob(text);
		const b = new Uint8Array(s.length);
		for (let i = 0; i < s.length; i++)
			b[i] = s.charCodeAt(i);
		return b;
	}

	// Compiled once per page load. The tool is one-shot (it ends by
	// exiting), so every file gets a fresh instance of this module.
	const compiled = WebAssembly.compile(frombase64(savliftWasm));
	// Ready once the module is compiled; the controls are live by then,
	// since their listeners are added before this script ends.
	compiled.then(() => {
		document.documentElement.dataset.ready = 'true';
	}, e => {
		problem.textContent = `This browser cannot run savlift here: ${e.message}`;
		problem.hidden = false;
	});

	const utf8 = new TextDecoder();

	// One run of the tool: `savlift NAME /out/NAME` in the folder /in that
	// holds the input, so that its reports name the file as the user
	// knows it. The tool's two streams are caught byte for byte.
	async function runtool(name, bytes) {
		const module = await compiled;
		const out = [];
		const err = [];
		// The factory's promise never settles if instantiation fails (no
		// memory for it, say): that failure ends the run instead.
		let refuse;
		const refused = new Promise((_, reject) => {
			refuse = reject;
		});
		const tool = await Promise.race([refused, createSavlift({
			instantiateWasm(imports, done) {
				WebAssembly.instantiate(module, imports).then(
					instance => done(instance, module)).catch(refuse);
				return {};
			},
			preRun: [m => m.FS.init(null, c => out.push(c), c => err.push(c))],
		})]);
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

	function show(name, said, converted, failed) {
		const li = document.createElement('li');
		li.className = failed ? 'failed' : 'done';
		const title = document.createElement('p');
		title.className = 'name';
		title.textContent = name;
		const words = document.createElement('pre');
		// The tool's own words; only the final line end is left to the
		// layout.
		words.textContent = said.replace(/\n$/, '');
		li.append(title, words);
		if (converted !== null) {
			// Without this type some browsers save the file with .txt added.
			const blob = new Blob([converted], {type: 'application/octet-stream'});
			const a = document.createElement('a');
			a.href = URL.createObjectURL(blob);
			// The program that reads saves finds them by name.
			a.download = name;
			a.textContent = `Download ${name}`;
			li.append(a);
		}
		results.append(li);
		return li;
	}

	async function convert(file, since) {
		try {
			const bytes = new Uint8Array(await file.slice(0, readlimit).arrayBuffer());
			const result = await runtool(file.name, bytes);
			// show() adds its entry last, so one that fails adds none.
			const li = show(file.name, result.said, result.converted, result.status !== 0);
			li.dataset.ms = (performance.now() - since).toFixed(1);
		} catch (e) {
			// Not the tool's words: the browser could not read the file
			// (a folder, say), the tool could not start, or what it wrote
			// could not be offered.
			show(file.name, `This file could not be converted here: ${e.message || e}`, null, true);
		}
	}

	// For a failure that even a file's own report could not show.
	function trouble(name, e) {
		problem.textContent = `${name} could not be converted here: ${e.message || e}`;
		problem.hidden = false;
	}

	// One file after another, in the order given, also across choices made
	// while earlier files are still being converted. No failure may stop
	// the files after it, nor the queue for later choices.
	let queue = Promise.resolve();
	function take(files, since) {
		const list = Array.from(files);
		queue = queue.then(async () => {
			for (const f of list)
				await convert(f, since).catch(e => trouble(f.name, e));
		});
	}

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
})();

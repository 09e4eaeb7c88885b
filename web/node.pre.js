// savlift.js under Node, on the real file system: two things the runtime
// does differently from the system are set right before the tool starts.
//
// - It tells an open file's identity (fstat) by the name it was opened
//   under, and the three standard streams have none. Each gets the name
//   of the very file or pipe it is, so that the tool can still refuse its
//   own standard output or error as the output.
// - It reads and writes every opened file at an offset, which a pipe, a
//   FIFO or a terminal refuses. Those are read and written in order, as
//   the C library would.
Module['preRun'] = [function () {
	var nodefs = require('fs');
	FS.init();
	for (var fd = 0; fd < 3; fd++)
		FS.streams[fd].path = '/dev/fd/' + fd;
	var open = FS.open;
	FS.open = function () {
		var stream = open.apply(this, arguments);
		if (stream.nfd !== undefined && !nodefs.fstatSync(stream.nfd).isFile())
			stream.seekable = false;
		return stream;
	};
}];

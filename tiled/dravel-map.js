// dravel maps (.map) as one of Tiled's own formats: File > Open reads them, File > Save writes
// them.
//
// Both go through the dravel-map tool, so that a map opened or saved here is byte for byte the
// one `dravel-map convert` gives:
// - Open runs `dravel-map convert --layer-format=zstd --find-textures --check-findings=100 --
//   X.map SCRATCH.tmx`, which takes the images' folder as `dravel-map textures` finds it and
//   prints check's findings beside the conversion (one program to start), and reads the TMX
//   with Tiled's own reader, then gives the map the zlib layer format; check's findings go to
//   the Issues view;
// - Save writes the map with Tiled's own TMX writer and runs
//   `dravel-map convert -- SCRATCH.tmx X.map`, which replaces X.map only with a complete file.
// Each run of the tool is started by one sh kept for them all (the runner, below) and watched
// as it runs: its output is read up to kMaxOutput and its time limited (it is stopped beyond
// either), and a signal that ends it is named.
// SCRATCH.tmx is named after X (a map without a "name" property takes its file's name), in a
// folder of its own in the temporary folder, and removed with it afterwards.

(function () {
"use strict";

const kTool = "dravel-map";
// The name scripts/install-tiled-extension.sh gives this folder's link in Tiled's extensions.
const kLink = "dravel-map";

function environment(name) {
    const process = new Process();  // Reads the environment; starts nothing
    try {
        return process.getEnv(name);
    } finally {
        process.close();
    }
}

//-----------------------------------------------------------------------------
// Finding the tool
//-----------------------------------------------------------------------------

// The dravel-map to run: $DRAVEL_MAP, else build/dravel-map of the repository this extension's
// folder belongs to, else dravel-map on PATH. {path}, or {error} saying what to build or set.
function findTool() {
    const set = environment("DRAVEL_MAP");
    if (set) {
        return File.exists(set) ? {path: set}
                                : {error: "DRAVEL_MAP names " + set + ", which does not exist"};
    }
    const windows = tiled.platform === "windows";
    const program = kTool + (windows ? ".exe" : "");
    const repository = repositoryOfExtension();
    if (repository) {
        const built = FileInfo.joinPaths(repository, "build", program);
        if (File.exists(built))
            return {path: built};
    }
    for (const folder of (environment("PATH") || "").split(windows ? ";" : ":")) {
        const path = folder && FileInfo.joinPaths(folder, program);
        if (path && File.exists(path))
            return {path: path};
    }
    return {error: "the " + kTool + " tool is not built: build it (cmake -S . -B build && " +
                   "cmake --build build" +
                   (repository ? ", in " + repository : ", in the dravel repository") +
                   "), or set DRAVEL_MAP to its path"};
}

// The repository this extension's folder is linked from, or null.
function repositoryOfExtension() {
    const link = FileInfo.joinPaths(tiled.extensionsPath, kLink);
    const linked = File.exists(link) ? FileInfo.canonicalPath(link) : link;
    return linked !== link ? FileInfo.path(linked) : null;
}

//-----------------------------------------------------------------------------
// Running convert
//-----------------------------------------------------------------------------

// The temporary folder, found as Qt finds it (TMPDIR, else /tmp; TEMP or TMP on Windows); where
// there is none, the folder of Tiled's own settings. Made absolute: Tiled's TMX reader and
// writer take a relative path from elsewhere.
function temporaryFolder() {
    const windows = tiled.platform === "windows";
    for (const name of windows ? ["TEMP", "TMP"] : ["TMPDIR"]) {
        const folder = environment(name);
        if (folder && File.exists(folder))
            return FileInfo.isAbsolutePath(folder) ? folder : FileInfo.canonicalPath(folder);
    }
    if (!windows && File.exists("/tmp"))
        return "/tmp";
    return FileInfo.path(tiled.extensionsPath);
}

// A TMX file for Tiled's reader or writer, named after fileName's stem, in a new folder of the
// temporary folder, so that no other file of that name is touched; the folder also holds what
// the tool runs write (file(name)). done() removes them all.
function scratchFor(fileName) {
    const base = temporaryFolder();
    let folder;
    for (let attempt = 0; ; ++attempt) {
        folder = FileInfo.joinPaths(base, kTool + "-" + Date.now() + "-" +
                                              Math.floor(Math.random() * 1e9));
        if (!File.exists(folder) && File.makePath(folder))
            break;
        if (attempt === 8)
            throw new Error("cannot make a folder in the temporary folder " + base);
    }
    const path = FileInfo.joinPaths(folder, FileInfo.completeBaseName(fileName) + ".tmx");
    const files = [path];
    return {
        path: path,
        file(name) {
            const made = FileInfo.joinPaths(folder, name);
            files.push(made);
            return made;
        },
        done() {
            for (const file of files) {
                if (File.exists(file))
                    File.remove(file);
            }
            File.remove(folder);
        },
    };
}

// The most of each of a run's outputs (standard output, standard error) that is read, in
// characters; the rest is not looked at.
const kMaxOutput = 1 << 20;
// A tool that writes more than this to either is stopped. Far above kMaxOutput, so that a map
// of some 10^5 malformed lines, each a line of convert's, still opens.
const kStopOutput = 64 << 20;
// How long a run may take: 10 s, and 1 s more a megabyte of the file it reads. convert takes
// some 25 ms for a map of 10^6 tiles (11 MB).
function timeLimitMs(bytes) {
    return 10000 + bytes / 1000;
}
// On POSIX systems every run of the tool is started by one sh that the extension starts at its
// first run and keeps, the runner: a process Tiled starts is a copy of Tiled, which costs Tiled
// some 5 ms with a large map held and makes its next writes to its own memory slower (the TMX
// read after it took 7 ms longer). The runner reads one request a line on its standard input,
// each word in single quotes (a line feed in a word as "$nl"), so that no word is read as
// anything but itself:
//   run STATUS PID OUT ERR TOOL ARGS...  runs TOOL ARGS... with its output to the files OUT
//       and ERR, in a process of its own (so that the runner has no child to wait for), writes
//       the tool's process id to PID, then its exit status to STATUS once it ends: 128+N when
//       signal N ended it (the tool's own statuses are 0 to 2);
//   stop PROCESS  ends that process (SIGKILL).
// Its own messages go nowhere, and it exits with 3 when its input ends (Tiled quits): any exit
// code but 0 says it has ended. Output goes to files, whose size is watched: Qt's wait for a
// process reads a pipe for as long as a flood of output fills it, and would not come back.
const kRunner = 'exec >/dev/null 2>&1\nnl=\'\n\'\n' +
                'while IFS= read -r request; do\n' +
                '  eval "set -- $request" || continue\n' +
                '  case $1 in\n' +
                '  run) status=$2 pid=$3 out=$4 err=$5\n' +
                '    shift 5\n' +
                '    ( ("$@" >"$out" 2>"$err" </dev/null & echo "$!" >"$pid"; wait "$!"\n' +
                '       echo "$?" >"$status") & ) ;;\n' +
                '  stop) kill -KILL "$2" ;;\n' +
                '  esac\n' +
                'done\nexit 3\n';
const kSignals = {1: "SIGHUP", 2: "SIGINT", 3: "SIGQUIT", 4: "SIGILL", 5: "SIGTRAP",
                  6: "SIGABRT", 7: "SIGBUS", 8: "SIGFPE", 9: "SIGKILL", 10: "SIGUSR1",
                  11: "SIGSEGV", 12: "SIGUSR2", 13: "SIGPIPE", 14: "SIGALRM", 15: "SIGTERM",
                  24: "SIGXCPU", 25: "SIGXFSZ", 31: "SIGSYS"};

// A word of a request to the runner: itself, whatever it holds.
function runnerWord(text) {
    return "'" + String(text).replace(/'/g, "'\\''").replace(/\n/g, "'\"$nl\"'") + "'";
}

let runner = null;  // {process, ended}: the runner, once started

// The runner, started again if it has ended; null if sh cannot be started.
function theRunner() {
    if (runner && !runner.ended && runner.process.exitCode !== 0)
        runner.ended = true;  // Tiled saw it end
    if (runner && !runner.ended)
        return runner;
    if (runner)
        runner.process.close();
    runner = null;
    const process = new Process();
    if (!process.start("/bin/sh", ["-c", kRunner, "sh"])) {
        process.close();
        return null;
    }
    runner = {process: process, ended: false};
    return runner;
}

// Hands a request (its words) to the runner: the runner that took it, or null if there is
// none to take it.
function request(words) {
    const taker = theRunner();
    if (taker)
        taker.process.write(words.map(runnerWord).join(" ") + "\n");
    return taker;
}

// Waits some 1 ms, on the runner, which also hands it what was written to it.
function pause() {
    const taker = theRunner();
    if (!taker)
        return false;
    if (taker.process.waitForFinished(1))
        taker.ended = true;  // Started again at the next request or pause
    return true;
}

// The size of the file at path, which the extension made (0 when there is none).
function sizeOf(path) {
    if (!File.exists(path))
        return 0;
    const file = new BinaryFile(path, BinaryFile.ReadOnly);
    try {
        return file.size;
    } finally {
        file.close();
    }
}

// The end of a long output that is read besides its start: where a tool says why it failed.
const kOutputTail = 1 << 16;

// The text file at path, or where it is longer than kMaxOutput characters, whole lines of its
// start and of its last kOutputTail bytes, some kMaxOutput characters in all.
function readOutput(path) {
    if (!File.exists(path))
        return "";
    const size = sizeOf(path);
    const file = new TextFile(path, TextFile.ReadOnly);
    const lines = [];
    try {
        if (size <= kMaxOutput)
            return file.readAll();
        for (let length = 0; !file.atEof && length < kMaxOutput - kOutputTail;) {
            const line = file.readLine();
            lines.push(line);
            length += line.length + 1;
        }
    } finally {
        file.close();
    }
    const tail = new BinaryFile(path, BinaryFile.ReadOnly);
    let bytes;
    try {
        tail.seek(size - kOutputTail);
        bytes = Array.from(new Uint8Array(tail.read(kOutputTail)), c => String.fromCharCode(c));
    } finally {
        tail.close();
    }
    let text = bytes.join("");
    try {
        text = decodeURIComponent(escape(text));  // The bytes as UTF-8
    } catch (e) {
        // Not UTF-8 where it was cut: kept byte for character
    }
    const last = text.split("\n").slice(1);  // The first is a line's end
    return lines.concat(last).join("\n");
}

// Starts `tool verb args...`, to be waited for with finishTool; its output goes to files of the
// scratch folder. bytes: the size of the file it reads, for its time limit.
function startTool(tool, verb, args, bytes, scratch) {
    const run = {posix: tiled.platform !== "windows", what: tool + " " + verb,
                 deadline: Date.now() + timeLimitMs(bytes), limitMs: timeLimitMs(bytes)};
    if (run.posix) {
        for (const name of ["out", "err", "status", "pid"])
            run[name] = scratch.file(verb + "." + name);
        run.words = ["run", run.status, run.pid, run.out, run.err, tool, verb].concat(args);
        run.taker = request(run.words);
        run.started = run.taker !== null;
        run.sentAt = Date.now();
    } else {
        run.process = new Process();
        run.started = run.process.start(tool, [verb].concat(args));
    }
    return run;
}

// The first line of the file at path, once it is whole (ends with a line feed), else null.
function wholeLine(path) {
    if (!File.exists(path))
        return null;
    const file = new TextFile(path, TextFile.ReadOnly);
    try {
        const text = file.readAll();
        return text.endsWith("\n") ? text.substring(0, text.indexOf("\n")) : null;
    } finally {
        file.close();
    }
}

// How long a runner that has ended is given before a request it may not have read is made
// again, and how long a stopped run is waited for.
const kRequestLostMs = 100;
const kStopWaitMs = 1000;
// Every how many steps of a wait the output's size is looked at.
const kSizeSteps = 16;

// Ends a run that must stop: its process, then a wait for the status that says it ended.
function stopTool(run) {
    if (!run.posix) {
        run.process.kill();
        run.process.waitForFinished(1000);
        return;
    }
    const end = Date.now() + kStopWaitMs;
    let pid;
    while ((pid = wholeLine(run.pid)) === null && Date.now() < end && pause()) {
        // The tool's process id comes as soon as it starts
    }
    if (pid !== null)
        request(["stop", pid]);
    while (wholeLine(run.status) === null && Date.now() < end && pause()) {
        // Ended: sh says so with the status
    }
}

// Waits for a run to end, stopping it past its limits: "" once it ended, else why it was
// stopped.
function waitFor(run) {
    const watched = run.posix ? [run.out, run.err] : [];
    const output = () => Math.max(0, ...watched.map(sizeOf));
    // In steps of 1 ms: an end is seen within one (a longer step is a longer open). The output's
    // size is looked at every kSizeSteps steps: each look makes objects for Tiled's script
    // engine to collect, and a flood runs on for 16 ms more at most.
    for (let resent = false, step = 0;; ++step) {
        if (run.posix) {
            run.code = wholeLine(run.status);
            if (run.code !== null)
                return "";
            if (!pause())
                return "cannot run " + run.what;
            // A runner that ended may not have read the request: made again, once.
            if (!resent && run.taker.ended && !File.exists(run.pid) &&
                Date.now() - run.sentAt > kRequestLostMs) {
                resent = true;
                run.taker = request(run.words);
                if (!run.taker)
                    return "cannot run " + run.what;
                run.sentAt = Date.now();
            }
        } else if (run.process.waitForFinished(1)) {
            return "";
        }
        if (step % kSizeSteps === kSizeSteps - 1 && output() > kStopOutput) {
            stopTool(run);
            return run.what + " wrote more than " + (kStopOutput >> 20) +
                   " MB of messages and was stopped";
        }
        if (Date.now() > run.deadline) {
            stopTool(run);
            return run.what + " took longer than " + Math.round(run.limitMs / 1000) +
                   " s and was stopped";
        }
    }
}

// What an exit status from sh says went wrong with the run of what, "" for an exit of its own.
function statusFailure(what, status) {
    if (status > 128 && status < 128 + 65) {
        const signal = status - 128;
        return what + " was ended by signal " + signal +
               (kSignals[signal] ? " (" + kSignals[signal] + ")" : "");
    }
    return status === 127 ? "cannot run " + what : "";  // 127: sh found nothing to run
}

// Waits for a run: {status, stdout, stderr, failure}, failure being what went wrong with the
// run itself ("" when it ran and exited, status then its exit status).
function finishTool(run) {
    const result = {status: -1, stdout: "", stderr: "", failure: ""};
    try {
        if (!run.started) {
            result.failure = "cannot run " + run.what;
            return result;
        }
        result.failure = waitFor(run);
        if (run.posix) {
            result.stdout = readOutput(run.out);
            result.stderr = readOutput(run.err);
        } else {
            result.stdout = run.process.readStdOut().substring(0, kMaxOutput);
            result.stderr = run.process.readStdErr().substring(0, kMaxOutput);
        }
        if (result.failure)
            return result;
        if (run.posix) {
            result.status = Number(run.code);
            result.failure = statusFailure(run.what, result.status);
        } else {
            result.status = run.process.exitCode;
        }
        return result;
    } finally {
        if (run.process)
            run.process.close();
    }
}

// The size of the regular file at path, without opening anything else (a FIFO would block);
// 0 for anything else.
function regularFileSize(path) {
    const folder = FileInfo.path(path);
    const name = FileInfo.fileName(path);
    const regular =
        File.directoryEntries(folder, File.Files | File.Hidden | File.NoDotAndDotDot).includes(name);
    return regular ? sizeOf(path) : 0;
}

// The most findings of a file shown in Tiled: each costs Tiled more than the one before.
const kShownFindings = 100;

// Shows messages in Tiled's Issues view, the first kShownFindings of them and then how many
// more there are (more: those beyond the messages given). A message is a warning's text, or
// {error, text}.
function show(messages, more) {
    const shown = messages.slice(0, kShownFindings);
    for (const message of shown) {
        if (message.error)
            tiled.error(message.text);
        else
            tiled.warn(message.text === undefined ? message : message.text);
    }
    const left = messages.length - shown.length + (more || 0);
    if (left > 0)
        tiled.warn("and " + left + " more");
}

// What `dravel-map convert` said (a run as finishTool gives it): {ok, errors, warnings}, each
// message a line convert wrote, the scratch TMX named as the user's file wherever the message
// is about its contents (a failure to read or write it names it as it is: the temporary folder
// is at fault).
function convert(ran, scratch, userFile) {
    if (ran.failure)
        return {ok: false, errors: [ran.failure], warnings: []};
    const status = ran.status;
    const errors = [];
    const warnings = [];
    for (const line of ran.stderr.split("\n")) {
        if (line === "")
            continue;
        let message = line;
        const at = message.indexOf(scratch);
        const file = at < 0 ? "" : message.substring(at + scratch.length);
        if (at >= 0 && !/^(:[0-9]+)?: cannot (read|write)/.test(file))
            message = message.substring(0, at) + userFile + file.replace(/^:[0-9]+/, "");
        (/^[^:]*: .*?: warning: /.test(line) ? warnings : errors).push(message);
    }
    if (status !== 0 && errors.length === 0)
        errors.push(kTool + " convert failed with exit status " + status);
    return {ok: status === 0, errors: errors, warnings: warnings};
}

// The findings `dravel-map check` gives for the file (its report, as convert's
// --check-findings prints it on standard output), in its order: {list, more}, each finding
// {error, text} with text "FILE:LINE: TEXT" (line 0: the file as a whole), more the count of
// those check did not print.
function findings(report) {
    const found = {list: [], more: 0};
    for (const line of report.split("\n")) {
        const finding = /^(.*:[0-9]+): (error|warning): (.*)$/.exec(line);
        const summary = /^.*: ([0-9]+) errors?, ([0-9]+) warnings?$/.exec(line);
        if (finding) {
            found.list.push({error: finding[2] === "error", text: finding[1] + ": " + finding[3]});
        } else if (summary) {
            found.more = Number(summary[1]) + Number(summary[2]) - found.list.length;
        }
    }
    return found;
}

// The size of the TMX file at path when it ends as a whole one does, else -1. Tiled's TMX
// writer reports no error when the disk fills and leaves the file cut short.
function wholeTmx(path) {
    const end = "</map>\n";
    const file = new BinaryFile(path, BinaryFile.ReadOnly);
    try {
        if (file.size < end.length)
            return -1;
        file.seek(file.size - end.length);
        const tail = Array.from(new Uint8Array(file.read(end.length)), c => String.fromCharCode(c));
        return tail.join("") === end ? file.size : -1;
    } finally {
        file.close();
    }
}

//-----------------------------------------------------------------------------
// The format
//-----------------------------------------------------------------------------

// The map Tiled's TMX reader gave the last open. Tiled makes its document of a copy of it, and
// Tiled 1.8.2 was seen to free none of these while scripts ran on, gc() or not: 16 MB more at
// each open of a 10^6-cell map, and every process Tiled starts the slower. Its layers go at
// the next open or save, long after Tiled has its copy.
let lastRead = null;

function releaseLastRead() {
    if (lastRead) {
        while (lastRead.layerCount > 0)
            lastRead.removeLayerAt(lastRead.layerCount - 1);
        lastRead = null;
    }
}

// Opens a .map: the map, or an exception whose message is also shown in the Issues view (Tiled
// shows it in a dialog that goes once closed).
function readMap(fileName) {
    try {
        return readMapFile(fileName);
    } catch (e) {
        tiled.error(e.message);
        throw e;
    }
}

function readMapFile(fileName) {
    releaseLastRead();
    const tool = findTool();
    if (tool.error)
        throw new Error("cannot open " + fileName + ": " + tool.error);
    const bytes = regularFileSize(fileName);
    const scratch = scratchFor(fileName);
    try {
        // zstd: of the layer formats, the one Tiled 1.8.2 reads fastest (docs/tiled-extension.md).
        const repository = repositoryOfExtension();
        const ran = finishTool(startTool(
            tool.path, "convert",
            ["--layer-format=zstd", "--find-textures"].concat(
                repository ? ["--repository=" + repository] : [],
                ["--check-findings=" + kShownFindings, "--", fileName, scratch.path]),
            bytes, scratch));
        if (ran.failure)
            throw new Error("cannot open " + fileName + ": " + ran.failure);
        // Standard error: the folders of textures passed over (said first), check's failure to
        // read the file (convert says it too), then convert's own messages.
        const said = ran.stderr.split("\n").filter(line => line !== "");
        const textures = kTool + " textures: ";
        show(said.filter(line => line.startsWith(textures)));
        ran.stderr = said.filter(line => !line.startsWith(textures) &&
                                         !line.startsWith(kTool + " check: ")).join("\n");
        const result = convert(ran, scratch.path, fileName);
        const found = findings(ran.stdout);
        // check says what convert warns of the map's lines, and more.
        const own = kTool + " convert: " + fileName + ":";
        show(result.warnings.filter(warning => !warning.startsWith(own)));
        show(found.list, found.more);
        if (!result.ok)
            throw new Error(result.errors.join("\n"));
        const map = tiled.mapFormat("tmx").read(scratch.path);
        // The layer format Tiled keeps and writes, on Save (the TMX on the way) as on Save As
        // TMX: zlib, which Tiled writes in 30 ms where CSV takes 40 (10^6 cells), and which
        // TMX readers have long read (zstd, 20 ms, is newer). Set on the map before Tiled makes
        // a document of it, so that it is no change to undo.
        map.layerDataFormat = TileMap.Base64Zlib;
        lastRead = map;
        return map;
    } finally {
        scratch.done();
    }
}

// When the file at path was last written (ms), or null when there is none.
function writtenAt(path) {
    return File.exists(path) ? File.lastModified(path).getTime() : null;
}

function writeMap(map, fileName) {
    releaseLastRead();
    const tool = findTool();
    if (tool.error)
        return "cannot save " + fileName + ": " + tool.error;
    const scratch = scratchFor(fileName);
    try {
        const error = tiled.mapFormat("tmx").write(map, scratch.path);
        if (error)
            return "cannot save " + fileName + ": " + error;
        const bytes = wholeTmx(scratch.path);
        if (bytes < 0) {  // convert would refuse it as malformed
            return "cannot save " + fileName + ": Tiled's TMX of it in the temporary folder " +
                   FileInfo.path(FileInfo.path(scratch.path)) + " is cut short; is that disk full?";
        }
        const before = writtenAt(fileName);
        const result = convert(
            finishTool(startTool(tool.path, "convert", ["--", scratch.path, fileName], bytes,
                                 scratch)),
            scratch.path, fileName);
        show(result.warnings);
        if (!result.ok)
            return result.errors.join("\n");
        // A tool that says it saved must have: convert replaces the file, never leaves it.
        const after = writtenAt(fileName);
        if (after === null || after === before)
            return "cannot save " + fileName + ": " + tool.path + " convert exited with 0 " +
                   "but did not write the file";
        return undefined;
    } finally {
        scratch.done();
    }
}

//-----------------------------------------------------------------------------
// Play in dravel
//-----------------------------------------------------------------------------

// `dravel-map play` runs under sh, which writes its exit status to a file once it ends, and
// removes the run's folder when that status is 0. The game runs on while Tiled does: Tiled
// gives scripts no timer, so what a run said is collected at the next Play or change of map.
const kPlayer = 'out=$1 err=$2 status=$3 folder=$4\nshift 4\n' +
                '"$@" >"$out" 2>"$err"\ncode=$?\n' +
                'if [ "$code" = 0 ]; then rm -rf -- "$folder"; else echo "$code" >"$status"; fi\n';
// How long Play waits for an early failure (a map that cannot be read, no game built).
const kPlayWaitMs = 1000;
const playing = [];  // The runs not yet collected: Tiled ends a Process object it frees

// Shows what each ended run said, and removes its folder; true if run has ended.
function collectPlay(run) {
    const ended = !File.exists(run.folder) || File.exists(run.status);
    if (!ended)
        return false;
    if (File.exists(run.status)) {
        const code = Number(readOutput(run.status));
        const said = readOutput(run.err).split("\n").filter(line => /^dravel-map/.test(line));
        const what = code > 128 ? "was ended by signal " + (code - 128) +
                                      (kSignals[code - 128] ? " (" + kSignals[code - 128] + ")" : "")
                                : "failed with exit status " + code;
        show(said.map(line => ({error: true, text: line}))
                 .concat([{error: true, text: "Play in dravel: " + run.what + " " + what}]));
        run.scratch.done();
        File.remove(run.status);
        File.remove(run.err);
        File.remove(run.out);
        File.remove(run.folder);
    }
    run.process.close();
    return true;
}

function collectPlays() {
    for (let i = playing.length - 1; i >= 0; --i) {
        if (collectPlay(playing[i]))
            playing.splice(i, 1);
    }
}

// Plays the current map: the file itself when it is a saved, unmodified dravel map; else a
// scratch .map that the dravel format writes.
function playCurrentMap() {
    collectPlays();
    const map = tiled.activeAsset;
    if (!map || !map.isTileMap) {
        tiled.error("Play in dravel: no map is open");
        return;
    }
    const tool = findTool();
    if (tool.error) {
        tiled.error("Play in dravel: " + tool.error);
        return;
    }
    const name = map.fileName ? FileInfo.completeBaseName(map.fileName) : "untitled";
    const scratch = scratchFor(name);
    let file = map.fileName;
    if (!file || !/\.map$/i.test(file) || map.modified) {
        file = FileInfo.joinPaths(FileInfo.path(scratch.path), name + ".map");
        scratch.file(name + ".map");
        const error = writeMap(map, file);
        if (error) {
            scratch.done();
            tiled.error("Play in dravel: " + error);
            return;
        }
    }
    const run = {process: new Process(), scratch: scratch, what: tool.path + " play",
                 folder: FileInfo.path(scratch.path), out: scratch.file("play.out"),
                 err: scratch.file("play.err"), status: scratch.file("play.status")};
    const args = [tool.path, "play", "--", file];
    const started = tiled.platform === "windows"
                        ? run.process.start(tool.path, args.slice(1))
                        : run.process.start("/bin/sh", ["-c", kPlayer, "sh", run.out, run.err,
                                                        run.status, run.folder].concat(args));
    if (!started) {
        run.process.close();
        scratch.done();
        tiled.error("Play in dravel: cannot run " + run.what);
        return;
    }
    playing.push(run);
    for (const end = Date.now() + kPlayWaitMs; Date.now() < end;) {
        if (run.process.waitForFinished(50))
            break;
    }
    collectPlays();
}

const playAction = tiled.registerAction("PlayInDravel", playCurrentMap);
playAction.text = "Play in dravel";
playAction.shortcut = "Ctrl+Shift+F5";  // None of Tiled 1.8's own
tiled.extendMenu("Map", [{separator: true}, {action: "PlayInDravel"}]);
tiled.activeAssetChanged.connect(collectPlays);

tiled.registerMapFormat("dravel", {
    name: "dravel map",  // Tiled adds " (*.map)"
    extension: "map",
    read: readMap,
    write: writeMap,
});

})();

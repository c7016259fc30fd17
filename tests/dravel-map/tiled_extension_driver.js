// Test-only Tiled extension: runs the jobs of jobs.json (in the folder that holds the settings
// folder HOME) through the dravel map format and Tiled's own TMX format, records what happened,
// how long it took and Tiled's memory after it in results.json beside it, and then writes done.
// Loaded after the dravel extension (its folder sorts later), in the same script context.
//
// A job (after ending the extension's runner, with job.killRunner) opens job.input with
// tiled.open (or, with job.read, reads it with the dravel format
// alone, as a failing open would show its error in a dialog that blocks every script after it;
// or, with job.make, makes a map from nothing),
// then writes the map as TMX to job.tmx and with the dravel format to job.map, each if given.
(function () {
    const real = tiled;
    const root = FileInfo.path(FileInfo.path(FileInfo.path(FileInfo.path(real.extensionsPath))));
    const readText = path => {
        const f = new TextFile(path, TextFile.ReadOnly);
        const t = f.readAll();
        f.close();
        return t;
    };
    const writeText = (path, text) => {
        const f = new TextFile(path, TextFile.WriteOnly);
        f.write(text);
        f.commit();
    };
    // Tiled's resident memory (Linux).
    const residentKb = () => Number(/VmRSS:\s*(\d+)/.exec(readText("/proc/self/status"))[1]);
    let warnings = [];
    let errors = [];  // Given to tiled.error: the Issues view's errors
    let removed = [];
    let runs = [];
    let runnerStarts = 0;  // The extension's runner, each time it is started
    // The warnings and errors shown, the files removed and the processes run (with their
    // arguments, exit status and output) reach the test through stand-ins for the tiled, File
    // and Process objects.
    const standIn = (object, calls) => new Proxy(object, {
        get(target, name) {
            const value = target[name];
            if (Object.prototype.hasOwnProperty.call(calls, name))
                return (...args) => calls[name](value.apply(target, args), ...args);
            return typeof value === "function" ? value.bind(target) : value;
        },
    });
    tiled = standIn(real, {
        warn: (_, text) => warnings.push(String(text)),
        error: (_, text) => errors.push(String(text)),
    });
    const sizeOf = path => {
        if (!realFile.exists(path))
            return 0;
        const f = new BinaryFile(path, BinaryFile.ReadOnly);
        const size = f.size;
        f.close();
        return size;
    };
    // A run of the tool, as the extension hands it to its runner (`sh -c SCRIPT sh`, started
    // once): a request line `run STATUS PID OUT ERR TOOL ARGS...`, each word in single quotes
    // ("'\''" a quote, "$nl" a line feed). Recorded as {program: TOOL, args: ARGS}, then, as
    // the extension removes the run's files, its exit status and what the tool wrote (its text
    // when it is less than 4 MB, and its size) to OUT and ERR.
    const requestWords = line => {
        const words = [];
        const piece = /'([^']*)'|\\'|"\$nl"| +/g;
        let word = null;
        for (let m; (m = piece.exec(line)) !== null;) {
            if (m[0].startsWith(" ")) {
                if (word !== null)
                    words.push(word);
                word = null;
            } else {
                word = (word || "") + (m[1] !== undefined ? m[1] : m[0] === "\\'" ? "'" : "\n");
            }
        }
        if (word !== null)
            words.push(word);
        return words;
    };
    let requested = [];  // Every run handed to the runner, with its files
    const takeFile = path => {
        for (const run of requested) {
            if (path === run.statusFile && realFile.exists(path))
                run.status = Number(readText(path));
            for (const [key, file] of [["stdout", run.files[0]], ["stderr", run.files[1]]]) {
                if (path === file) {
                    const size = sizeOf(path);
                    run[key + "Bytes"] = size;
                    run[key] = size > 0 && size < (4 << 20) ? readText(path) : "";
                }
            }
        }
    };
    const realFile = File;
    File = new Proxy(realFile, {
        get(target, name) {
            if (name === "remove") {
                return path => {
                    takeFile(String(path));
                    removed.push(String(path));
                    return target.remove(path);
                };
            }
            const value = target[name];
            return typeof value === "function" ? value.bind(target) : value;
        },
    });
    const RealProcess = Process;
    // Any other process is recorded as it starts: its program and arguments, and once it has
    // finished, its exit status.
    Process = function () {
        const process = new RealProcess();
        let run = null;
        let runner = false;
        return standIn(process, {
            start: (started, program, args) => {
                args = Array.from(args || [], String);
                runner = program === "/bin/sh" && args.length === 3 && args[0] === "-c";
                if (runner)
                    ++runnerStarts;
                else {
                    run = {program: String(program), args: args, files: [], started: started};
                    runs.push(run);
                }
                return started;
            },
            exec: (status, program, args) => {
                runs.push({program: String(program), args: Array.from(args || [], String),
                           files: [], status: status});
                return status;
            },
            write: (done, text) => {
                for (const line of String(text).split("\n")) {
                    const words = requestWords(line);
                    if (runner && words[0] === "run") {
                        const made = {program: words[5], args: words.slice(6),
                                      files: [words[3], words[4]], statusFile: words[1]};
                        runs.push(made);
                        requested.push(made);
                    }
                }
                return done;
            },
            waitForFinished: finished => {
                if (run && finished)
                    run.status = process.exitCode;
                return finished;
            },
        });
    };
    // A map made from nothing, as File > New and a collection-of-images tileset make it:
    // make.grid square cells, make.width x make.height of them, walls round floors drawn with the
    // tiles of the images make.wall and make.floor.
    const makeMap = make => {
        const map = new TileMap();
        map.setSize(make.width, make.height);
        map.setTileSize(make.grid, make.grid);
        const tileset = new Tileset("textures");
        tileset.setTileSize(make.grid, make.grid);
        const tiles = [make.wall, make.floor].map(image => {
            const tile = tileset.addTile();
            tile.imageFileName = image;
            return tile;
        });
        map.addTileset(tileset);
        const layer = new TileLayer("Tile Layer 1");
        layer.width = make.width;
        layer.height = make.height;
        const edit = layer.edit();
        for (let y = 0; y < make.height; ++y) {
            for (let x = 0; x < make.width; ++x) {
                const border = x === 0 || y === 0 || x === make.width - 1 || y === make.height - 1;
                edit.setTile(x, y, tiles[border ? 0 : 1]);
            }
        }
        edit.apply();
        map.addLayer(layer);
        return map;
    };
    const results = [];
    try {
        const jobs = JSON.parse(readText(FileInfo.joinPaths(root, "jobs.json")));
        const dravel = real.mapFormat("dravel");
        if (!dravel)
            throw new Error("the dravel map format is not registered");
        for (const job of jobs) {
            warnings = [];
            errors = [];
            removed = [];
            runs = [];
            runnerStarts = 0;
            const result = {job: job};
            const jobStart = Date.now();
            try {
                // The extension's runner, ended from outside: the next run must start another.
                if (job.killRunner) {
                    const tiledPid = readText("/proc/self/stat").split(" ")[0];
                    const killer = new RealProcess();
                    killer.start("pkill", ["-KILL", "-P", tiledPid, "-f",
                                           "^/bin/sh -c exec >/dev/null"]);
                    killer.waitForFinished(10000);
                    result.killedRunner = killer.exitCode === 0;  // 0: pkill found it
                    killer.close();
                }
                const start = Date.now();
                const map = job.make ? makeMap(job.make)
                            : job.read ? dravel.read(job.input) : real.open(job.input);
                result.openMs = Date.now() - start;
                if (!map)
                    throw new Error("tiled.open gave nothing for " + job.input);
                result.fileName = map.fileName;
                result.modified = map.modified;  // Of the document tiled.open made
                if (job.tmx) {
                    const before = Date.now();
                    const error = real.mapFormat("tmx").write(map, job.tmx);
                    result.tmxMs = Date.now() - before;
                    result.tmxError = error || "";
                }
                if (job.map) {
                    // Tiled hands the error text the format returns back as an exception.
                    const before = Date.now();
                    try {
                        result.mapError = dravel.write(map, job.map) || "";
                    } catch (e) {
                        result.mapError = String(e.message || e);
                    }
                    result.saveMs = Date.now() - before;
                }
                if (!job.read && !job.make)
                    real.close(map);
            } catch (e) {
                result.exception = String(e);
                result.failedAfterMs = Date.now() - jobStart;  // A failed open's time too
            }
            result.warnings = warnings;
            result.errors = errors;
            result.removed = removed;
            result.runs = runs;
            result.runnerStarts = runnerStarts;
            result.rssKb = residentKb();
            results.push(result);
            // Written after each job, so that a job that blocks Tiled leaves what came before.
            writeText(FileInfo.joinPaths(root, "results.json"), JSON.stringify(results));
        }
    } catch (e) {
        results.push({exception: String(e)});
    }
    tiled = real;
    File = realFile;
    Process = RealProcess;
    writeText(FileInfo.joinPaths(root, "results.json"), JSON.stringify(results));
    writeText(FileInfo.joinPaths(root, "done"), "done\n");
})();

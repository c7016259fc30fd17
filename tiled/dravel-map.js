// dravel maps (.map) as one of Tiled's own formats: File > Open reads them, File > Save writes
// them.
//
// Both go through the dravel-map tool, so that a map opened or saved here is byte for byte the
// one `dravel-map convert` gives:
// - Open runs `dravel-map convert X.map SCRATCH.tmx --layer-format zstd --textures DIR` (or
//   `--no-textures` where no folder at or above the map's has assets/textures) and reads the
//   TMX with Tiled's own reader, then gives the map convert's CSV layer format;
// - Save writes the map with Tiled's own TMX writer and runs
//   `dravel-map convert SCRATCH.tmx X.map`, which replaces X.map only with a complete file.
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
    let repository = null;
    const link = FileInfo.joinPaths(tiled.extensionsPath, kLink);
    const linked = File.exists(link) ? FileInfo.canonicalPath(link) : link;
    if (linked !== link) {
        repository = FileInfo.path(linked);
        const built = FileInfo.joinPaths(repository, "build", program);
        if (File.exists(built))
            return {path: built};
    }
    for (const folder of (environment("PATH") || "").split(windows ? ";" : ":")) {
        const path = folder && FileInfo.joinPaths(folder, program);
        if (path && File.exists(path))
            return {path: path};
    }
    return {error: "the " + kTool + " tool is not built: build it (cmake --build build" +
                   (repository ? " in " + repository : " in the dravel repository") +
                   "), or set DRAVEL_MAP to its path"};
}

//-----------------------------------------------------------------------------
// Running convert
//-----------------------------------------------------------------------------

// The temporary folder, found as Qt finds it (TMPDIR, else /tmp; TEMP or TMP on Windows); where
// there is none, the folder of Tiled's own settings.
function temporaryFolder() {
    const windows = tiled.platform === "windows";
    for (const name of windows ? ["TEMP", "TMP"] : ["TMPDIR"]) {
        const folder = environment(name);
        if (folder && File.exists(folder))
            return folder;
    }
    if (!windows && File.exists("/tmp"))
        return "/tmp";
    return FileInfo.path(tiled.extensionsPath);
}

// A TMX file for Tiled's reader or writer, named after fileName's stem, in a new folder of the
// temporary folder, so that no other file of that name is touched. done() removes both.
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
    return {
        path: path,
        done() {
            if (File.exists(path))
                File.remove(path);
            File.remove(folder);
        },
    };
}

// Runs `dravel-map convert args...`: {ok, errors, warnings}, each message a line convert wrote,
// the scratch TMX named as the user's file wherever the message is about its contents (a
// failure to read or write it names it as it is: the temporary folder is at fault).
function convert(tool, args, scratch, userFile) {
    const process = new Process();
    let status;
    let output;
    try {
        status = process.exec(tool, ["convert"].concat(args), false);
        output = process.readStdErr();
    } finally {
        process.close();
    }
    if (status < 0)
        return {ok: false, errors: ["cannot run " + tool], warnings: []};
    const errors = [];
    const warnings = [];
    for (const line of output.split("\n")) {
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

// Whether the TMX file at path ends as a whole one does. Tiled's TMX writer reports no error
// when the disk fills and leaves the file cut short.
function wholeTmx(path) {
    const end = "</map>\n";
    const file = new BinaryFile(path, BinaryFile.ReadOnly);
    try {
        if (file.size < end.length)
            return false;
        file.seek(file.size - end.length);
        const tail = Array.from(new Uint8Array(file.read(end.length)), c => String.fromCharCode(c));
        return tail.join("") === end;
    } finally {
        file.close();
    }
}

// The folder of the images the game draws WALL and FLOOR with: assets/textures of the nearest
// folder at or above the map's that has one.
function texturesFor(fileName) {
    let folder = FileInfo.path(fileName);
    for (;;) {
        const textures = FileInfo.joinPaths(folder, "assets/textures");
        if (File.exists(textures))
            return textures;
        const parent = FileInfo.path(folder);
        if (parent === folder || parent === "")
            return null;
        folder = parent;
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

function readMap(fileName) {
    releaseLastRead();
    const tool = findTool();
    if (tool.error)
        throw new Error("cannot open " + fileName + ": " + tool.error);
    const textures = texturesFor(fileName);
    const scratch = scratchFor(fileName);
    try {
        // zstd: of the layer formats, the one Tiled 1.8.2 reads fastest (docs/tiled-extension.md).
        const args = [fileName, scratch.path, "--layer-format", "zstd"].concat(
            textures ? ["--textures", textures] : ["--no-textures"]);
        const result = convert(tool.path, args, scratch.path, fileName);
        result.warnings.forEach(warning => tiled.warn(warning));
        if (!result.ok)
            throw new Error(result.errors.join("\n"));
        const map = tiled.mapFormat("tmx").read(scratch.path);
        // The layer format of convert's own TMX, which Tiled keeps and writes: set on the map
        // before Tiled makes a document of it, so that it is no change to undo.
        map.layerDataFormat = TileMap.CSV;
        lastRead = map;
        return map;
    } finally {
        scratch.done();
    }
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
        if (!wholeTmx(scratch.path)) {  // convert would refuse it as malformed
            return "cannot save " + fileName + ": Tiled's TMX of it in the temporary folder " +
                   FileInfo.path(FileInfo.path(scratch.path)) + " is cut short; is that disk full?";
        }
        const result = convert(tool.path, [scratch.path, fileName], scratch.path, fileName);
        result.warnings.forEach(warning => tiled.warn(warning));
        return result.ok ? undefined : result.errors.join("\n");
    } finally {
        scratch.done();
    }
}

tiled.registerMapFormat("dravel", {
    name: "dravel map (*.map)",
    extension: "map",
    read: readMap,
    write: writeMap,
});

})();

// Test-only Tiled extension: runs the jobs of jobs.json (in the folder that holds the settings
// folder HOME) through the dravel map format and Tiled's own TMX format, records what happened
// and how long it took in results.json beside it, and then writes done. Loaded after the dravel
// extension (its folder sorts later), in the same script context.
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
    let warnings = [];
    let removed = [];
    // Warnings and the files removed reach the test through stand-ins for the tiled and File
    // objects.
    const standIn = (object, key, call) => new Proxy(object, {
        get(target, name) {
            const value = target[name];
            if (name === key)
                return (...args) => call(value.apply(target, args), ...args);
            return typeof value === "function" ? value.bind(target) : value;
        },
    });
    tiled = standIn(real, "warn", (_, text) => warnings.push(String(text)));
    const realFile = File;
    File = standIn(realFile, "remove", (done, path) => {
        removed.push(String(path));
        return done;
    });
    const results = [];
    try {
        const jobs = JSON.parse(readText(FileInfo.joinPaths(root, "jobs.json")));
        const dravel = real.mapFormat("dravel");
        if (!dravel)
            throw new Error("the dravel map format is not registered");
        for (const job of jobs) {
            warnings = [];
            removed = [];
            const result = {job: job};
            try {
                const start = Date.now();
                const map = real.open(job.input);
                result.openMs = Date.now() - start;
                if (!map)
                    throw new Error("tiled.open gave nothing for " + job.input);
                result.fileName = map.fileName;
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
                real.close(map);
            } catch (e) {
                result.exception = String(e);
            }
            result.warnings = warnings;
            result.removed = removed;
            results.push(result);
        }
    } catch (e) {
        results.push({exception: String(e)});
    }
    tiled = real;
    File = realFile;
    writeText(FileInfo.joinPaths(root, "results.json"), JSON.stringify(results));
    writeText(FileInfo.joinPaths(root, "done"), "done\n");
})();

// dravel maps (.map) as one of Tiled's own formats: File > Open reads them, File > Save writes them.
//
// Opening gives the map that `dravel-map convert X.map X.tmx` describes, and saving writes the very
// bytes that `dravel-map convert X.tmx X.map` writes of the map Tiled holds. Files are handled as
// strings of bytes (one character per byte, through the ISO 8859-1 codec), so that names with any
// bytes survive. The grid goes through Tiled's own TMX reader and writer, by a file in the
// temporary folder: a script that edits a million cells one call at a time takes seconds.

(function () {
"use strict";

const kWall = "WALL";
const kFloor = "FLOOR";
const kGidMask = 0x0fffffff;        // A gid without its flip and rotation bits
const kExtraCells = 1 << 20;        // Empty cells a layer may add to show the map's height
const kWideWidth = 65536;           // Wider than this and than the tiles: one row
const kInt32Max = 2147483647;
const kMaxNamePasses = 16;          // Distinct names converted by whole-text replacement
const kRun = 8;                     // Equal tiles replaced together in a whole-text pass

//-----------------------------------------------------------------------------
// Files as byte strings
//-----------------------------------------------------------------------------

function readBytes(path) {
    const sizer = new BinaryFile(path, BinaryFile.ReadOnly);
    const size = sizer.size;
    sizer.close();
    const text = new TextFile(path, TextFile.ReadOnly);
    text.codec = "ISO 8859-1";
    const bytes = text.readAll();
    text.close();
    if (bytes.length === size)
        return bytes;
    // Text mode dropped carriage returns: take the bytes themselves, a piece at a time.
    const file = new BinaryFile(path, BinaryFile.ReadOnly);
    const all = new Uint8Array(file.readAll());
    file.close();
    const pieces = [];
    for (let i = 0; i < all.length; i += 8192)
        pieces.push(String.fromCharCode.apply(null,
                                              Array.prototype.slice.call(all.subarray(i, i + 8192))));
    return pieces.join("");
}

// Writes the bytes of pieces (a string or strings, written one after the other: joining
// them would copy the whole text once more). Replaces the file only on commit(): an error on
// the way leaves the old file as it was.
function writeBytes(path, pieces) {
    const file = new TextFile(path, TextFile.WriteOnly);
    file.codec = "ISO 8859-1";
    for (const piece of typeof pieces === "string" ? [pieces] : pieces)
        file.write(piece);
    file.commit();
}

// The temporary folder, found as Qt finds it (TMPDIR, else /tmp; TEMP or TMP on Windows): the
// script API has no call for it, but a Process reads the environment without starting one.
// Where there is none, the folder of Tiled's own settings.
function scratchFolder() {
    const windows = tiled.platform === "windows";
    const environment = new Process();
    for (const name of windows ? ["TEMP", "TMP"] : ["TMPDIR"]) {
        const folder = environment.getEnv(name);
        if (folder && File.exists(folder))
            return folder;
    }
    if (!windows && File.exists("/tmp"))
        return "/tmp";
    return FileInfo.path(tiled.extensionsPath);
}

// A file for Tiled's TMX reader and writer to work through, of a name no other has.
let scratchCount = 0;
function scratchPath() {
    const folder = scratchFolder();
    scratchCount += 1;
    return FileInfo.joinPaths(folder, "dravel-map-" + Date.now() + "-" + scratchCount + "-" +
                              Math.floor(Math.random() * 1e9) + ".tmx");
}

// UTF-8 bytes of a JavaScript string, as a byte string.
function utf8Bytes(text) {
    return unescape(encodeURIComponent(text));
}

//-----------------------------------------------------------------------------
// Texts: the escape of names and texts in the TMX
//-----------------------------------------------------------------------------

// The length of the well-formed UTF-8 sequence at s[i] if it encodes a character XML allows
// and that is not a C1 control; 0 otherwise.
function xmlCharLength(s, i) {
    const n = s.length;
    const b = s.charCodeAt(i);
    const cont = (j, lo, hi) => i + j < n && s.charCodeAt(i + j) >= lo && s.charCodeAt(i + j) <= hi;
    if (b >= 0xc2 && b <= 0xdf)
        return cont(1, b === 0xc2 ? 0xa0 : 0x80, 0xbf) ? 2 : 0;
    if (b >= 0xe0 && b <= 0xef) {
        const lo = b === 0xe0 ? 0xa0 : 0x80;
        const hi = b === 0xed ? 0x9f : 0xbf;  // No surrogates
        if (!cont(1, lo, hi) || !cont(2, 0x80, 0xbf))
            return 0;
        if (b === 0xef && s.charCodeAt(i + 1) === 0xbf && s.charCodeAt(i + 2) >= 0xbe)
            return 0;  // U+FFFE and U+FFFF
        return 3;
    }
    if (b >= 0xf0 && b <= 0xf4) {
        const lo = b === 0xf0 ? 0x90 : 0x80;
        const hi = b === 0xf4 ? 0x8f : 0xbf;
        return cont(1, lo, hi) && cont(2, 0x80, 0xbf) && cont(3, 0x80, 0xbf) ? 4 : 0;
    }
    return 0;
}

const kHex = "0123456789ABCDEF";
const kPlain = /^[\x20-\x24\x26-\x7e]*$/;

// '%', control bytes and bytes that are not part of well-formed UTF-8 for a character XML
// allows become "%XX"; so do the characters of alsoEscaped. Bytes in, bytes out.
function escapeText(bytes, alsoEscaped) {
    if (kPlain.test(bytes) && (!alsoEscaped || bytes.indexOf(alsoEscaped) < 0))
        return bytes;
    let out = "";
    for (let i = 0; i < bytes.length;) {
        const b = bytes.charCodeAt(i);
        if (b >= 0x20 && b < 0x7f && b !== 0x25 && (!alsoEscaped || alsoEscaped.indexOf(bytes[i]) < 0)) {
            out += bytes[i++];
            continue;
        }
        if (b >= 0x80) {
            const length = xmlCharLength(bytes, i);
            if (length > 0) {
                out += bytes.substr(i, length);
                i += length;
                continue;
            }
        }
        out += "%" + kHex[b >> 4] + kHex[b & 15];
        ++i;
    }
    return out;
}

function hexValue(c) {
    const v = "0123456789ABCDEF".indexOf(c.toUpperCase());
    return c.length === 1 ? v : -1;
}

// "%XX" with two hex digits is that byte; any other '%' stays.
function unescapeText(text) {
    if (text.indexOf("%") < 0)
        return text;
    let out = "";
    for (let i = 0; i < text.length; ++i) {
        if (text[i] === "%" && i + 2 < text.length && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += String.fromCharCode(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

function xmlAttribute(text) {
    return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
        .replace(/"/g, "&quot;");
}

// Names a map file can store: the reader ends a value at a space and a line at a line feed.
function storable(text) {
    return text.indexOf(" ") < 0 && text.indexOf("\n") < 0;
}

// For messages Tiled shows: the bytes read as UTF-8 where they are that.
function shown(bytes) {
    try {
        return decodeURIComponent(escape(bytes));
    } catch (e) {
        return bytes;
    }
}

//-----------------------------------------------------------------------------
// Layer geometry: the grid the game draws the tiles in
//-----------------------------------------------------------------------------

function layerSize(width, height, tileCount) {
    if (width <= 0)
        return {columns: 1, rows: tileCount + 1};
    let columns = width;
    if (width > tileCount && width > kWideWidth)
        columns = Math.max(tileCount, 1);
    let rows = Math.max(1, Math.ceil(tileCount / columns));
    if (columns === width && height > rows && width * height <= tileCount + kExtraCells)
        rows = height;
    return {columns: columns, rows: rows};
}

//-----------------------------------------------------------------------------
// Reading a map file, as the game reads it
//-----------------------------------------------------------------------------

// A number the way std::stoi reads one: leading white space, a sign, digits, anything after
// them ignored; null for no digits or a value outside 32 bits.
function parseLooseInt32(piece) {
    let i = 0;
    while (i < piece.length && " \t\n\v\f\r".indexOf(piece[i]) >= 0)
        ++i;
    let negative = false;
    if (i < piece.length && (piece[i] === "+" || piece[i] === "-")) {
        negative = piece[i] === "-";
        ++i;
    }
    const first = i;
    const limit = negative ? 2147483648 : kInt32Max;
    let value = 0;
    for (; i < piece.length && piece[i] >= "0" && piece[i] <= "9"; ++i) {
        value = value * 10 + (piece.charCodeAt(i) - 48);
        if (value > limit)
            return null;
    }
    if (i === first)
        return null;
    return negative ? -value | 0 : value;
}

// A "MAPSIZE" or "MAPSCAL" value: the first two pieces between "x"s, both numbers.
function parseNumberPair(value) {
    const x = value.indexOf("x");
    if (x < 0)
        return null;
    const rest = value.substring(x + 1);
    const end = rest.indexOf("x");
    const a = parseLooseInt32(value.substring(0, x));
    const b = parseLooseInt32(end < 0 ? rest : rest.substring(0, end));
    return a === null || b === null ? null : [a, b];
}

const kLineKeys = {MAPNAME: "name", MAPVERS: "version", MAPAUTH: "author", MAPSIZE: "size",
                   MAPSCAL: "scale", TILE: "tile", ENEMY: "enemy"};

// A line other than a tile line; returns false when it is malformed.
function readLine(map, line) {
    const space = line.indexOf(" ");
    const key = space < 0 ? line : line.substring(0, space);
    const kind = Object.prototype.hasOwnProperty.call(kLineKeys, key) ? kLineKeys[key] : null;
    if (!kind)
        return true;
    if (space < 0)  // A key that takes a value, but none follows
        return false;
    let value = line.substring(space + 1);
    const end = value.indexOf(" ");
    if (end >= 0)
        value = value.substring(0, end);
    if (kind === "size" || kind === "scale") {
        const pair = parseNumberPair(value);
        if (!pair)
            return false;
        if (kind === "size") {
            map.width = pair[0];
            map.height = pair[1];
        } else {
            map.scaleX = pair[0];
            map.scaleY = pair[1];
        }
    } else if (kind === "enemy") {
        map.enemies.push(value);
    } else {
        map[kind] = value;
    }
    return true;
}

function escapeRegExp(bytes) {
    let out = "";
    for (let i = 0; i < bytes.length; ++i) {
        const c = bytes.charCodeAt(i);
        if ((c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122))
            out += bytes[i];
        else
            out += "\\x" + kHex[c >> 4] + kHex[c & 15];
    }
    return out;
}

// Stands for kRun tokens of the first pass's name while the other passes run, so that they go
// through a far shorter text; the text holds bytes only, so it is never one of them.
const kRunMark = "\u0100";

// What tilesByPasses gives for tile lines in exact form among which other lines are.
const kOthersAmong = {};

// The tiles of text[start, end), whose lines all start with "\nTILE ", as gids: names get gids
// as the TMX export gives them (WALL 1, FLOOR 2, the others from 3 in order of first use, the
// empty name none). Each name is converted by a pass over the whole text. Returns {names, data
// (the CSV cells, each "\nG,"), count}; null for more than kMaxNamePasses names. Unless loose,
// it takes only the lines the writer writes ("TILE name" and nothing after it), and returns
// kOthersAmong where other lines are left among them.
function tilesByPasses(text, start, end, loose) {
    const names = [kWall, kFloor];
    const after = text.length - end;  // The lines after the tiles, which keep their length
    // A name ends at a line's end, or (loose) at a space, the rest of the line then ignored.
    const rest = loose ? "(?=[ \\n\\u0100]|$)[^\\n\\u0100]*" : "(?=[\\n\\u0100]|$)";
    // First a pass for the name most common among a few lines midway, where its gid is fixed:
    // the passes after it then go through a far shorter text.
    let first = commonName(text, start, end);
    let from = start;
    let runTokens = "";
    let count = 0;  // Of exact lines: each pass takes the same number of bytes from each
    for (let pass = 0; ; ++pass) {
        let at = start;
        let name = first;
        if (first === null) {
            at = text.indexOf("\nTILE ", from);
            if (at < 0 || at >= text.length - after)
                break;
            name = lineName(text, at);
        }
        first = null;
        if (pass === kMaxNamePasses)
            return null;
        let gid = name === kWall ? 1 : name === kFloor ? 2 : name === "" ? 0 : names.length + 1;
        if (gid === names.length + 1)
            names.push(name);
        // Loose, each token takes 4 bytes, so that the length of the text counts them.
        const token = "\n" + (loose && gid < 10 ? "0" : "") + gid + ",";
        const line = "\\nTILE " + escapeRegExp(name);
        const lineLength = 6 + name.length;
        if (pass === 0) {  // Runs of the common name, each then a single mark
            const before = text.length;
            text = text.replace(new RegExp(line.repeat(kRun) + rest, "g"), kRunMark);
            count += (before - text.length) / (kRun * lineLength - 1) * kRun;
            // Marks go last, found by nothing: without line feeds, less for Tiled to read.
            runTokens = loose ? token.repeat(kRun) : (gid + ",").repeat(kRun);
        }
        const before = text.length;
        text = text.replace(new RegExp(line + rest, "g"), token);
        if (!loose && text.length === before && pass > 0)
            return kOthersAmong;  // The line found is not in the writer's form
        count += (before - text.length) / (lineLength - token.length);
        from = at;
    }
    let tiles = text.substring(start, text.length - after);
    if (!loose && /\n(?![0-9]{1,2},)/.test(tiles))
        return kOthersAmong;
    // Each token keeps its line feed, which Tiled's CSV reader skips as white space: a line is
    // found by the one before it, and removing them would cost another pass.
    if (runTokens)
        tiles = tiles.split(kRunMark).join(runTokens);
    return {names: names, data: tiles, count: loose ? tiles.length / 4 : count};
}

// The name of the tile line at text[at] ("\nTILE name ...").
const kLineName = /[^ \n\u0100]*/y;
function lineName(text, at) {
    kLineName.lastIndex = at + 6;
    return kLineName.exec(text)[0];
}

// WALL, FLOOR or the empty name if it is the most common among 32 tile lines midway through
// text[start, end); null otherwise.
function commonName(text, start, end) {
    const counts = new Map();
    let at = text.indexOf("\nTILE ", start + ((end - start) >> 1));
    for (let k = 0; k < 32 && at >= 0 && at < end; ++k) {
        const name = lineName(text, at);
        counts.set(name, (counts.get(name) || 0) + 1);
        at = text.indexOf("\n", at + 1);
        if (at < 0 || !text.startsWith("\nTILE ", at))
            break;
    }
    let best = null;
    let most = 0;
    for (const [name, count] of counts) {
        if (count > most) {
            best = name;
            most = count;
        }
    }
    return best === kWall || best === kFloor || best === "" ? best : null;
}

// The script engine compiles a function to machine code only once it has been called a few
// times: a long loop in a function called once runs in its far slower interpreter. So long
// loops run a piece at a time, each piece a call.
const kPiece = 4096;

// Up to kPiece tile lines from state.at; returns false at the end of text.
function tileLinesPiece(text, state, names, gidOf, gids) {
    for (let k = 0; k < kPiece; ++k) {
        if (state.at >= text.length)
            return false;
        let end = text.indexOf("\n", state.at + 1);
        if (end < 0)
            end = text.length;
        const name = lineName(text, state.at);
        let gid = gidOf.get(name);
        if (gid === undefined) {
            names.push(name);
            gid = names.length;
            gidOf.set(name, gid);
        }
        gids.push(gid);
        state.at = end;
    }
    return true;
}

// values[from, to) as text, each value v as tokens(v), appended to pieces a run at a time.
function runsPiece(values, from, to, tokens, pieces) {
    for (let i = from; i < to;) {
        const v = values[i];
        let j = i + 1;
        while (j < to && values[j] === v)
            ++j;
        pieces.push(tokens(v).repeat(j - i));
        i = j;
    }
}

function inPieces(count, body) {
    for (let from = 0; from < count; from += kPiece)
        body(from, Math.min(count, from + kPiece));
}

// The same, a line at a time, for tiles of many names.
function tilesByLines(text) {
    const names = [kWall, kFloor];
    const gidOf = new Map([["", 0], [kWall, 1], [kFloor, 2]]);
    const gids = [];
    const state = {at: 0};
    while (tileLinesPiece(text, state, names, gidOf, gids)) {
    }
    const pieces = [];
    const token = gid => gid + ",";
    inPieces(gids.length, (from, to) => runsPiece(gids, from, to, token, pieces));
    return {names: names, data: pieces.join(""), count: gids.length};
}

// The lines of part other than tile lines, read into map in order, each after a line feed; the
// malformed ones go to malformed with their numbers (line: the number of lines before part).
// Returns whether any is among the tile lines of part[firstTile, lastTile].
function readOtherLines(part, line, map, malformed, firstTile, lastTile) {
    const others = /\n(?!TILE )[^\n]*/g;
    let between = false;
    let counted = 0;
    let match;
    while ((match = others.exec(part)) !== null) {
        if (match.index > firstTile && match.index < lastTile)
            between = true;
        if (!readLine(map, match[0].substring(1))) {
            line += part.substring(counted, match.index + 1).split("\n").length - 1;
            counted = match.index + 1;
            malformed.push({line: line, text: match[0].substring(1)});
        }
    }
    return between;
}

// The end of the tile line at text[at].
function lineEnd(text, at) {
    const end = text.indexOf("\n", at + 1);
    return end < 0 ? text.length : end;
}

// Reads the bytes of a map file. Returns the map's fields, its tiles as CSV cells and the
// malformed lines ({line, text}).
function parseMapFile(bytes) {
    const map = {name: "", version: "", author: "", width: 0, height: 0, scaleX: 0, scaleY: 0,
                 enemies: []};
    const malformed = [];
    // Where the tile lines are all together and in the writer's form, only the lines before
    // and after them are read one by one. Every line starts with a line feed; the first is
    // given one here only if it is a tile line (one more copy of the whole text costs).
    const tileFirst = bytes.startsWith("TILE ");
    const text = tileFirst ? "\n" + bytes : bytes;
    const firstTile = text.indexOf("\nTILE ");
    const together = firstTile < 0 ? kOthersAmong
                                   : tilesByPasses(text, firstTile,
                                                   lineEnd(text, text.lastIndexOf("\nTILE ")),
                                                   false);
    if (together && together !== kOthersAmong) {
        const head = (tileFirst ? "" : "\n") + text.substring(0, firstTile);
        readOtherLines(head, 0, map, malformed, -1, -1);
        const end = lineEnd(text, text.lastIndexOf("\nTILE "));
        readOtherLines(text.substring(end), head.split("\n").length - 1 + together.count, map,
                       malformed, -1, -1);
        return {map: map, tiles: together, malformed: malformed};
    }

    const all = "\n" + bytes;
    const first = all.indexOf("\nTILE ");
    const last = all.lastIndexOf("\nTILE ");
    const between = readOtherLines(all, 0, map, malformed, first, last);
    let tiles = {names: [kWall, kFloor], data: "", count: 0};
    if (between) {
        const tileText = all.replace(/\n(?!TILE )[^\n]*/g, "");
        tiles = tilesByPasses(tileText, 0, tileText.length, true) || tilesByLines(tileText);
    } else if (first >= 0) {
        const end = lineEnd(all, last);
        // Too many names are too many however read
        tiles = (together && tilesByPasses(all, first, end, true)) ||
                tilesByLines(all.substring(first, end));
    }
    return {map: map, tiles: tiles, malformed: malformed};
}

//-----------------------------------------------------------------------------
// Opening: the map file as the TMX export describes it
//-----------------------------------------------------------------------------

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

function tmxOfMap(parsed, textures) {
    const map = parsed.map;
    const tiles = parsed.tiles;
    const size = layerSize(map.width, map.height, tiles.count);
    const empty = "0,";
    let cells = tiles.data;
    if (map.width <= 0)
        cells = empty + cells;
    else
        cells += empty.repeat(size.columns * size.rows - tiles.count);
    cells = cells.substring(0, cells.length - 1);

    const property = (name, value) =>
        '  <property name="' + name + '" value="' + xmlAttribute(value) + '"/>\n';
    const intProperty = (name, value) =>
        '  <property name="' + name + '" type="int" value="' + value + '"/>\n';
    let out = '<?xml version="1.0" encoding="UTF-8"?>\n' +
              '<map version="1.8" tiledversion="1.8.2" orientation="orthogonal" ' +
              'renderorder="right-down" width="' + size.columns + '" height="' + size.rows +
              '" tilewidth="32" tileheight="32" infinite="0" nextlayerid="2" nextobjectid="1">\n' +
              ' <properties>\n';
    out += property("author", escapeText(map.author));
    if (map.enemies.length > 0)
        out += property("enemies", map.enemies.map(e => escapeText(e, ",")).join(","));
    out += intProperty("height", map.height);
    out += property("name", escapeText(map.name));
    out += property("scale", map.scaleX + "x" + map.scaleY);
    out += intProperty("tilecount", tiles.count);
    out += property("version", escapeText(map.version));
    out += intProperty("width", map.width);
    out += " </properties>\n";

    out += ' <tileset firstgid="1" name="dravel" tilewidth="32" tileheight="32" tilecount="' +
           tiles.names.length + '" columns="0">\n' +
           '  <grid orientation="orthogonal" width="1" height="1"/>\n';
    const images = ["wall_brick.png", "floor.png"];
    tiles.names.forEach((name, id) => {
        const escaped = xmlAttribute(escapeText(name));
        let image = null;
        if (id < 2 && textures) {
            const path = FileInfo.joinPaths(textures, images[id]);
            if (File.exists(path))
                image = utf8Bytes(path);
        }
        out += '  <tile id="' + id + '"' + (image ? "" : ' type="' + escaped + '"') + ">\n" +
               '   <properties>\n    <property name="dravel" value="' + escaped + '"/>\n' +
               "   </properties>\n" +
               (image ? '   <image source="' + xmlAttribute(image) + '"/>\n' : "") + "  </tile>\n";
    });
    out += " </tileset>\n";
    out += ' <layer id="1" name="tiles" width="' + size.columns + '" height="' + size.rows +
           '">\n  <data encoding="csv">' + cells + "\n</data>\n </layer>\n</map>\n";
    return out;
}

function readMap(fileName) {
    let bytes;
    try {
        bytes = readBytes(fileName);
    } catch (e) {
        throw new Error("cannot read " + fileName + ": " + (e.message || e));
    }
    const parsed = parseMapFile(bytes);
    for (const line of parsed.malformed)
        tiled.warn(fileName + ":" + line.line + ": ignoring malformed map line: " + shown(line.text));
    const scratch = scratchPath();
    try {
        writeBytes(scratch, tmxOfMap(parsed, texturesFor(fileName)));
        return tiled.mapFormat("tmx").read(scratch);
    } finally {
        if (File.exists(scratch))
            File.remove(scratch);
    }
}

//-----------------------------------------------------------------------------
// Saving: the map Tiled holds, through its TMX, as `dravel-map convert` reads a TMX
//-----------------------------------------------------------------------------

// A map Tiled holds that a map file cannot store: the message says why.
function fail(text) {
    const error = new Error(text);
    error.dravel = true;
    throw error;
}

// ---- A small XML reader, for the TMX Tiled writes ----

const kEntities = {amp: "&", lt: "<", gt: ">", quot: '"', apos: "'"};

// Character references become the UTF-8 bytes of their character.
function decodeEntities(text) {
    if (text.indexOf("&") < 0)
        return text;
    return text.replace(/&(#x[0-9A-Fa-f]+|#[0-9]+|[A-Za-z]+);/g, (whole, ref) => {
        if (ref[0] !== "#")
            return Object.prototype.hasOwnProperty.call(kEntities, ref) ? kEntities[ref] : whole;
        const code = ref[1] === "x" ? parseInt(ref.substring(2), 16) : parseInt(ref.substring(1), 10);
        return utf8Bytes(String.fromCodePoint(code));
    });
}

// Attribute values as an XML reader hands them over: white space characters are spaces.
function attributeValue(raw) {
    return decodeEntities(raw.replace(/\r\n|[\r\n\t]/g, " "));
}

function textValue(raw) {
    return decodeEntities(raw.replace(/\r\n?/g, "\n"));
}

// Parses the elements of text into {name, attrs, children, text}; the text of an element is
// kept as a slice of the file, read on demand.
function parseXml(text) {
    const root = {name: "", attrs: {}, children: [], start: 0, end: 0};
    const stack = [root];
    const tag = /<(\/?)([A-Za-z_][\w.:-]*)((?:\s+[^\s=\/>]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(\/?)>|<\?[\s\S]*?\?>|<!--[\s\S]*?-->/g;
    const attribute = /([^\s=\/>]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
    let match;
    while ((match = tag.exec(text)) !== null) {
        if (!match[2])
            continue;  // Declarations and comments
        const top = stack[stack.length - 1];
        if (match[1]) {
            if (top.name !== match[2])
                fail("malformed XML: </" + match[2] + "> closes <" + top.name + ">");
            top.end = match.index;
            stack.pop();
            continue;
        }
        const element = {name: match[2], attrs: {}, children: [], start: tag.lastIndex,
                         end: tag.lastIndex, source: text};
        let a;
        attribute.lastIndex = 0;
        while ((a = attribute.exec(match[3])) !== null)
            element.attrs[a[1]] = attributeValue(a[2] !== undefined ? a[2] : a[3]);
        top.children.push(element);
        if (!match[4])
            stack.push(element);
    }
    if (stack.length !== 1)
        fail("malformed XML: <" + stack[stack.length - 1].name + "> is not closed");
    return root;
}

function child(element, name) {
    return element.children.find(c => c.name === name) || null;
}

function children(element, name) {
    return element.children.filter(c => c.name === name);
}

function innerText(element) {
    return element.source.substring(element.start, element.end);
}

function has(element, name) {
    return Object.prototype.hasOwnProperty.call(element.attrs, name);
}

// ---- Numbers as the TMX reader takes them ----

function parseStrictInt(text) {
    if (!/^-?[0-9]+$/.test(text))
        return null;
    const value = Number(text);
    if (!Number.isSafeInteger(value))
        return null;
    // Small integers as the engine's own integers: indexing with a number it holds as a double
    // takes a far slower path.
    return value >= -2147483648 && value <= kInt32Max ? value | 0 : value;
}

function parseStrictInt32(text) {
    const value = parseStrictInt(text);
    return value === null || value < -2147483648 || value > kInt32Max ? null : value;
}

const kRequired = {};

function intAttribute(element, name, fallback, lo, hi) {
    if (!has(element, name)) {
        if (fallback === kRequired)
            fail("<" + element.name + "> has no " + name + " attribute");
        return fallback;
    }
    const value = parseStrictInt(element.attrs[name]);
    if (value === null || value < lo || value > hi) {
        fail("<" + element.name + "> " + name + '="' + shown(element.attrs[name]) +
             '" is not a number from ' + lo + " to " + hi);
    }
    return value;
}

// ---- Tilesets ----

function stem(path) {
    const slash = path.lastIndexOf("/");
    const name = path.substring(slash + 1);
    if (name === "." || name === "..")
        return name;
    const dot = name.lastIndexOf(".");
    return dot <= 0 ? name : name.substring(0, dot);
}

function nameOfImage(source) {
    const s = stem(source);
    if (s === "wall_brick")
        return kWall;
    if (s === "floor")
        return kFloor;
    return s.replace(/[a-z]+/g, letters => letters.toUpperCase());
}

function propertyValue(property) {
    return has(property, "value") ? property.attrs.value : textValue(innerText(property));
}

// The tile's name: its "dravel" property, else its image's stem, else its type or class; null
// for none of them.
function nameOfTile(tile) {
    const properties = child(tile, "properties");
    if (properties) {
        for (const property of children(properties, "property")) {
            if (property.attrs.name === "dravel")
                return unescapeText(propertyValue(property));
        }
    }
    const image = child(tile, "image");
    if (image && image.attrs.source)
        return nameOfImage(image.attrs.source);
    const type = has(tile, "type") ? tile.attrs.type : tile.attrs["class"] || "";
    return type ? unescapeText(type) : null;
}

// What a tile of no name of its own is named after: its tileset's name in capitals (a to z
// only), each byte a map name cannot hold (space and control bytes) as "_".
function tilesetPrefix(name) {
    return name.replace(/[a-z]+/g, letters => letters.toUpperCase())
        .replace(/[\x00-\x20\x7f]/g, "_");
}

// A name entry for a tile of tileset with no name of its own: "PREFIX_id".
function derivedEntry(tileset, id, names) {
    const entry = names.length;
    names.push(tileset.prefix + "_" + id);
    names.derived[entry] = tileset;
    tileset.entries.set(id, entry);
    return entry;
}

// Reads the tiles of a <tileset> into tileset.entries (id to name entry) and names, the names
// of tiles with no name of their own marked in names.derived.
function readTileset(element, tileset, names) {
    tileset.name = element.attrs.name || "";
    tileset.prefix = tilesetPrefix(tileset.name);
    if (child(element, "image"))
        tileset.atlasCount = intAttribute(element, "tilecount", kRequired, 0, kGidMask);
    for (const tile of children(element, "tile")) {
        const id = intAttribute(tile, "id", kRequired, 0, kGidMask);
        const name = nameOfTile(tile);
        if (name === null) {
            derivedEntry(tileset, id, names);
        } else {
            tileset.entries.set(id, names.length);
            names.push(name);
        }
    }
}

// Finds the name entry of a gid, or -1 when no tileset holds it; the tiles of a tileset image
// that the tileset does not list get theirs on first use.
function gidTable(tilesets, names) {
    tilesets.sort((a, b) => a.firstGid - b.firstGid);
    const cache = [];  // By gid: a plain array is far faster here than a Map
    return gid => {
        let entry = cache[gid];
        if (entry !== undefined)
            return entry;
        entry = -1;
        for (let i = tilesets.length - 1; i >= 0; --i) {
            if (tilesets[i].firstGid <= gid) {
                const local = gid - tilesets[i].firstGid;
                const found = tilesets[i].entries.get(local);
                entry = found !== undefined ? found
                        : local < tilesets[i].atlasCount ? derivedEntry(tilesets[i], local, names)
                        : -1;
                break;
            }
        }
        if (gid < 65536)
            cache[gid] = entry;
        return entry;
    };
}

// ---- Layers ----

function collectLayers(parent, layers) {
    for (const c of parent.children) {
        if ((c.name !== "layer" && c.name !== "group") || c.attrs.visible === "0")
            continue;
        if (c.name === "group")
            collectLayers(c, layers);
        else
            layers.push(c);
    }
}

// Decodes CSV text[from, to) into cells; state carries the cell count and a number cut
// between pieces. Returns a fault, or null.
function csvPiece(text, from, to, cells, state) {
    let n = state.n;
    let value = state.value;
    const expected = cells.length;
    for (let i = from; i < to; ++i) {
        const c = text.charCodeAt(i);
        if (c >= 48 && c <= 57) {
            value = (value < 0 ? 0 : value * 10) + (c - 48);
            if (value > 0xffffffff)
                return "a gid is larger than 32 bits";
        } else if (c === 44) {
            if (value < 0)
                return "a cell is not a number";
            if (n < expected)
                cells[n] = value & kGidMask;
            ++n;
            value = -1;
        } else if (c !== 32 && c !== 10 && c !== 13 && c !== 9) {
            return "a cell is not a number";
        }
    }
    state.n = n;
    state.value = value;
    return null;
}

// The gids of a CSV <data> or <chunk>, without their flip bits: exactly expected of them.
function decodeCsv(text, expected) {
    const cells = new Int32Array(expected);
    const state = {n: 0, value: -1};
    for (let from = 0; from < text.length; from += 4 * kPiece) {
        const fault = csvPiece(text, from, Math.min(text.length, from + 4 * kPiece), cells, state);
        if (fault)
            fail("malformed CSV layer data: " + fault);
    }
    let n = state.n;
    if (state.value >= 0) {
        if (n < expected)
            cells[n] = state.value & kGidMask;
        ++n;
    }
    if (n !== expected)
        fail("the layer data holds " + n + " cells instead of " + expected);
    return cells;
}

function layerData(data) {
    const encoding = data.attrs.encoding || "";
    if (encoding !== "csv" || data.attrs.compression)
        fail('unknown layer data encoding "' + encoding + '"');
    return data;
}

function readFiniteLayer(layer, mapWidth, mapHeight, chunks) {
    const width = intAttribute(layer, "width", mapWidth, 0, kInt32Max);
    const height = intAttribute(layer, "height", mapHeight, 0, kInt32Max);
    const data = child(layer, "data");
    if (!data)
        return;
    layerData(data);
    chunks.push({x: 0, y: 0, width: width, height: height,
                 cells: decodeCsv(innerText(data), width * height)});
}

function readInfiniteLayer(layer, chunks) {
    const data = child(layer, "data");
    if (!data)
        return;
    layerData(data);
    for (const node of children(data, "chunk")) {
        const chunk = {x: intAttribute(node, "x", kRequired, -kInt32Max, kInt32Max),
                       y: intAttribute(node, "y", kRequired, -kInt32Max, kInt32Max),
                       width: intAttribute(node, "width", kRequired, 0, 65536),
                       height: intAttribute(node, "height", kRequired, 0, 65536)};
        chunk.cells = decodeCsv(innerText(node), chunk.width * chunk.height);
        chunks.push(chunk);
    }
}

// ---- Map properties ----

function readMapProperties(root) {
    const out = {enemies: []};
    const properties = child(root, "properties");
    if (!properties)
        return out;
    for (const property of children(properties, "property")) {
        const key = property.attrs.name || "";
        const value = propertyValue(property);
        const text = () => {
            const field = unescapeText(value);
            if (!storable(field)) {
                fail('the map property "' + key +
                     '" holds a space or a line feed, which a map file cannot store');
            }
            out[key] = field;
        };
        const number = () => {
            const field = parseStrictInt32(value);
            if (field === null)
                fail('the map property "' + key + '" is not a 32-bit number');
            out[key] = field;
        };
        if (key === "name" || key === "author" || key === "version") {
            text();
        } else if (key === "width" || key === "height") {
            number();
        } else if (key === "tilecount") {
            const count = parseStrictInt(value);
            if (count === null || count < 0)
                fail('the map property "tilecount" is not a count');
            out.tilecount = count;
        } else if (key === "scale") {
            const x = value.indexOf("x");
            const a = x < 0 ? null : parseStrictInt32(value.substring(0, x));
            const b = x < 0 ? null : parseStrictInt32(value.substring(x + 1));
            if (a === null || b === null)
                fail('the map property "scale" is not two numbers joined by x (as 2x2)');
            out.scale = [a, b];
        } else if (key === "enemies") {
            out.enemies = value.split(",").map(unescapeText);
            out.hasEnemies = true;
            if (!out.enemies.every(storable)) {
                fail("an enemy holds a space or a line feed, which a map file cannot store");
            }
        }
    }
    return out;
}

// ---- The map ----

// Runs of equal gids (without their flip bits) in the CSV bytes[from, to), appended to
// runs.gids and runs.lengths; state carries the number in progress, the cell count, the run in
// progress and the last cell in use between pieces. Returns a fault, or null.
function csvRunsPiece(bytes, from, to, runs, state) {
    let value = state.value;
    let n = state.n;
    let runGid = state.runGid;
    let runStart = state.runStart;
    let lastUsed = state.lastUsed;
    for (let i = from; i < to; ++i) {
        const c = bytes[i];
        if (c >= 48 && c <= 57) {
            value = (value < 0 ? 0 : value * 10) + (c - 48);
            if (value > 0xffffffff)
                return "a gid is larger than 32 bits";
        } else if (c === 44) {
            if (value < 0)
                return "a cell is not a number";
            const gid = value & kGidMask;
            if (gid !== runGid) {
                if (n > runStart) {
                    runs.gids.push(runGid);
                    runs.lengths.push(n - runStart);
                }
                runGid = gid;
                runStart = n;
            }
            if (gid !== 0)
                lastUsed = n;
            ++n;
            value = -1;
        } else if (c !== 10 && c !== 13 && c !== 32 && c !== 9) {
            return "a cell is not a number";
        }
    }
    state.value = value;
    state.n = n;
    state.runGid = runGid;
    state.runStart = runStart;
    state.lastUsed = lastUsed;
    return null;
}

// The cells of CSV bytes[from, to) as runs: {gids, lengths, count, lastUsed}.
function csvRuns(bytes, from, to) {
    const runs = {gids: [], lengths: []};
    const state = {value: -1, n: 0, runGid: -1, runStart: 0, lastUsed: -1};
    for (let at = from; at < to; at += 8 * kPiece) {
        const fault = csvRunsPiece(bytes, at, Math.min(to, at + 8 * kPiece), runs, state);
        if (fault)
            fail("malformed CSV layer data: " + fault);
    }
    if (state.value >= 0) {  // The last cell, with no comma after it
        const last = new Uint8Array([44]);
        csvRunsPiece(last, 0, 1, runs, state);
    }
    if (state.n > state.runStart) {
        runs.gids.push(state.runGid);
        runs.lengths.push(state.n - state.runStart);
    }
    runs.count = state.n;
    runs.lastUsed = state.lastUsed;
    return runs;
}

// The match of /,([0-9]+)/ of the commonest of a few cells at a quarter, a half and three
// quarters of text, or null for none.
function commonGid(text) {
    const counts = new Map();
    let best = null;
    let most = 0;
    const cell = /,([0-9]+)/g;
    for (let k = 1; k <= 3; ++k) {
        cell.lastIndex = (text.length >> 2) * k;
        for (let n = 0; n < 32; ++n) {
            const found = cell.exec(text);
            if (!found)
                break;
            const count = (counts.get(found[1]) || 0) + 1;
            counts.set(found[1], count);
            if (count > most) {
                best = found;
                most = count;
            }
        }
    }
    return best || /,([0-9]+)/.exec(text);
}

// The marks turned into tile lines at a time.
const kMarksPiece = 4096;

// The cells of a CSV layer Tiled wrote, as mapText's grid: each gid becomes a mark, a character
// above the bytes, by a whole-text pass (runs of kRun of the commonest gid first, a mark of
// their own), and each mark the tile lines of its gid by a pass when they are selected.
// entryOf(gid) gives a gid's name entry (-1 for none), lineOf(entry) its tile line (null for
// none). Returns null unless the cells are cellCount plain gids (no flip bits) of at most
// kMaxNamePasses tiles, all with lines: the reading of runs then decides.
function csvByPasses(csv, cellCount, entryOf, lineOf) {
    let text = "," + csv.replace(/\s+/g, "");  // Each cell ",gid"
    const marks = [];  // {mark, line, cells (each stands for), empty, count (in text), entry}
    let run = null;
    let cells = 0;
    for (let pass = 0; ; ++pass) {
        const found = pass === 0 ? commonGid(text) : /,([0-9]+)/.exec(text);
        if (!found)
            break;
        const digits = found[1];
        const gid = Number(digits);
        if (pass === kMaxNamePasses || String(gid) !== digits || gid > kGidMask)
            return null;
        const entry = entryOf(gid);
        const line = entry < 0 ? null : lineOf(entry);
        if (line === null)
            return null;
        const token = "," + digits;
        const one = String.fromCharCode(0x102 + pass);
        let before = text.length;
        if (pass === 0) {  // Runs of the commonest, each then a single mark
            text = text.replace(new RegExp(token.repeat(kRun) + "(?![0-9])", "g"), kRunMark);
            const count = (before - text.length) / (kRun * token.length - 1);
            cells += count * kRun;
            run = {mark: kRunMark, line: line.repeat(kRun), cells: kRun, empty: gid === 0,
                   count: count, entry: entry};
            before = text.length;
        }
        text = text.replace(new RegExp(token + "(?![0-9])", "g"), one);
        const count = (before - text.length) / (token.length - 1);
        cells += count;
        marks.push({mark: one, line: line, cells: 1, empty: gid === 0, count: count,
                    entry: entry});
    }
    if (run)
        marks.push(run);
    // The text grows by each mark's lines: the rarest go first, through the shortest text.
    marks.sort((a, b) => a.count - b.count);
    if (cells !== cellCount || cells === 0 || /[^\u0100-\uffff]/.test(text))
        return null;

    const empties = marks.filter(m => m.empty);
    // The cells after the last one in use, all empty.
    let lastMark = -1;
    for (const m of marks) {
        if (!m.empty)
            lastMark = Math.max(lastMark, text.lastIndexOf(m.mark));
    }
    let trailing = 0;
    let tail = text.substring(lastMark + 1);
    for (const m of empties) {
        const rest = tail.replace(new RegExp(m.mark, "g"), "");
        trailing += (tail.length - rest.length) * m.cells;
        tail = rest;
    }
    const lastUsed = lastMark < 0 ? -1 : cells - 1 - trailing;
    const emptyCells = n => {
        if (n <= 0)
            return "";
        const runs = run && run.empty ? Math.floor(n / kRun) : 0;
        const one = empties.find(m => m.cells === 1).mark;
        return one.repeat(n - runs * kRun) + kRunMark.repeat(runs);
    };
    return {
        firstEmpty: empties.some(m => m.mark === text[0]),
        lastUsed: lastUsed,
        // mapText leaves out empty cells only: the first, and ones after the last in use.
        select: (start, count) => {
            let grid = text;
            if (start !== 0 || count !== cells) {
                const end = Math.min(start + count, cells);
                let used = lastMark < 0 ? "" : text.substring(0, lastMark + 1);
                if (start > 0 && used) {
                    const first = empties.find(m => m.mark === used[0]);
                    used = emptyCells(first.cells - start) + used.substring(1);
                }
                grid = used + emptyCells(end - Math.max(start, lastUsed + 1));
            }
            // A piece at a time: one string of the whole text would cost far more to make,
            // and to write.
            const pieces = [];
            for (let at = 0; at < grid.length; at += kMarksPiece) {
                let piece = grid.substring(at, at + kMarksPiece);
                for (const m of marks)
                    piece = piece.split(m.mark).join(m.line);
                pieces.push(piece);
            }
            return pieces;
        },
        // Of the cells in use, which select never leaves out.
        tally: () => {
            const counts = new Map();
            for (const m of marks) {
                if (!m.empty)
                    counts.set(m.entry, (counts.get(m.entry) || 0) + m.count * m.cells);
            }
            return counts;
        },
    };
}

// Calls each(gid, n) for the runs of cells [start, start + count) of runs.
function runsOf(runs, start, count, each) {
    const end = start + count;
    let cell = 0;
    for (let r = 0; r < runs.gids.length && cell < end; ++r) {
        const from = Math.max(cell, start);
        const to = Math.min(cell + runs.lengths[r], end);
        if (to > from)
            each(runs.gids[r], to - from);
        cell += runs.lengths[r];
    }
}

// The tile lines of cells [start, start + count) of runs, each "\nTILE name" (lineOf(gid)).
function runLines(runs, start, count, lineOf) {
    const pieces = [];
    runsOf(runs, start, count, (gid, n) => pieces.push(lineOf(gid).repeat(n)));
    return pieces.join("");
}

// Counts the cells of each name entry among cells[from, to) (-1 counted as 0, the empty name).
function countPiece(cells, from, to, counts) {
    for (let i = from; i < to;) {
        const entry = cells[i];
        let j = i + 1;
        while (j < to && cells[j] === entry)
            ++j;
        const key = entry < 0 ? 0 : entry;
        counts.set(key, (counts.get(key) || 0) + j - i);
        i = j;
    }
}

// The warning for each tileset whose tiles of no name of their own are among counts (cells by
// name entry), in the order of the tilesets.
function warnDerived(tilesets, names, counts, warnings) {
    for (const tileset of tilesets) {
        let cells = 0;
        for (const [entry, n] of counts) {
            if (names.derived[entry] === tileset)
                cells += n;
        }
        if (cells > 0) {
            warnings.push(cells + ' cells use tiles of the tileset "' + shown(tileset.name) +
                          '" that have no dravel name; they are named ' + shown(tileset.prefix) +
                          '_<id>, which the game does not draw (give the tiles a "dravel" ' +
                          "property such as WALL)");
        }
    }
}

// The first used cell of cells[from, from + width) and one past the last, or null.
function usedSpan(cells, from, width) {
    let first = -1;
    let last = -1;
    for (let x = 0; x < width; ++x) {
        if (cells[from + x] !== 0) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    return first < 0 ? null : [first, last + 1];
}

// Lays a row of a chunk over the grid: in[from + x] goes to out[to + x] for x in [xa, xb),
// as the name entry of its gid. Returns the x of a gid no tileset holds, or -1.
function flattenRow(input, from, out, to, xa, xb, entryOf) {
    let lastGid = -1;
    let lastEntry = -1;
    for (let x = xa; x < xb; ++x) {
        const gid = input[from + x];
        if (gid === 0)
            continue;
        if (gid !== lastGid) {
            lastGid = gid;
            lastEntry = entryOf(gid);
            if (lastEntry < 0)
                return x;
        }
        out[to + x] = lastEntry;
    }
    return -1;
}

// The .map text of a TMX text in pieces, as `dravel-map convert` gives it; stemName names a map
// without a "name" property. bytes, when given, are the file's bytes as an array (text holds
// them one character each): layer data is read from it the faster. What Tiled should warn of
// goes to warnings.
function mapTextOfTmx(text, stemName, tmxFolder, bytes, warnings = []) {
    const root = child(parseXml(text), "map");
    if (!root)
        fail("not a TMX map: the root element is not <map>");
    const orientation = root.attrs.orientation || "";
    if (orientation !== "" && orientation !== "orthogonal")
        fail("the map is " + orientation + "; only orthogonal maps can be saved as dravel maps");
    const tileWidth = intAttribute(root, "tilewidth", 32, 0, kGidMask);
    const tileHeight = intAttribute(root, "tileheight", 32, 0, kGidMask);
    if (tileWidth !== 32 || tileHeight !== 32) {
        fail("the map grid is " + tileWidth + "x" + tileHeight +
             ", not dravel's 32x32 (Map > Map Properties sets the tile size)");
    }
    const infinite = root.attrs.infinite === "1";
    const mapWidth = intAttribute(root, "width", 0, 0, kInt32Max);
    const mapHeight = intAttribute(root, "height", 0, 0, kInt32Max);

    const names = [""];  // Entry 0: the empty name
    names.derived = [];  // By entry: the tileset a tile without a name of its own is named after
    const tilesets = [];
    for (const node of children(root, "tileset")) {
        const tileset = {firstGid: intAttribute(node, "firstgid", kRequired, 1, kGidMask),
                         atlasCount: 0, entries: new Map()};
        if (node.attrs.source) {
            const path = FileInfo.cleanPath(FileInfo.joinPaths(tmxFolder, shown(node.attrs.source)));
            let tsx;
            try {
                tsx = child(parseXml(readBytes(path)), "tileset");
            } catch (e) {
                fail("cannot read the tileset " + path + ": " + (e.message || e));
            }
            if (!tsx)
                fail("not a tileset: the root of " + path + " is not <tileset>");
            readTileset(tsx, tileset, names);
        } else {
            readTileset(node, tileset, names);
        }
        tilesets.push(tileset);
    }
    const entryOf = gidTable(tilesets, names);
    // A warning for each tileset whose tiles of no name of their own are in the map file.
    const reported = grid => ({
        firstEmpty: grid.firstEmpty,
        lastUsed: grid.lastUsed,
        select: (start, count) => {
            if (names.derived.length > 0)
                warnDerived(tilesets, names, grid.tally(start, count), warnings);
            return grid.select(start, count);
        },
    });

    const layerNodes = [];
    collectLayers(root, layerNodes);
    const checked = new Set();
    const check = entry => {
        if (!checked.has(entry)) {
            checked.add(entry);
            if (!storable(names[entry])) {
                fail('the tile name "' + shown(names[entry]) +
                     '" holds a space or a line feed, which a map file cannot store');
            }
        }
    };

    // One layer the size of the map, as Tiled writes a map drawn on one layer: its cells are
    // the grid, converted by whole-text passes where few gids are in use, else read from the
    // file's bytes as runs of one gid.
    const only = layerNodes.length === 1 && !infinite ? layerNodes[0] : null;
    const onlyData = only ? child(only, "data") : null;
    if (bytes && onlyData && (onlyData.attrs.encoding || "") === "csv" &&
        !onlyData.attrs.compression &&
        intAttribute(only, "width", mapWidth, 0, kInt32Max) === mapWidth &&
        intAttribute(only, "height", mapHeight, 0, kInt32Max) === mapHeight) {
        const cellCount = mapWidth * mapHeight;
        // A gid in no tileset, or a name a map file cannot hold: left to the reading of runs,
        // which says what is wrong.
        const lineOfEntry = entry => (storable(names[entry]) ? "\nTILE " + names[entry] : null);
        const passes = csvByPasses(text.substring(onlyData.start, onlyData.end), cellCount,
                                   gid => (gid === 0 ? 0 : entryOf(gid)), lineOfEntry);
        if (passes)
            return mapText(root, stemName, mapWidth, mapHeight, reported(passes));
        const runs = csvRuns(bytes, onlyData.start, onlyData.end);
        if (runs.count !== cellCount)
            fail("the layer data holds " + runs.count + " cells instead of " + cellCount);
        const lineOfGid = [];
        for (const gid of runs.gids) {
            if (lineOfGid[gid] !== undefined || gid === 0)
                continue;
            const entry = entryOf(gid);
            if (entry < 0)
                fail("gid " + gid + " is in no tileset");
            check(entry);
            lineOfGid[gid] = "\nTILE " + names[entry];
        }
        const lineOf = gid => (gid === 0 ? "\nTILE " : lineOfGid[gid]);
        return mapText(root, stemName, mapWidth, mapHeight, reported({
            firstEmpty: runs.gids.length === 0 || runs.gids[0] === 0,
            lastUsed: runs.lastUsed,
            select: (start, count) => runLines(runs, start, count, lineOf),
            tally: (start, count) => {
                const counts = new Map();
                runsOf(runs, start, count, (gid, n) => {
                    const entry = gid === 0 ? 0 : entryOf(gid);
                    counts.set(entry, (counts.get(entry) || 0) + n);
                });
                return counts;
            },
        }));
    }

    const layers = layerNodes.map(layer => {
        const chunks = [];
        if (infinite)
            readInfiniteLayer(layer, chunks);
        else
            readFiniteLayer(layer, mapWidth, mapHeight, chunks);
        return chunks;
    });

    let originX = 0, originY = 0, columns = mapWidth, rows = mapHeight;
    if (infinite) {  // The bounding box of the cells in use
        let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
        for (const chunks of layers) {
            for (const chunk of chunks) {
                for (let y = 0; y < chunk.height; ++y) {
                    const used = usedSpan(chunk.cells, y * chunk.width, chunk.width);
                    if (used) {
                        x0 = Math.min(x0, chunk.x + used[0]);
                        x1 = Math.max(x1, chunk.x + used[1]);
                        y0 = Math.min(y0, chunk.y + y);
                        y1 = Math.max(y1, chunk.y + y + 1);
                    }
                }
            }
        }
        columns = rows = 0;
        if (x0 < x1) {
            originX = x0;
            originY = y0;
            columns = x1 - x0;
            rows = y1 - y0;
        }
    }

    // Flattened: a name entry per cell, -1 for an empty one; upper layers over lower ones.
    const cells = new Int32Array(columns * rows).fill(-1);
    const checkedEntryOf = gid => {
        const entry = entryOf(gid);
        if (entry >= 0)
            check(entry);
        return entry;
    };
    for (const chunks of layers) {
        for (const chunk of chunks) {
            const xa = Math.max(chunk.x, originX), xb = Math.min(chunk.x + chunk.width, originX + columns);
            const ya = Math.max(chunk.y, originY), yb = Math.min(chunk.y + chunk.height, originY + rows);
            for (let y = ya; y < yb; ++y) {
                const x = flattenRow(chunk.cells, ((y - chunk.y) * chunk.width - chunk.x) | 0, cells,
                                     ((y - originY) * columns - originX) | 0, xa | 0, xb | 0,
                                     checkedEntryOf);
                if (x >= 0)
                    fail("gid " + chunk.cells[(y - chunk.y) * chunk.width - chunk.x + x] +
                         " (at cell " + x + ", " + y + ") is in no tileset");
            }
        }
    }

    let lastUsed = -1;
    for (let i = cells.length - 1; i >= 0; --i) {
        if (cells[i] >= 0) {
            lastUsed = i;
            break;
        }
    }
    const lines = names.map(name => "\nTILE " + name);
    const line = entry => lines[entry < 0 ? 0 : entry];
    return mapText(root, stemName, columns, rows, reported({
        firstEmpty: cells.length === 0 || cells[0] < 0,
        lastUsed: lastUsed,
        select: (start, count) => {
            const pieces = [];
            const tiles = cells.subarray(start, start + count);
            inPieces(tiles.length, (from, to) => runsPiece(tiles, from, to, line, pieces));
            return pieces.join("");  // Each line "\nTILE name"
        },
        tally: (start, count) => {
            const counts = new Map();
            const tiles = cells.subarray(start, start + count);
            inPieces(tiles.length, (from, to) => countPiece(tiles, from, to, counts));
            return counts;
        },
    }));
}

// The map file text of a TMX map whose grid is columns x rows cells, in pieces: grid.firstEmpty
// and grid.lastUsed (-1 for none) tell of its cells, grid.select(start, count) gives the tile
// lines of count cells from start, each "\nTILE name", as a string or strings.
function mapText(root, stemName, columns, rows, grid) {
    const infinite = root.attrs.infinite === "1";
    const properties = readMapProperties(root);
    const map = {
        name: properties.name !== undefined ? properties.name : stemName,
        author: properties.author !== undefined ? properties.author : "",
        version: properties.version !== undefined ? properties.version : "1",
        scale: properties.scale || [1, 1],
        enemies: properties.enemies,
    };
    if (properties.name === undefined && !storable(map.name)) {
        fail('the file name "' + shown(map.name) +
             '" holds a space, which a map name cannot; give the map a "name" property');
    }

    // Where the grid is the one the dravel properties describe, tile k is the cell the game
    // draws it in, up to the stored count or the last cell drawn beyond it; any other grid is
    // taken cell by cell.
    let asExported = properties.width !== undefined && properties.height !== undefined &&
                     properties.tilecount !== undefined && !infinite;
    let count = properties.tilecount;
    if (asExported) {
        const expected = layerSize(properties.width, properties.height, properties.tilecount);
        asExported = expected.columns === columns && expected.rows === rows;
    }
    if (asExported) {
        if (grid.lastUsed >= 0)
            count = Math.max(count, properties.width <= 0 ? grid.lastUsed : grid.lastUsed + 1);
        if (properties.width <= 0 && columns * rows > 0 && !grid.firstEmpty)
            asExported = false;
    }
    let tiles;
    if (asExported) {
        map.width = properties.width;
        map.height = properties.height;
        tiles = grid.select(properties.width <= 0 ? 1 : 0, count);
    } else {
        map.width = columns;
        map.height = rows;
        tiles = grid.select(0, columns * rows);
    }

    const pieces = ["MAPNAME " + map.name + "\nMAPVERS " + map.version + "\nMAPAUTH " +
                    map.author + "\nMAPSIZE " + map.width + "x" + map.height + "\nMAPSCAL " +
                    map.scale[0] + "x" + map.scale[1] + "\nMAP"].concat(tiles, "\n");
    if (map.enemies.length > 0)
        pieces.push("ENEMYS\n" + map.enemies.map(e => "ENEMY " + e + "\n").join(""));
    pieces.push("ENDMAP\n");
    return pieces;
}

function writeMap(map, fileName) {
    const tmx = tiled.mapFormat("tmx");
    const scratch = scratchPath();
    let text;
    let array;
    try {
        let error = tmx.write(map, scratch);
        if (!error && map.layerDataFormat !== TileMap.CSV) {
            // A copy in CSV, read here: the map itself and its undo history stay as they are.
            const copy = tmx.read(scratch);
            copy.layerDataFormat = TileMap.CSV;
            error = tmx.write(copy, scratch);
        }
        if (error)
            return "cannot save " + fileName + ": " + error;
        text = readBytes(scratch);
        const file = new BinaryFile(scratch, BinaryFile.ReadOnly);
        array = new Uint8Array(file.readAll());
        file.close();
    } finally {
        if (File.exists(scratch))
            File.remove(scratch);
    }
    let bytes;
    const warnings = [];
    try {
        bytes = mapTextOfTmx(text, utf8Bytes(stem(fileName)), FileInfo.path(scratch),
                             array.length === text.length ? array : null, warnings);
    } catch (e) {
        if (e.dravel)
            return "cannot save " + fileName + " as a dravel map: " + e.message;
        throw e;
    }
    try {
        writeBytes(fileName, bytes);
    } catch (e) {
        return "cannot write " + fileName + ": " + (e.message || e);
    }
    for (const warning of warnings)
        tiled.warn(fileName + ": " + warning);
    return undefined;
}

tiled.registerMapFormat("dravel", {
    name: "dravel map (*.map)",
    extension: "map",
    read: readMap,
    write: writeMap,
});

})();
